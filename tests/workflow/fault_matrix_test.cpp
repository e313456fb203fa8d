// The fault matrix: every operation of the main window, run as its button
// runs it (its workflow, with the answers a user gives), against every fault
// of the line -- no reply, a wrong check byte, a reply split into delayed
// parts, a reply after the tool's deadline, stray bytes before the reply,
// the request echoed back, the line hung up halfway through the reply --
// each once with a converter that echoes and once with one that does not. A
// cell arms the fault for the requests of the operation, runs it on a fresh
// session against a fresh simulator and checks that it ends in bounded time
// with the verdict its row gives for that fault: its own failure text and
// not its success text, or the same success as without a fault. The echoing
// converter never changes a verdict.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/factory_presets.h"
#include "core/pump_block.h"
#include "core/records.h"
#include "simulator/simulator.h"
#include "tests/protocol/sim_link.h"
#include "tests/support/scenarios.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/factory.h"
#include "workflow/filling.h"
#include "workflow/firmware_download.h"
#include "workflow/identify.h"
#include "workflow/image.h"
#include "workflow/monitor.h"
#include "workflow/service.h"
#include "workflow/settings.h"

namespace {

// ---- the faults (columns) ------------------------------------------------------

enum Column { SILENCE, BAD_CHECK, SPLIT, LATE, STRAY_BEFORE, ECHO, HANG_UP, COLUMNS };

const char* const COLUMN_NAMES[COLUMNS] = {"silence", "bad_check", "split",  "late",
                                           "stray_before", "echo", "hang_up"};

// Arms column c on f; wait_ms is how long the tool waits for the reply.
void arm(Column c, int wait_ms, zsim::Fault* f) {
    switch (c) {
    case SILENCE: f->no_reply = true; break;
    case BAD_CHECK: f->bad_check = true; break;
    case SPLIT:  // well within the wait: parts of 4 bytes, 10 ms apart
        f->split_bytes = 4;
        f->split_delay_ms = 10;
        break;
    case LATE: f->late_ms = wait_ms + 150; break;  // just past the deadline
    case STRAY_BEFORE: f->stray_before = {0xAA, 0x55}; break;
    case ECHO: f->echo = true; break;
    case HANG_UP: f->hang_up_after = 2; break;
    case COLUMNS: break;
    }
}

class FaultMatrix;

// Sets the value of key in the image file at path.
void change_image_value(const std::string& path, const std::string& key, const std::string& value) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\"" + key + "\":\"");
    ASSERT_NE(at, std::string::npos) << key;
    const size_t from = at + key.size() + 4, to = text.find('"', from);
    text.replace(from, to - from, value);
    std::ofstream(path, std::ios::trunc) << text;
}

// ---- the operations (rows) -----------------------------------------------------

struct Row {
    const char* name;
    int kind;        // the requests the fault is armed for
    int count;       // how many of them (-1: all)
    int wait_ms;     // the tool's wait for such a reply
    int bound_ms;    // the operation must end within this
    // Per column: 'S' the operation succeeds as without a fault, 'F' it
    // fails, '-' only that it ends in time (the row says why).
    //   silence, bad_check, split, late, stray_before, echo, hang_up
    const char* verdicts;
    void (*prepare)(FaultMatrix&);  // before the fault is armed (may be null)
    void (*run)(FaultMatrix&);
    bool (*succeeded)(const FaultMatrix&);
    bool (*failed)(const FaultMatrix&);
};

class FaultMatrix : public ::testing::TestWithParam<std::tuple<int, bool>> {
public:  // the row table works through these
    Session s;
    ScriptedUser user;
    Callbacks cb = user.callbacks();
    std::unique_ptr<SimLink> link;
    std::string dir;
    std::string ident_line;    // what identification logged at the start
    std::string state;         // the "State" line the monitor showed last

    zsim::Simulator& sim() { return link->sim; }
    const zsim::Simulator& sim() const { return link->sim; }
    bool logged(const char* text) const {
        for (const std::string& l : user.log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    bool alerted(const char* text) const {
        for (const std::string& a : user.alerts)
            if (a == text) return true;
        return false;
    }
    std::string image_path() const { return dir + "/image.json"; }
    std::string firmware_path() const { return dir + "/trk_k77_v5_matrix.bin"; }

    void SetUp() override {
        char tmpl[] = "/tmp/vx_matrix_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        testsupport::keep_backups_in(dir);
    }
    void TearDown() override {
        link.reset();
        const std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }

    // A fresh simulator (every address of the search answered for the
    // search row) and a fresh session identified and read at 1.
    void start_cell(const Row& row, bool echo) {
        link.reset();
        s = Session();
        user = ScriptedUser();
        state.clear();
        zsim::Scenario sc;
        if (std::string(row.name) == "search") {
            for (int i = 0; i < 16; ++i) {
                zsim::ControllerConfig c;
                c.side_a = uint8_t(2 * i + 1);
                c.side_b = uint8_t(2 * i + 2);
                sc.controllers.push_back(c);
            }
        }
        sc.fault.echo = echo;
        link = std::make_unique<SimLink>(sc);
        ASSERT_TRUE(link->open(Transport::Pty));
        // The fastest rate the configuration allows, so that waits made of
        // line time stay short.
        PortSetLine(link->port, 38400, 8, 'N', 1);
        s.zove_device.port = link->port;
        s.connection_settings.baud_rate = 38400;
        s.connection_settings.max_baud_rate = 38400;
        s.connection_settings.pump_address = 1;
        ASSERT_TRUE(workflow::identify_and_read(s, cb, 1)) << testing::PrintToString(user.log);
        ident_line = user.log.at(0);
    }
    // An operation as the window runs it: the monitor drained first.
    template <class Op>
    void operation(Op&& op) {
        OperationScope running(s);
        op();
    }
};

bool any_of_alerts(const FaultMatrix& m, std::initializer_list<const char*> texts) {
    for (const char* t : texts)
        if (m.alerted(t)) return true;
    return false;
}

// The filling commands: the answer is one byte with nothing to check, so a
// wrong "check" makes it a refusal, and half of it is nothing at all.
constexpr const char* PRICE_VERDICTS = "FFSFFSF";
// A command without a session first sends the session block, whose answer
// the tool waits for only briefly and does not judge. With every answer
// late, the session's late byte arrives while the command's answer is
// awaited and stands in for it: nothing in one byte ties it to its request,
// so the late column only checks that the command ends in time.
constexpr const char* PUMP_VERDICTS = "FFS-FSF";
bool pump_ok(const FaultMatrix& m) { return m.alerted("Ok"); }
bool pump_failed(const FaultMatrix& m) { return any_of_alerts(m, {"Timeout!", "Operation failed"}); }
// The side is chosen on the "Load" tab before any command.
void choose_side_a(FaultMatrix& m) { workflow::select_side(m.s, 0); }
void start_filling(FaultMatrix& m) {
    choose_side_a(m);
    workflow::pump_command_from_text(m.s, m.cb, PUMP_LOAD_VOLUME, "10.00");
    ASSERT_TRUE(m.alerted("Ok"));
    m.user.clear();
}
void command(FaultMatrix& m, uint8_t code) {
    m.operation([&] { workflow::send_pump_command(m.s, m.cb, code, 0, 0); });
}

// Replies of the exchange engine carry their check; its deadline is
// 300 ms + 3 ms a byte, at most about 560 ms for the longest block.
constexpr int EXCHANGE_WAIT_MS = 560;
constexpr int SIP_DIAG_WAIT_MS = 300 + 3 * (12 + 145);  // 144 bytes and the one after
// Replies of checked memory reads (and identification): every fault of the
// reply bytes fails, only the split and the echo leave it whole.
constexpr const char* CHECKED_VERDICTS = "FFSFFSF";
// A memory write is answered with a status byte (two bytes for a one-byte
// write, neither examined) that carries no check: only 0xFF says refused. A
// damaged status and stray bytes in front of it cannot be told from an
// answer -- and the controller did take the write.
constexpr const char* WRITE_VERDICTS = "FSSFSSF";
// Registers read without a check ("none" in the register table): the
// damaged byte is the unused one after the data, so the values are right;
// stray bytes in front would be taken for data, which such a read cannot
// notice -- only that it ends is checked there.
constexpr const char* UNCHECKED_VERDICTS = "FSSF-SF";

const Row ROWS[] = {
    {"identify", zsim::K_IDENTIFY, 1, EXCHANGE_WAIT_MS, 4000, CHECKED_VERDICTS, nullptr,
     [](FaultMatrix& m) { m.operation([&] { workflow::get_identifier(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return !m.user.log.empty() && m.user.log[0] == m.ident_line && m.s.main_valid; },
     [](const FaultMatrix& m) { return m.logged("No connection") || m.logged("Cannot read text identifier"); }},
    // Every address answers, so the search is quick; the fault hits address 1.
    {"search", zsim::K_IDENTIFY, 1, EXCHANGE_WAIT_MS, 6000, CHECKED_VERDICTS, nullptr,
     [](FaultMatrix& m) { m.operation([&] { workflow::search_pumps(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.logged("Pump 01 found") && m.logged("Pump 32 found"); },
     [](const FaultMatrix& m) { return m.logged("Pump 01 not found"); }},
    {"restart", zsim::K_MEM_WRITE, 1, EXCHANGE_WAIT_MS, 3000, WRITE_VERDICTS, nullptr,
     [](FaultMatrix& m) { m.operation([&] { workflow::restart_controller(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.logged("Reset result=1"); },
     [](const FaultMatrix& m) { return m.logged("Reset result=-"); }},
    // "Read settings" says nothing in words: the settings tabs show whether
    // the block came.
    {"settings_read", zsim::K_MEM_READ, 1, EXCHANGE_WAIT_MS, 3000, CHECKED_VERDICTS, nullptr,
     [](FaultMatrix& m) { m.operation([&] { workflow::read_main(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.s.main_valid; },
     [](const FaultMatrix& m) { return !m.s.main_valid; }},
    // The write is read back: "Write ok" only for a block the controller holds.
    {"settings_write", zsim::K_MEM_WRITE, 1, EXCHANGE_WAIT_MS, 5000, WRITE_VERDICTS,
     [](FaultMatrix& m) {
         m.s.main_edit = m.s.main_read;
         m.s.main_edit.met_timeout = m.s.main_read.met_timeout == 5 ? 6 : 5;
     },
     [](FaultMatrix& m) { m.operation([&] { workflow::write_main(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.alerted("Write ok"); },
     [](const FaultMatrix& m) { return any_of_alerts(m, {"Write error", "Turn the configuration key on"}); }},
    {"extra_settings_write", zsim::K_MEM_WRITE, 1, EXCHANGE_WAIT_MS, 3000, WRITE_VERDICTS,
     [](FaultMatrix& m) {
         workflow::read_extra(m.s, m.cb);
         m.s.extra_settings.w_port = m.s.extra_settings.w_port == 1001 ? 1002 : 1001;
     },
     [](FaultMatrix& m) { m.operation([&] { workflow::write_extra(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.alerted("Write extra settings ok"); },
     [](const FaultMatrix& m) { return m.alerted("Write extra settings error"); }},
    // The monitor asks again every cycle: the fault stays armed, the first
    // cycle's verdict is the one shown.
    {"status_monitor", zsim::K_PUMP_STATUS, -1, int(workflow::STATUS_WAIT_MS), 3000, CHECKED_VERDICTS,
     choose_side_a,
     [](FaultMatrix& m) {
         for (int steps = 0; m.state.empty() && steps < 3000; ++steps) {
             workflow::MonitorReport r;
             workflow::status_step(m.s, true, &r);
             if (r.state_shown) m.state = r.state_line;
             PortWaitInput(m.s.port(), 1);
         }
     },
     [](const FaultMatrix& m) { return !m.state.empty() && m.state != "Timeout!" && m.state != "Wrong reply"; },
     [](const FaultMatrix& m) { return m.state == "Timeout!" || m.state == "Wrong reply"; }},
    // Filling start and stop; "Load Amount", "Fulltank" and "Continue" are
    // the same command path with another code. "Test prices" is no row: it
    // sends its prices quietly and shows no verdict, good or bad, to check.
    // "Write settings" of the meters and the password changes are memory
    // writes like the rows below.
    {"load_volume", zsim::K_PUMP_COMMAND, -1, int(workflow::COMMAND_ANSWER_MS), 3000, PUMP_VERDICTS,
     choose_side_a,
     [](FaultMatrix& m) {
         m.operation([&] { workflow::pump_command_from_text(m.s, m.cb, PUMP_LOAD_VOLUME, "10.00"); });
     },
     pump_ok, pump_failed},
    {"finish", zsim::K_PUMP_COMMAND, -1, int(workflow::COMMAND_ANSWER_MS), 3000, PUMP_VERDICTS, start_filling,
     [](FaultMatrix& m) { command(m, PUMP_FINISH); }, pump_ok, pump_failed},
    {"suspend", zsim::K_PUMP_COMMAND, -1, int(workflow::COMMAND_ANSWER_MS), 3000, PUMP_VERDICTS, start_filling,
     [](FaultMatrix& m) { command(m, PUMP_SUSPEND); }, pump_ok, pump_failed},
    {"set_price", zsim::K_PRICE, -1, int(workflow::COMMAND_ANSWER_MS), 3000, PRICE_VERDICTS, choose_side_a,
     [](FaultMatrix& m) { m.operation([&] { workflow::pump_command_from_text(m.s, m.cb, PUMP_PRICE, "12.34"); }); },
     pump_ok, pump_failed},
    {"read_diagnostics", zsim::K_MEM_READ, 1, EXCHANGE_WAIT_MS, 5000, UNCHECKED_VERDICTS, nullptr,
     [](FaultMatrix& m) { m.operation([&] { workflow::read_diagnostics(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.logged("$02 val=$") && !m.logged("read error"); },
     [](const FaultMatrix& m) { return m.logged("$02 read error res="); }},
    {"show_totals", zsim::K_MEM_READ, 1, EXCHANGE_WAIT_MS, 5000, CHECKED_VERDICTS, nullptr,
     [](FaultMatrix& m) { m.operation([&] { workflow::show_totals(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.logged("nozzle 1: ") && !m.logged("error read"); },
     [](const FaultMatrix& m) { return m.logged("nozzle 1: error read"); }},
    {"display_test", zsim::K_MEM_WRITE, 1, EXCHANGE_WAIT_MS, 3000, WRITE_VERDICTS, nullptr,
     [](FaultMatrix& m) { m.operation([&] { workflow::set_display_mode(m.s, m.cb, 2); }); },
     [](const FaultMatrix& m) { return m.logged("Display mode result=1"); },
     [](const FaultMatrix& m) { return m.logged("Display mode result=-"); }},
    {"imitator", zsim::K_MEM_WRITE, 1, EXCHANGE_WAIT_MS, 3000, WRITE_VERDICTS, nullptr,
     [](FaultMatrix& m) { m.operation([&] { workflow::toggle_imitator(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.logged("Imit result=1"); },
     [](const FaultMatrix& m) { return m.logged("Imit result=-"); }},
    {"controller_clear", zsim::K_MEM_WRITE, 1, EXCHANGE_WAIT_MS, 4000, WRITE_VERDICTS,
     [](FaultMatrix& m) { m.user.answers = {true}; },  // "Yes" to the question
     [](FaultMatrix& m) { m.operation([&] { workflow::controller_clear(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.logged("Controller clear result=1"); },
     [](const FaultMatrix& m) { return m.logged("Controller clear result=-"); }},
    {"side_clear", zsim::K_MEM_WRITE, 1, EXCHANGE_WAIT_MS, 4000, WRITE_VERDICTS, nullptr,
     [](FaultMatrix& m) { m.operation([&] { workflow::clear_side(m.s, m.cb, 0); }); },
     [](const FaultMatrix& m) { return m.alerted("Ok"); },
     [](const FaultMatrix& m) { return m.alerted("Operation failed"); }},
    {"sip_diag", zsim::K_MEM_READ, 1, SIP_DIAG_WAIT_MS, 3000, UNCHECKED_VERDICTS, choose_side_a,
     [](FaultMatrix& m) {
         char text[SIP_TEXT_SIZE];
         m.operation([&] { workflow::sip_diag(m.s, text, sizeof text); });
         m.state = text;
     },
     [](const FaultMatrix& m) { return !m.state.empty() && m.state != "Read error"; },
     [](const FaultMatrix& m) { return m.state == "Read error"; }},
    // The nozzle taken out is what the status monitor would have seen. The
    // record is read with its CRC, as it is written back.
    {"sip_set_address", zsim::K_MEM_READ, 1, EXCHANGE_WAIT_MS, 4000, CHECKED_VERDICTS,
     [](FaultMatrix& m) {
         choose_side_a(m);
         m.s.nozzle_out_mask[0] = 0x01;
         m.s.nozzle_out_mask[1] = 0x00;
     },
     [](FaultMatrix& m) { m.operation([&] { workflow::sip_set_address(m.s, m.cb); }); },
     [](const FaultMatrix& m) {
         return m.sim().with_controller(0, [](const zsim::Controller& c) { return c.sip_addresses_taken; }) == 1 &&
                !any_of_alerts(m, {"Read error", "Meter does not reply", "Meter does not reply. Address changing failed"});
     },
     [](const FaultMatrix& m) {
         return any_of_alerts(m, {"Read error", "Meter does not reply", "Meter does not reply. Address changing failed"});
     }},
    {"image_save", zsim::K_MEM_READ, 1, EXCHANGE_WAIT_MS, 3000, CHECKED_VERDICTS,
     [](FaultMatrix& m) { m.user.files = {m.image_path()}; },
     [](FaultMatrix& m) { m.operation([&] { workflow::save_image(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.alerted("OK") && access(m.image_path().c_str(), F_OK) == 0; },
     [](const FaultMatrix& m) { return m.alerted("Settings read error"); }},
    // An image read from this controller is written back into it; the fault
    // hits its first block write.
    {"image_load", zsim::K_MEM_WRITE, 1, EXCHANGE_WAIT_MS, 6000, WRITE_VERDICTS,
     [](FaultMatrix& m) {
         m.user.files = {m.image_path()};
         workflow::save_image(m.s, m.cb);
         ASSERT_TRUE(m.alerted("OK"));
         // One field differs, or there is nothing to write.
         change_image_value(m.image_path(), "pb_timeout", "46");
         m.user.clear();
         m.user.files = {m.image_path()};
         m.user.answers = {true};  // "Yes" to "Start writing?"
     },
     [](FaultMatrix& m) { m.operation([&] { workflow::load_image(m.s, m.cb); }); },
     [](const FaultMatrix& m) { return m.alerted("Write extra settings ok") && m.alerted("Write ok"); },
     [](const FaultMatrix& m) {
         return any_of_alerts(m, {"Write extra settings error", "Settings read error", "Write error"});
     }},
    {"factory_apply", zsim::K_MEM_WRITE, 1, EXCHANGE_WAIT_MS, 6000, WRITE_VERDICTS,
     [](FaultMatrix& m) { m.user.answers = {true}; },  // "Yes" to the question
     [](FaultMatrix& m) {
         const FactoryChoice c = testsupport::factory_choice(PUMP_ZIVU, 2, 1);
         m.operation([&] { workflow::apply_factory_settings(m.s, m.cb, c); });
     },
     [](const FaultMatrix& m) { return m.alerted("All ok"); },
     [](const FaultMatrix& m) {
         for (const std::string& a : m.user.alerts)
             if (a.find("error") != std::string::npos) return true;
         return any_of_alerts(m, {"Controller clear result=-6", "Controller clear result=-4"});
     }},
    // A block's acknowledgement is one byte, and any byte is taken as one:
    // a wrong "check" is still an answer, and a stray byte before it stands
    // in for it (the blocks themselves are checked by the boot loader, which
    // got them all). Nothing is split in one byte.
    {"firmware_update", zsim::K_BOOT_BLOCK, 1, 600, 8000, "FSSFSSF",
     [](FaultMatrix& m) {
         std::ofstream f(m.firmware_path(), std::ios::binary);
         for (int i = 0; i < 544; ++i) f.put(char(i * 7));
         f.close();
         m.user.files = {m.firmware_path()};
         m.user.answers = {true};  // "Yes" to "Start updating?"
     },
     [](FaultMatrix& m) { m.operation([&] { workflow::start_firmware_update(m.s, m.cb, 38400, 38400); }); },
     [](const FaultMatrix& m) {
         return !m.user.log.empty() && m.user.log.back() == "OK" && !m.logged("not finished") &&
                !m.sim().boot_loader(0) &&
                m.sim().with_controller(0, [](const zsim::Controller& c) { return c.image.size(); }) == 544;
     },
     [](const FaultMatrix& m) { return m.logged("Firmware update not finished"); }},
};
constexpr int ROW_COUNT = int(sizeof ROWS / sizeof ROWS[0]);

TEST_P(FaultMatrix, EveryFaultEndsInItsVerdict) {
    const Row& row = ROWS[std::get<0>(GetParam())];
    const bool echo = std::get<1>(GetParam());
    ASSERT_EQ(strlen(row.verdicts), size_t(COLUMNS)) << row.name;
    for (int c = 0; c < COLUMNS; ++c) {
        const Column column = Column(c);
        const char verdict = row.verdicts[c];
        SCOPED_TRACE(std::string(row.name) + " / " + COLUMN_NAMES[c] + (echo ? " / echoing converter" : ""));
        start_cell(row, echo);
        if (HasFatalFailure()) return;
        if (row.prepare) row.prepare(*this);
        if (HasFatalFailure()) return;
        user.clear();

        zsim::Fault f;
        f.echo = echo;
        f.kind = row.kind;
        f.count = row.count;
        arm(column, row.wait_ms, &f);
        sim().set_fault(f);

        const auto t0 = std::chrono::steady_clock::now();
        row.run(*this);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

        const std::string what =
            "log: " + testing::PrintToString(user.log) + "\nalerts: " + testing::PrintToString(user.alerts);
        EXPECT_LT(ms, row.bound_ms) << what;
        if (verdict == '-') continue;
        EXPECT_EQ(row.succeeded(*this), verdict == 'S') << what;
        EXPECT_EQ(row.failed(*this), verdict == 'F') << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix,
                         ::testing::Combine(::testing::Range(0, ROW_COUNT), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& i) {
                             return std::string(ROWS[std::get<0>(i.param)].name) +
                                    (std::get<1>(i.param) ? "_echoing" : "_plain");
                         });

}  // namespace
