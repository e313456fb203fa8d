// The service commands without a window: the diagnostics dump, the totals
// of every nozzle, display test patterns, the imitator, controller clear,
// the side "Clear" buttons, and the two operations for the meters on the
// peripheral line.
#include <string>
#include <vector>

#include "core/records.h"
#include "tests/support/scenarios.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/identify.h"
#include "workflow/service.h"

namespace {

using namespace testsupport;

class Service : public WorkflowTest {
protected:
    // The patches are applied to the simulated controller's memory before identification, and
    // admin_password is passed on to patched_pump. After begin(), the counters and the recorded
    // activity start empty.
    void start_pump(const std::vector<zsim::MemPatch>& memory = {}, int admin_password = -1) {
        start(one_pump(patched_pump(memory, admin_password)));
        ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
        begin();
    }
    uint8_t sim_byte(int area, uint32_t address) { return memory(area, address, 1)[0]; }
    // This returns the simulator trace lines that contain the given text, in order.
    std::vector<std::string> traced(const char* what) {
        std::vector<std::string> out;
        for (const std::string& line : sim().trace())
            if (line.find(what) != std::string::npos) out.push_back(line);
        return out;
    }
};

TEST_P(Service, DiagnosticsShowTheBytesAndCountersOrErrorsAndZeros) {
    // Byte 0x24 of area 2 is set to 0x41, which the dump shows as "$41 (65)".
    start_pump({{2, 0x24, {0x41}}});
    workflow::read_diagnostics(s, cb);
    // Eight byte lines come before twelve counter lines, as the failing run below shows in full.
    ASSERT_EQ(user.log.size(), 20u);
    EXPECT_EQ(user.log[4], "$24 val=$41 (65)");
    EXPECT_EQ(user.log[0].substr(0, 9), "$02 val=$");
    EXPECT_EQ(user.log[8], "[0]: A=   0 B=   0 AB=   0");
    EXPECT_EQ(user.log[9], "[1]: A=  10 B=  20 AB=  30");

    zsim::Fault f;
    f.no_reply = true;
    sim().set_fault(f);
    begin();
    workflow::read_diagnostics(s, cb);
    // With no reply, each byte line shows res=-6 and every counter shows zeros.
    std::vector<std::string> want = {"$02 read error res=-6", "$03 read error res=-6", "$34 read error res=-6",
                                     "$35 read error res=-6", "$36 read error res=-6", "$37 read error res=-6",
                                     "$38 read error res=-6", "$39 read error res=-6"};
    for (int i = 0; i < 12; ++i) want.push_back("[" + std::to_string(i) + "]: A=   0 B=   0 AB=   0");
    EXPECT_EQ(user.log, want);
}

TEST_P(Service, TotalsAreReadSideAThenSideBInNozzleOrderAndKept) {
    // 2 sides x 2 nozzles at addresses 1 and 2; meter i has 10 i + 1 litres and i hundredths.
    std::vector<zsim::MemPatch> totals;
    for (int i = 0; i < 4; ++i)
        totals.push_back({0, totals_block(i).address + 50, {uint8_t(10 * i + 1), 0, 0, 0, uint8_t(i)}});
    start_pump(totals);
    workflow::show_totals(s, cb);
    // Meters alternate between sides: address 1 holds meters 0 and 2, and address 2 holds meters 1
    // and 3. Reads follow that display order.
    EXPECT_EQ(user.log, (std::vector<std::string>{"address 1, nozzle 1: 1.00", "address 1, nozzle 2: 21.02",
                                                  "address 2, nozzle 1: 11.01", "address 2, nozzle 2: 31.03"}));
    const std::vector<std::string> reads = traced("read area 0");
    ASSERT_EQ(reads.size(), 4u);
    const char* order[] = {"0x002000", "0x002200", "0x002100", "0x002300"};
    for (int k = 0; k < 4; ++k) EXPECT_NE(reads[k].find(order[k]), std::string::npos) << reads[k];
    // Totals are kept by meter index: entry 2 is address 1, nozzle 2, with 21 litres.
    EXPECT_EQ(uint32_t(s.nozzle_totals[2].volume_litres), 21u);

    // Before the settings are read there is nothing to ask for.
    ASSERT_TRUE(workflow::identify_controller(s, cb, 1, false));
    begin();
    workflow::show_totals(s, cb);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Please read device id first"});
    EXPECT_EQ(sim().count(zsim::K_MEM_READ), 0);
}

TEST_P(Service, TotalsStayInsideTheTableForAnyCounts) {
    struct Case {
        int sides, nozzles, reads;
    } cases[] = {{0, 0, 0}, {2, 6, 10}, {6, 2, 4}, {255, 255, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sides << " x " << c.nozzles);
        link.reset();
        // Offsets 9 and 10 of the main block hold the side and nozzle counts.
        start_pump({{0, BLOCK_MAIN.address + 9, {uint8_t(c.sides), uint8_t(c.nozzles)}}});
        workflow::show_totals(s, cb);
        EXPECT_EQ(sim().count(zsim::K_MEM_READ), c.reads);
        EXPECT_EQ(int(user.log.size()), c.reads);
    }
}

TEST_P(Service, DisplayModesAreWrittenAndLogged) {
    start_pump();
    for (int mode : {0, 1, 2, 3, 11}) {
        begin();
        EXPECT_EQ(workflow::set_display_mode(s, cb, mode), RES_OK);
        EXPECT_EQ(user.log, std::vector<std::string>{"Display mode result=1"});
        // Each mode lands in byte 0x25 of area 2, including mode 11.
        EXPECT_EQ(sim_byte(2, 0x25), mode);
    }
}

TEST_P(Service, TheImitatorFlipsItsBitOnlyWhenTheControllerShowsIt) {
    struct Case {
        const char* name;
        // no_reply drops the controller's answers, and key_off turns its configuration key off.
        bool no_reply, key_off;
        const char* line;
        uint8_t mode;        // the session's afterwards
        uint8_t controller;  // the controller's (a silent one may have taken it)
    } cases[] = {
        {"taken", false, false, "Imit result=1", 0x41, 0x41},
        {"no answer", true, false, "Imit result=-6", 0x01, 0x41},
        {"refused", false, true, "Imit result=-3", 0x01, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        start_pump({{2, 0x24, {0x01}}});
        ASSERT_EQ(s.mode_byte, 0x01);
        sim().set_config_key(0, !c.key_off);
        if (c.no_reply) {
            zsim::Fault f;
            f.no_reply = true;
            sim().set_fault(f);
        }
        workflow::toggle_imitator(s, cb);
        EXPECT_EQ(user.log, std::vector<std::string>{c.line});
        EXPECT_EQ(s.mode_byte, c.mode);
        sim().clear_fault();
        EXPECT_EQ(sim_byte(2, 0x24), c.controller);
        // In every case, including failures, the last change reported is the mode byte, so the
        // indicator is redrawn from s.mode_byte.
        EXPECT_EQ(user.changes.back(), CHANGE_MODE_BYTE) << "the light follows the mode byte";
    }
}

// "Imitator" and the side "Clear" buttons pass the admin password gate.
TEST_P(Service, ProtectedServiceWritesAskForTheAdminPassword) {
    struct Case {
        const char* name;
        std::deque<std::string> passwords;
        uint8_t mode;
        uint8_t counter_b;
        std::vector<std::string> alerts;
    } cases[] = {{"given", {"4321"}, 0x40, 0, {"Ok"}}, {"cancelled", {}, 0x00, 1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        start_pump({}, 4321);
        user.passwords = c.passwords;
        workflow::toggle_imitator(s, cb);
        workflow::clear_side(s, cb, 1);
        EXPECT_EQ(user.prompts.size(), c.passwords.empty() ? 2u : 1u);
        EXPECT_EQ(sim_byte(2, 0x24), c.mode);
        EXPECT_EQ(memory(0, side_block(1).address + 12, 2), (std::vector<uint8_t>{c.counter_b, 0}));
        EXPECT_EQ(user.alerts, c.alerts);
    }
}

TEST_P(Service, ClearResetsTheSidesWrongClearCounterOrSaysItFailed) {
    // Side 0's wrong-clear counter starts at 9 and side 1's at 4. Clearing one side must leave the
    // other alone.
    start_pump({{0, side_block(0).address + 12, {9, 0}}, {0, side_block(1).address + 12, {4, 0}}});
    workflow::clear_side(s, cb, 0);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Ok"});
    EXPECT_EQ(s.side_records[0].wrong_clear_count, 0);
    EXPECT_EQ(s.side_records[1].wrong_clear_count, 4);
    EXPECT_EQ(user.changes.back(), CHANGE_SIDES);
    // With the configuration key off, the clear is refused and the stored count stays 4.
    sim().set_config_key(0, false);
    begin();
    workflow::clear_side(s, cb, 1);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Operation failed"});
    EXPECT_EQ(s.side_records[1].wrong_clear_count, 4);
}

TEST_P(Service, ControllerClearAnsweredNoWritesNothing) {
    start_pump({{0, totals_block(0).address + 50, {7, 0, 0, 0}}});
    const int restarts = sim().restart_count(0);
    // The clear is answered "No", so there are no writes and no restart.
    workflow::controller_clear(s, cb);  // answered "No"
    EXPECT_EQ(user.questions, std::vector<std::string>{"This will set all pump totals to 0\nPump address 1"});
    EXPECT_EQ(sim().count(zsim::K_MEM_WRITE), 0);
    EXPECT_EQ(sim().restart_count(0), restarts);

    begin();
    user.answers = {true};
    workflow::controller_clear(s, cb);
    ASSERT_GE(user.log.size(), 2u);
    // The backup log line comes before the clear's result.
    EXPECT_EQ(user.log[0].rfind("Backup of the controller's settings: ", 0), 0u) << "kept before the clear";
    EXPECT_EQ(user.log[1], "Controller clear result=1");
    EXPECT_EQ(memory(0, totals_block(0).address + 50, 1)[0], 0);
    // A confirmed clear zeroes the totals and restarts the controller once.
    EXPECT_EQ(sim().restart_count(0), restarts + 1);
}

TEST_P(Service, SipDiagReadsTheWatchedSideUpToTheFirstZeroByte) {
    start_pump();
    // A zero at the start of the fourth entry ends the text there. The label "3 - " is already
    // written, but nothing follows it.
    sim().with_controller(0, [](zsim::Controller& c) { c.sip_diag[3 * zsim::SIP_ENTRY_SIZE] = 0; });
    s.side_address = 2;
    char text[SIP_TEXT_SIZE];
    workflow::sip_diag(s, text, sizeof text);
    EXPECT_STREQ(text, "0 - meter 01 ok \n1 - meter 02 ok \n2 - meter 03 ok \n3 - ");
    ASSERT_EQ(traced("read area 2 at 0x000034").size(), 1u);
    // The read goes to the watched side's address, 2, not to the pump's address.
    EXPECT_NE(traced("read area 2 at 0x000034")[0].find("addr=2"), std::string::npos);
    zsim::Fault f;
    f.no_reply = true;
    sim().set_fault(f);
    workflow::sip_diag(s, text, sizeof text);
    EXPECT_STREQ(text, "Read error");
}

TEST_P(Service, SipSetAddressGivesItToTheOneMeterWhoseNozzleIsOut) {
    const std::string prompt = "Set the desired meter's switch to 'calibrate'.\nTake the corresponding nozzle out";
    struct Case {
        const char* name;
        uint8_t mask_a, mask_b;
        bool meter_replies, line_answers;
        std::vector<std::string> alerts;
        int requests, taken;
    } cases[] = {
        {"one nozzle out", 0x04, 0x00, true, true, {prompt}, 2, 1},
        {"one of side B", 0x00, 0x20, true, true, {prompt}, 2, 1},
        {"two nozzles out", 0x01, 0x02, true, true, {prompt, "No nozzles (or more than 1) were taken out"}, 0, 0},
        {"none out", 0x00, 0xC0, true, true, {prompt, "No nozzles (or more than 1) were taken out"}, 0, 0},
        {"meter silent", 0x01, 0x00, false, true, {prompt, "Meter does not reply"}, 1, 0},
        {"no answer", 0x01, 0x00, true, false, {prompt, "Read error"}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        start_pump();
        if (!c.meter_replies) sim().with_controller(0, [](zsim::Controller& k) { k.sip_address[0] = 0; });
        if (!c.line_answers) {
            zsim::Fault f;
            f.no_reply = true;
            sim().set_fault(f);
        }
        s.nozzle_out_mask[0] = c.mask_a;
        s.nozzle_out_mask[1] = c.mask_b;
        s.side_address = 1;
        begin();
        workflow::sip_set_address(s, cb);
        EXPECT_EQ(user.alerts, c.alerts);
        EXPECT_EQ(sim().count(zsim::K_MEM_READ) + sim().count(zsim::K_MEM_WRITE), c.requests);
        // The number of addresses the simulated controller handed out must be 1 only in the two
        // accepted cases.
        EXPECT_EQ(sim().with_controller(0, [](const zsim::Controller& k) { return k.sip_addresses_taken; }), c.taken);
    }
}

WORKFLOW_SUITE(Service);

}  // namespace
