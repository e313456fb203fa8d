// Identification and the buttons on it, without a window: what is logged,
// what the session learns and forgets, and which address later requests go
// to.
#include <cstring>

#include "core/records.h"
#include "tests/support/scenarios.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/identify.h"

namespace {

using namespace testsupport;

class Identify : public WorkflowTest {
protected:
    // Compares the session's main settings byte for byte with a zero-initialised static record, so
    // any byte left from an earlier controller fails it.
    bool main_read_is_zero() const {
        static const MainSettings zero = {};
        return memcmp(&s.main_read, &zero, sizeof zero) == 0;
    }
};

TEST_P(Identify, IdentifyAndReadLogsTheIdentifierThenTheCountsAndReadsTheSettings) {
    start();
    // Two 16-bit little-endian counts, factory clears then reprogrammings; bytes {5, 1, ...} give
    // 5 | 1 << 8 = 261.
    const std::vector<uint8_t> counts = memory(2, 0x04, 4);
    sim().write_memory(0, 2, 0x24, {0x40});  // mode byte: imitator on
    ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
    ASSERT_EQ(user.log.size(), 3u) << "identifier, factory clears, reprogrammings";
    EXPECT_EQ(user.log[0].find("Factory"), std::string::npos) << "the identifier comes first";
    EXPECT_EQ(user.log[1], "Factory clear count: " + std::to_string(counts[0] | counts[1] << 8));
    EXPECT_EQ(user.log[2], "Reprogram count: " + std::to_string(counts[2] | counts[3] << 8));
    EXPECT_EQ(user.log_clears, 1) << "a new identification starts a new log";
    EXPECT_TRUE(s.main_valid);
    // The first 68 bytes of the session's copy must equal the main block in the simulator's
    // memory.
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&s.main_read),
                                   reinterpret_cast<uint8_t*>(&s.main_read) + 68),
              memory(0, BLOCK_MAIN.address, 68));
    EXPECT_EQ(s.boot_mode, 0);
    EXPECT_EQ(s.mode_byte, 0x40);
    EXPECT_TRUE(s.mode_byte_read);
    EXPECT_EQ(s.last_ident.type, 0x24);
}

TEST_P(Identify, AnUnsupportedTypeIsToldAndNothingIsKept) {
    start();
    // A first successful identification leaves settings in the session for the failing one to
    // forget.
    ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
    sim().set_type(0, 0x25);
    user.clear();
    EXPECT_FALSE(workflow::identify_and_read(s, cb, 1));
    EXPECT_EQ(user.log, std::vector<std::string>{"Unsupported device"});
    EXPECT_FALSE(s.main_valid);
    EXPECT_TRUE(main_read_is_zero()) << "the previous controller is forgotten";
    // The failed identification still records the reported type.
    EXPECT_EQ(s.last_ident.type, 0x25);
}

TEST_P(Identify, TheTextIdentifierTellsTheBootLoaderCaseSensitivelyAndIsLoggedInUtf8) {
    const struct {
        const char* cp866;
        const char* utf8;
        int boot;
    } cases[] = {
        {"ZOVE boot loader 1.2", "ZOVE boot loader 1.2", 1},
        {"ZOVE Boot Load 1.2", "ZOVE Boot Load 1.2", 0},
        // "Контроллер ТРК v3" in code page 866
        {"\x8A\xAE\xAD\xE2\xE0\xAE\xAB\xAB\xA5\xE0 \x92\x90\x8A v3", "Контроллер ТРК v3", 0},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        sim().set_text_id(0, c.cp866, 0);
        sim().reset_counters();
        user.clear();
        ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
        EXPECT_EQ(s.boot_mode, c.boot);
        ASSERT_FALSE(user.log.empty());
        EXPECT_EQ(user.log[0], c.utf8);
        EXPECT_STREQ(s.text_id_utf8, c.utf8);
        // In boot mode no settings are read, so main_valid stays false.
        EXPECT_EQ(sim().count(zsim::K_MEM_READ) > 0, c.boot == 0) << "a boot loader has no settings to read";
        EXPECT_EQ(s.main_valid, c.boot == 0);
    }
}

TEST_P(Identify, BroadcastAdoptsTheAnsweringAddressForEveryLaterRequest) {
    zsim::Scenario sc;
    sc.controllers.resize(1);
    sc.controllers[0].side_a = 7;
    sc.controllers[0].side_b = 8;
    start(sc);
    // Address 1 has nobody, so the asked identify fails.
    EXPECT_FALSE(workflow::identify_and_read(s, cb, 1));
    EXPECT_EQ(user.log, std::vector<std::string>{"No connection"});
    workflow::broadcast_search(s, cb);
    // The broadcast adopts side A's address, 7, not side B's 8.
    EXPECT_EQ(s.pump_address(), 7);
    // The session announces the address change.
    EXPECT_NE(std::find(user.changes.begin(), user.changes.end(), CHANGE_PUMP_ADDRESS), user.changes.end());
    EXPECT_TRUE(s.main_valid);
    EXPECT_EQ(s.main_read.side_a_addr, 7);
    const int restarts = sim().restart_count(0);
    EXPECT_EQ(workflow::restart_controller(s, cb), RES_OK);
    EXPECT_EQ(sim().restart_count(0), restarts + 1) << "the restart went to 7";
}

// Replies from the line that are not what was asked: an identify sent to an
// address takes the reply of that address only; the broadcast takes anyone.
TEST_P(Identify, OnlyTheAddressAskedIsTakenFromAnIdentifyReply) {
    const struct {
        const char* name;
        // -1 leaves the reply address unchanged.
        int answer_as;     // fault: every identify reply names this address (-1: none)
        int late_ms;       // fault: every identify reply this late
        uint8_t first;     // asked before (0: nobody)
        uint8_t asked;
        bool found;
        uint8_t pump_after;
    } cases[] = {
        {"another address answers", 5, 0, 0, 3, false, 1},
        {"the broadcast learns whoever answers", 5, 0, 0, ADDR_ANY, true, 5},
        // The reply of 1 comes after its deadline, while 3 is being asked.
        {"a late reply of the one asked before", -1, 330, 1, 3, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts fresh with three pumps; controller k sits at 1 + 2k, so at 1, 3 and 5.
        start(numbered_pumps(3));
        zsim::Fault f;
        f.kind = zsim::K_IDENTIFY;
        f.answer_as = c.answer_as;
        f.late_ms = c.late_ms;
        sim().set_fault(f);
        if (c.first) {
            // The late reply of address 1 arrives while address 3 is being asked, and must not be
            // taken as 3's answer.
            EXPECT_FALSE(workflow::identify_controller(s, cb, c.first, true));
        }
        user.clear();
        EXPECT_EQ(workflow::identify_controller(s, cb, c.asked, false), c.found);
        EXPECT_EQ(s.pump_address(), c.pump_after);
        if (!c.found) {
            EXPECT_EQ(user.log, std::vector<std::string>{"No connection"});
            // The device record keeps the asked address, not the one that answered.
            EXPECT_EQ(s.zove_device.address, c.asked) << "nothing is learnt from the reply";
        }
        // What follows goes to the pump address, never to the one that answered.
        sim().clear_fault();
        sim().reset_counters();
        const int restarts[3] = {sim().restart_count(0), sim().restart_count(1), sim().restart_count(2)};
        workflow::restart_controller(s, cb);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(sim().restart_count(k), restarts[k] + (1 + 2 * k == c.pump_after ? 1 : 0)) << k;
    }
}

TEST_P(Identify, SearchLogsAllThirtyTwoAddressesAndKeepsThePumpAddress) {
    start(searchable_pumps());
    ASSERT_TRUE(workflow::identify_and_read(s, cb, 3));
    // Makes 3 the pump address so the search can be checked to keep it.
    workflow::set_pump_address(s, cb, 3);
    user.clear();
    sim().reset_counters();
    workflow::search_pumps(s, cb);
    ASSERT_GE(user.log.size(), 33u);
    for (int a = 1; a <= 32; ++a) {
        char want[40];
        // Two digits: address 3 gives "Pump 03 found".
        snprintf(want, sizeof want, (a == 1 || a == 3) ? "Pump %02d found" : "Pump %02d not found", a);
        EXPECT_EQ(user.log[a - 1], want);
    }
    EXPECT_EQ(user.log[32], "Pumps found: 1, 3");
    EXPECT_EQ(user.log_clears, 0) << "neither the probes nor the identification after them clear the log";
    // The probes do not read text identifiers; only the final identification of the pump does.
    EXPECT_EQ(sim().count(zsim::K_TEXT_ID), 1) << "only the pump's own identification reads its identifier";
    EXPECT_GE(user.passes, 32) << "the screen can follow between the probes";
    // The pump is identified and read again: the window is as before.
    EXPECT_EQ(s.pump_address(), 3);
    EXPECT_EQ(s.last_ident.address, 3);
    EXPECT_TRUE(s.main_valid);
    EXPECT_EQ(unsigned(s.main_read.side_a_addr), 3u);
    // What follows goes to the pump, not to the last address probed.
    const int restarts = sim().restart_count(1);
    workflow::restart_controller(s, cb);
    EXPECT_EQ(sim().restart_count(1), restarts + 1);
}

TEST_P(Identify, RestartLogsItsResult) {
    start();
    const int restarts = sim().restart_count(0);
    EXPECT_EQ(workflow::restart_controller(s, cb), RES_OK);
    // The log shows RES_OK as result 1.
    EXPECT_EQ(user.log.back(), "Reset result=1");
    EXPECT_EQ(sim().restart_count(0), restarts + 1);
    zsim::Fault f;
    f.no_reply = true;
    sim().set_fault(f);
    EXPECT_EQ(workflow::restart_controller(s, cb), RES_TIMEOUT);
    // An unanswered restart returns RES_TIMEOUT and is logged as -6.
    EXPECT_EQ(user.log.back(), "Reset result=-6");
}

// Runs each test once per transport.
WORKFLOW_SUITE(Identify);

}  // namespace
