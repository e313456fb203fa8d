// vantorix_cli monitor against the simulator over a pty and loopback TCP:
// the samples as CSV and JSON, a test filling from its start to its end,
// the admin-password gate before it, a controller that stops answering,
// Ctrl-C, and an output that cannot be written. Its bad options are in the
// table of tests/cli/cli_test.cpp.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "core/live_sample.h"
#include "core/records.h"
#include "simulator/simulator.h"

#include "cli_fixture.h"

namespace {

using CliMonitor = CliFixture;

// Splits on newlines with getline, so a trailing newline adds no empty last line: a header and
// three samples ending in "\n" give four lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The JSON lines of a run, each parsed (the caller frees them).
std::vector<cJSON*> json_lines(const std::string& text) {
    std::vector<cJSON*> objects;
    // One entry per line, even where the line is not JSON and cJSON_Parse returns null; the
    // callers' cJSON_IsObject checks then catch such a line.
    for (const std::string& l : lines_of(text)) objects.push_back(cJSON_Parse(l.c_str()));
    return objects;
}

// Gives -1 when the key is missing or not a number. Counters and times here are never negative, so
// -1 cannot pass for a real value, and it also serves as the starting "last counter".
double number(cJSON* o, const char* key) {
    cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1;
}

// The volume total of nozzle 1 of side A, in hundredths.
uint64_t volume_total(zsim::Simulator& sim, int ctrl) {
    // The 72 bytes read from controller ctrl are copied into NozzleTotals with memcpy rather than
    // cast, so the alignment of the returned buffer plays no part.
    const std::vector<uint8_t> b = sim.read_memory(ctrl, 0, 0x2000, 72);
    NozzleTotals t;
    memcpy(&t, b.data(), sizeof t);
    // Whole litres and hundredths are joined into one count of hundredths: 12 litres and 34
    // hundredths give 1234.
    return uint64_t(t.volume_litres) * 100 + t.volume_hundredths;
}

// Address 5 gets six columns. Address 2 also gets mass_flow and pressure, left empty (",,") while
// the nozzle is Free. The first sample is always at t_ms 0.
TEST_P(CliMonitor, SamplesAreCsvUnderAHeaderWithFlowColumnsOnlyForMassMeters) {
    start();
    struct {
        const char* address;
        const char* header;
        const char* first;
    } cases[] = {
        {"5", "t_ms,address,nozzle,state,state_text,counter", "0,5,1,0,\"Free\",0.00"},
        {"2", "t_ms,address,nozzle,state,state_text,counter,mass_flow,pressure", "0,2,1,0,\"Free\",0.00,,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // --count 3 ends the run after three samples, so the output is the header plus three
        // lines.
        CliRun r = cli({"monitor", "-a", c.address, "--count", "3"});
        ASSERT_EQ(r.code, CLI_OK) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 4u) << r.out;
        EXPECT_EQ(lines[0], c.header);
        EXPECT_EQ(lines[1], c.first);
        // A normal run writes nothing to stderr.
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

// The mass meter fills 1.5 l by volume. The pulse meter buys 4.60 at the price set below, which is
// 0.10 l, and that is what its counter shows at the end.
TEST_P(CliMonitor, AStartedFillingIsFollowedToItsEndAsJson) {
    start();
    struct {
        const char* name;
        int ctrl;
        std::vector<std::string> args;
        bool mass;
        double counter;  // at the end
    } cases[] = {
        {"volume_mass_meter", 0, {"-a", "1", "--start-volume", "1.5"}, true, 1.5},
        {"amount_pulse_meter", 1, {"-a", "5", "--start-amount", "4.60", "--nozzle", "1"}, false, 0.10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The controller under test is set up before each run, so the second case does not depend
        // on the first.
        sim->with_controller(c.ctrl, [](zsim::Controller& k) {
            k.pump_step = 50;
            k.nozzles[0][0].price = 4600;  // 46.00 a litre: 4.60 buys 0.10 l
        });
        // Taken before the run, so the difference at the end is exactly what this filling booked.
        const uint64_t before = volume_total(*sim, c.ctrl);
        std::vector<std::string> args = {"monitor", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRun r = cli(args);
        ASSERT_EQ(r.code, CLI_OK) << r.err;
        std::vector<cJSON*> samples = json_lines(r.out);
        // At least one sample is needed for each of the four states in the expected sequence.
        ASSERT_GE(samples.size(), 4u) << r.out;
        std::vector<int> states;
        double last_counter = -1;
        double flow_max = -1;
        for (cJSON* o : samples) {
            ASSERT_TRUE(cJSON_IsObject(o)) << r.out;
            const int state = int(number(o, "state"));
            // Repeats of the same state collapse, leaving only the changes: 0, 0, 0x21, 0x30,
            // 0x30, 0x40 becomes 0, 0x21, 0x30, 0x40.
            if (states.empty() || states.back() != state) states.push_back(state);
            EXPECT_GE(number(o, "counter"), last_counter) << "the counter never goes back";
            last_counter = number(o, "counter");
            // The mass_flow key is present on every sample of a mass meter and on no sample of a
            // pulse meter.
            EXPECT_EQ(cJSON_GetObjectItem(o, "mass_flow") != nullptr, c.mass);
            // Read with every "Loading" of a mass meter, and only then.
            if (c.mass) {
                EXPECT_EQ(cJSON_IsNumber(cJSON_GetObjectItem(o, "pressure")), state == 0x30);
                if (state == 0x30) flow_max = std::max(flow_max, number(o, "mass_flow"));
            }
        }
        if (c.mass) {
            // flow_max stays -1 unless some Loading sample carried a flow, so this also requires
            // at least one such sample.
            EXPECT_GE(flow_max, 30.0);
        }
        EXPECT_EQ(states, (std::vector<int>{0x00, 0x21, 0x30, 0x40}));
        EXPECT_STREQ(cJSON_GetObjectItem(samples.back(), "state_text")->valuestring, "Finished");
        // An exact match: the counter must end on the requested 1.5 or 0.10, with no overshoot.
        EXPECT_DOUBLE_EQ(last_counter, c.counter);
        EXPECT_EQ(number(samples[0], "t_ms"), 0);
        for (cJSON* o : samples) cJSON_Delete(o);
        // Adding 0.5 before truncating rounds to the nearest hundredth, so 1.5 books 150 and 0.10
        // books 10 even if the product lands just below a whole number.
        EXPECT_EQ(volume_total(*sim, c.ctrl) - before, uint64_t(c.counter * 100 + 0.5)) << "booked";
        // The nozzle is hung up for the next case.
        sim->set_nozzle(c.ctrl, 0, 1, 0x00, 0x80, 0);
    }
}

// The admin password of controller 0 is 4321. A wrong one must fail with CLI_REFUSED and send no
// pump command; the right one lets the filling start.
TEST_P(CliMonitor, TheFillingStartsOnlyThroughTheAdminPasswordGate) {
    start();
    sim->set_admin_password(0, 4321);
    struct {
        const char* given;
        int code;
        bool filled;
    } cases[] = {{"1111", CLI_REFUSED, false}, {"4321", CLI_OK, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Counters are zeroed for each case, so the pump-command count below covers only this run.
        sim->reset_counters();
        CliRun r = cli({"monitor", "-a", "1", "--start-volume", "0.5", "--password", c.given});
        EXPECT_EQ(r.code, c.code) << r.err;
        // With the wrong password no pump command is sent at all: the gate comes before the
        // filling command.
        EXPECT_EQ(sim->count(zsim::K_PUMP_COMMAND) > 0, c.filled);
        if (!c.filled) {
            EXPECT_TRUE(contains(r.err, "Wrong password")) << r.err;
        }
    }
}

TEST_P(CliMonitor, ARefusedOrUnansweredStartIsTold) {
    start();
    struct {
        const char* name;
        bool no_answer;
        int code;
        const char* said;
    } cases[] = {
        {"refused", false, CLI_REFUSED, "refused the filling"},
        {"no_answer", true, CLI_NO_ANSWER, "the filling command got no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A filling already running: the controller refuses a second one.
        sim->set_nozzle(0, 0, 1, 0x00, 0x80, 0);
        // Only the pump command is silenced here; status requests still get replies, so the sample
        // taken before the start is still written.
        if (c.no_answer) {
            zsim::Fault f;
            f.kind = zsim::K_PUMP_COMMAND;
            f.no_reply = true;
            sim->set_fault(f);
        } else {
            sim->with_controller(0, [](zsim::Controller& k) { k.filling_nozzle[0] = 1; });
        }
        CliRun r = cli({"monitor", "-a", "1", "--start-volume", "2"});
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        // The header and the one sample taken before the start.
        EXPECT_EQ(lines_of(r.out).size(), 2u) << "the sample before the start";
        // The fault and the running filling are cleared, so the next case and the next test start
        // from a free controller.
        sim->clear_fault();
        sim->with_controller(0, [](zsim::Controller& k) { k.filling_nozzle[0] = -1; });
    }
}

// A helper thread waits for the fourth status request and then sets a fault with no kind and
// no_reply. The run has no --count, so only this silence can end it.
TEST_P(CliMonitor, AControllerThatStopsAnsweringEndsTheRunWithWholeLines) {
    start();
    std::thread silence([&] {
        // After a few samples the line goes quiet.
        if (sim->wait_count(zsim::K_PUMP_STATUS, 4, 10000)) {
            zsim::Fault f;
            f.no_reply = true;
            sim->set_fault(f);
        }
    });
    CliRun r = cli({"monitor", "-a", "5"});
    // Joined before any check, so the fault is in place for every run that reached four status
    // requests.
    silence.join();
    EXPECT_EQ(r.code, CLI_NO_ANSWER);
    EXPECT_TRUE(contains(r.err, "address 5: no answer (3 status requests in a row)")) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    // The last character is a newline: the run ends on a whole line.
    EXPECT_EQ(r.out.back(), '\n');
    // Index 0 is the header. Each sample is address 5, nozzle 1, Free, with a zero counter.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].find(",5,1,0,\"Free\",0.00"), std::string::npos);
}

TEST_P(CliMonitor, CtrlCEndsTheRunCleanlyWithEverySampleWritten) {
    start();
    struct sigaction before;
    // The SIGINT disposition is saved so that it can be checked after the run.
    sigaction(SIGINT, nullptr, &before);
    // To the thread that runs the command, as a terminal's Ctrl-C reaches a
    // program (the simulator's threads are no part of it).
    const pthread_t runner = pthread_self();
    std::thread user([&] {
        // Sent after the fifth status request, once the run is well under way.
        if (sim->wait_count(zsim::K_PUMP_STATUS, 5, 10000)) pthread_kill(runner, SIGINT);
    });
    // A filling that would take minutes: the run ends on Ctrl-C only.
    CliRun r = cli({"monitor", "-a", "1", "--json", "--start-volume", "900"});
    user.join();
    EXPECT_EQ(r.code, CLI_OK) << r.err;
    // An interrupt still exits with CLI_OK, and the message says the filling is left running.
    EXPECT_TRUE(contains(r.err, "interrupted: the filling on nozzle 1 goes on")) << r.err;
    std::vector<cJSON*> samples = json_lines(r.out);
    ASSERT_GE(samples.size(), 4u);
    for (cJSON* o : samples) {
        // Each sample is a whole JSON object; a line cut off by the interrupt would fail to parse.
        EXPECT_TRUE(cJSON_IsObject(o)) << r.out;
        cJSON_Delete(o);
    }
    struct sigaction after;
    sigaction(SIGINT, nullptr, &after);
    // Ctrl-C is handled only for the length of the run, and the disposition is put back
    // afterwards.
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "Ctrl-C is the program's own again";
    // The nozzle is still in state 0x30, so the run sent no stop command on interrupt.
    EXPECT_EQ(sim->nozzle(0, 0, 1).state, 0x30) << "nothing is sent after Ctrl-C";
}

TEST_P(CliMonitor, ADurationEndsTheRun) {
    start();
    // --duration 1 is the only thing that ends this run.
    CliRun r = cli({"monitor", "-a", "6", "--duration", "1"});
    EXPECT_EQ(r.code, CLI_OK) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u);
    // The first sample is at t_ms 0 and shows address 6 idle.
    EXPECT_EQ(lines[1], "0,6,1,0,\"Free\",0.00");
}

TEST_P(CliMonitor, AnAddressThatIsNoSideOfTheControllerIsRefused) {
    start();
    // A controller whose settings moved side A to 7 and that still answers
    // at 1 until it restarts.
    sim->with_controller(0, [](zsim::Controller& k) { k.answer_a = 1; });
    // The byte written here is the 7 that the error below reports as the controller's first side.
    sim->write_memory(0, 0, 0x3101 + 3, {7});
    CliRun r = cli({"monitor", "-a", "1", "--count", "1"});
    EXPECT_EQ(r.code, CLI_BAD_INPUT);
    EXPECT_TRUE(contains(r.err, "address 1 is no side of the controller (its sides are 7 and 2)")) << r.err;
    // No status request is sent: the address is rejected from the settings before any polling.
    EXPECT_EQ(sim->count(zsim::K_PUMP_STATUS), 0);
}

// Every TEST_P runs twice, over a pty and over loopback TCP, with test names taken from
// transport_name.
INSTANTIATE_TEST_SUITE_P(Transports, CliMonitor, ::testing::Values(Transport::Pty, Transport::Tcp), transport_name);

// --- without a line -----------------------------------------------------------------

TEST(CliMonitorOptions, TheHelpListsTheCommandAndItsOptions) {
    // The top-level help must list monitor along with its one-line summary.
    CliRun top = run_cli({"--help"});
    EXPECT_TRUE(contains(top.out, "  monitor       Watches one pump side")) << top.out;
    CliRun r = run_cli({"monitor", "--help"});
    EXPECT_EQ(r.code, CLI_OK);
    // Each option's spelling, and the exit-code section, must appear in monitor's own help.
    for (const char* o : {"--address LIST", "--nozzle 1..5", "--duration SECONDS", "--count N",
                          "--start-volume LITRES", "--start-amount AMOUNT", "--password", "--json", "--trace FILE",
                          "Exit codes:"})
        EXPECT_TRUE(contains(r.out, o)) << o;
}

// Every write to /dev/full fails with ENOSPC, so the run must end with CLI_FAILURE and name the
// system error.
TEST(CliMonitorOptions, AnOutputThatCannotBeWrittenIsALocalFailure) {
    zsim::Simulator sim{zsim::Scenario()};
    std::string pty;
    ASSERT_EQ(sim.start_pty(&pty), 0);
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    FILE* err = tmpfile();
    // The strings provide writable storage, because cli_main takes char*. argv is null-terminated
    // like a real one, and argc is 6.
    std::string args[] = {"vantorix_cli", "monitor", "--port", pty, "--count", "2"};
    char* argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], &args[4][0], &args[5][0], nullptr};
    // Samples go to the full device and messages go to a temporary file, which slurp reads back
    // below.
    const int code = cli_main(6, argv, full, err);
    fclose(full);
    EXPECT_EQ(code, CLI_FAILURE);
    EXPECT_TRUE(contains(slurp(err), "cannot write the output: No space left on device"));
    sim.stop();
}

}  // namespace
