// The "Load" tab's work without a window: the status monitor stepped as a
// caller ticks it (what each cycle finds, the drain before a command, a
// clock that stands still), the filling commands byte for byte with their
// verdicts, the test prices, the totals text, and a filling from start to
// end.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/identification.h"
#include "core/live_sample.h"
#include "core/pump_block.h"
#include "core/records.h"
#include "core/status_reply.h"
#include "port/clock.h"
#include "protocol/frame.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/filling.h"
#include "workflow/identify.h"
#include "workflow/monitor.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

// Fixture for the load tests: it starts one simulated pump, steps the status monitor by hand while
// keeping what the reports showed, and joins the bytes the simulator received so a test can
// compare or search them.
class Load : public WorkflowTest {
protected:
    // The pump identified and read, its side A watched, nozzle 1.
    void start_pump(const zsim::ControllerConfig& c) {
        start(one_pump(c));
        // The pump address is set to side A before identify_and_read, which is then asked for that
        // same address; side_address is set only after the read succeeds, which makes side A the
        // watched side.
        s.connection_settings.pump_address = c.side_a;
        ASSERT_TRUE(workflow::identify_and_read(s, cb, c.side_a));
        s.side_address = c.side_a;
        // Clearing the user record drops the alerts of the identification, so each test sees only
        // the alerts its own steps cause.
        user.clear();
    }
    // The number of pump status requests the simulator has handled so far.
    int statuses() { return sim().count(zsim::K_PUMP_STATUS); }
    // Steps the monitor as its timer would (without the pause between the
    // steps) until n more cycles have ended; the state and performance lines
    // last shown are kept.
    void run_cycles(int n) {
        // Each pass of the outer loop is one whole cycle, and a cycle counts as ended when the
        // machine is back at MON_IDLE.
        for (int done = 0; done < n; ++done) {
            int steps = 0;
            do {
                workflow::MonitorReport r;
                // Passing true says the side is watched, so a step from idle starts a new cycle;
                // the report tells what this one step produced.
                workflow::status_step(s, true, &r);
                if (r.state_shown) state = r.state_line;
                if (r.performance_shown) performance = r.performance;
                if (r.nozzles) nozzles_read = true;
                if (r.sampled) samples.push_back(r.sample);
                // The step cap turns a cycle that never gets back to idle into a failure instead
                // of a hang; the fatal assertion leaves only this helper, not the test.
                ASSERT_LT(++steps, 20000) << "a cycle stalls";
                // The loop waits on the port only while a cycle is under way, so the step that
                // ends a cycle adds no wait.
                if (s.monitor.state != MON_IDLE) PortWaitInput(s.port(), 1);
            } while (s.monitor.state != MON_IDLE);
        }
    }
    // A 0x23 pump whose nozzle 1 of side 1 is free, watched for n cycles.
    void watch_free_nozzle(int cycles) {
        start_pump(typed_pump(0x23));
        // Flags 0x80 set bit 7, which spares the session command before a command, as
        // ACommandGoesAfterTheSessionCommandOnlyWhileBit7IsClear shows.
        sim().set_nozzle(0, 0, 1, STATE_FREE, 0x80, 0);
        run_cycles(cycles);
    }
    // Steps until the machine waits for a status reply.
    void step_into_status_wait() {
        // From idle a single watched step starts a cycle; the assertion checks that this first
        // step already leaves the machine waiting for the status reply.
        workflow::status_step(s, true, nullptr);
        ASSERT_EQ(s.monitor.state, MON_WAIT_STATUS);
    }
    Bytes line() {
        Bytes all;
        // The chunks are joined in the order they were received, so a frame split over several
        // chunks still matches as one byte string.
        for (const zsim::RxChunk& c : sim().received()) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        return all;
    }
    // Returns the index of the first match, or npos; an empty needle matches at 0.
    static size_t find(const Bytes& hay, const Bytes& needle) {
        if (hay.size() < needle.size()) return std::string::npos;
        for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
            if (std::equal(needle.begin(), needle.end(), hay.begin() + long(i))) return i;
        return std::string::npos;
    }
    // Searches everything received since the last clear_received.
    bool sent(const Bytes& b) { return find(line(), b) != std::string::npos; }

    // Kept across cycles: a cycle that shows no line leaves the last one in place, so tests clear
    // them when they need a fresh start.
    std::string state, performance;
    // Only ever set to true by run_cycles, never reset there.
    bool nozzles_read = false;
    std::vector<LiveSample> samples;  // every sample the cycles gave
};

// --- what a cycle finds ----------------------------------------------------------

TEST_P(Load, EachCycleShowsTheStateLineTheFlowOfAMassMeterAndTheNozzles) {
    // One row per status reply: the device type, the state code and the counter decide which line
    // is shown and whether the flow block is read.
    const struct {
        const char* name;
        uint8_t type, state;
        Bytes counter;      // 3 BCD bytes
        int reply_nozzle;   // 0: the nozzle asked about
        const char* line;   // expected state line; nullptr: none shown
        bool flow_read;
    } cases[] = {
        {"loading_0x23", 0x23, 0x30, {0x00, 0x12, 0x34}, 0, "0012.34 Loading", false},
        {"loading_0x24", 0x24, 0x30, {0x00, 0x12, 0x34}, 0, "0012.34 Loading", true},
        {"nozzle_on", 0x23, 0x10, {0x00, 0x12, 0x34}, 0, "Nozzle On", false},
        {"unknown_code", 0x23, 0x5A, {0x00, 0x12, 0x34}, 0, "0012.34 status=5A", false},
        {"other_nozzle", 0x23, 0x30, {0x00, 0x12, 0x34}, 2, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        state.clear();
        performance.clear();
        start_pump(typed_pump(c.type));
        // The three BCD bytes give a counter in hundredths: {0x00, 0x12, 0x34} is 0 * 10000 + 12 *
        // 100 + 34 = 1234, shown as "0012.34".
        const uint32_t counter = uint32_t(FromBcd(c.counter[0])) * 10000 + FromBcd(c.counter[1]) * 100u +
                                 FromBcd(c.counter[2]);
        sim().set_nozzle(0, 0, 1, c.state, 0x80, counter);
        // A reply nozzle of 2 names a nozzle other than the one asked about, so no state line is
        // shown and the status flags stay 0.
        sim().with_controller(0, [&](zsim::Controller& k) { k.status_nozzle = c.reply_nozzle; });
        // These two bytes come back as nozzle_out_mask[0] and [1] in every case.
        sim().write_memory(0, 2, NOZZLE_BLOCK_ADDR, {0x05, 0x21});
        // The words alone: the nozzle block lies inside the flow block.
        sim().write_memory(0, 2, FLOW_BLOCK_ADDR + 2 * FLOW_WORD_MASS_FLOW, {123, 0});
        sim().write_memory(0, 2, FLOW_BLOCK_ADDR + 2 * FLOW_WORD_PRESSURE, {45, 0});
        // Two cycles, so the lines shown come from a cycle run after the settings above.
        run_cycles(2);
        EXPECT_EQ(state, c.line ? c.line : "");
        // The flow block request; only the 0x24 type, a mass meter, sends it.
        const Bytes flow_header = cat(checked({0x60, 1, 0x4A}), checked({0x02, 0x00, 0x00, 0x00, 0x29, 0x00, 0x18}));
        EXPECT_EQ(sent(flow_header), c.flow_read);
        if (c.flow_read) {
            EXPECT_EQ(performance, "mass flow  12.3, pressure    4.5");
        }
        // The nozzle block is read in every case.
        EXPECT_TRUE(nozzles_read);
        EXPECT_EQ(s.nozzle_out_mask[0], 0x05);
        EXPECT_EQ(s.nozzle_out_mask[1], 0x21);
        // The 0x80 flag of the nozzle is taken over only when the reply is about the nozzle that
        // was asked.
        EXPECT_EQ(s.status_flags, c.reply_nozzle ? 0 : 0x80);
    }
}

TEST_P(Load, AMissingOrDamagedReplyShowsInTheStateLine) {
    const struct {
        const char* name;
        bool no_reply, bad_check;
        const char* line;
    } cases[] = {{"no_reply", true, false, "Timeout!"}, {"bad_check", false, true, "Wrong reply"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        start_pump(typed_pump(0x23));
        zsim::Fault f;
        f.kind = zsim::K_PUMP_STATUS;
        f.no_reply = c.no_reply;
        f.bad_check = c.bad_check;
        sim().set_fault(f);
        run_cycles(1);
        EXPECT_EQ(state, c.line);
    }
}

TEST_P(Load, WithoutAWatcherTheChainEndsAtTheFirstIdleStep) {
    start_pump(typed_pump(0x23));
    run_cycles(1);
    // Unwatched and idle, the step starts no cycle and returns false, which ends the chain of
    // steps.
    EXPECT_FALSE(workflow::status_step(s, false, nullptr)) << "no new cycle for a side nobody watches";
    EXPECT_EQ(s.monitor.state, MON_IDLE);
    // A cycle under way goes on to its end.
    step_into_status_wait();
    // A cycle already waiting still returns true when unwatched, so it runs to its end.
    EXPECT_TRUE(workflow::status_step(s, false, nullptr));
}

// --- the drain before a command -----------------------------------------------

TEST_P(Load, ACommandDuringAStatusWaitGoesOutAfterTheDrain) {
    watch_free_nozzle(1);
    zsim::Fault f;
    f.kind = zsim::K_PUMP_STATUS;
    // The late status reply keeps the monitor in its wait while the command is issued.
    f.late_ms = 80;
    sim().set_fault(f);
    step_into_status_wait();
    sim().clear_received();
    {
        OperationScope running(s);  // as the window runs every operation
        workflow::send_pump_command(s, cb, PUMP_FINISH, 0, 0);
    }
    // The nozzle block of the cycle under way, then the command.
    const Bytes all = line();
    const size_t nozzles = find(all, checked({0x60, 1, 0x4A}));
    const size_t command = find(all, checked({0x60, 1, 0x11}));
    ASSERT_NE(nozzles, std::string::npos);
    ASSERT_NE(command, std::string::npos);
    EXPECT_LT(nozzles, command);
    EXPECT_EQ(s.monitor.state, MON_IDLE);
    EXPECT_EQ(sim().overlaps(), 0);
}

// A clock source that returns one fixed value, so no deadline measured against it ever passes.
uint32_t g_frozen_ms = 0;
uint32_t frozen_clock() { return g_frozen_ms; }

TEST_P(Load, APauseAndACommandEndEvenWhenTheClockStands) {
    watch_free_nozzle(1);
    zsim::Fault f;
    f.no_reply = true;  // nothing answers any more: the status wait and the command's
    sim().set_fault(f);
    step_into_status_wait();
    // The clock is frozen at the present time while the monitor is already waiting, so the wait's
    // deadline can never arrive.
    g_frozen_ms = NowMs();
    ClockSetSource(frozen_clock);
    ClockSample();
    {
        OperationScope running(s);  // drains a wait whose deadline never comes
        workflow::send_pump_command(s, cb, PUMP_FINISH, 0, 0);
    }
    // Passing nullptr puts the normal clock source back before the checks.
    ClockSetSource(nullptr);
    ClockSample();
    EXPECT_EQ(s.monitor.state, MON_IDLE);
    // Only the command's timeout is told to the user; the drained status wait adds no alert.
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Timeout!"});
    sim().clear_fault();
    // With the fault cleared a whole cycle must end again, which shows the monitor is not left
    // stuck.
    run_cycles(1);  // and the monitor goes on afterwards
}

// --- the commands byte for byte ---------------------------------------------------

TEST_P(Load, ACommandGoesAfterTheSessionCommandOnlyWhileBit7IsClear) {
    // Bit 7 clear in the nozzle flags makes the command go after a session command; bit 7 set
    // sends the command alone.
    for (bool bit7 : {true, false}) {
        SCOPED_TRACE(bit7 ? "bit 7 set" : "bit 7 clear");
        link.reset();
        // This pump answers at address 3, as the expected frames show.
        start_pump(typed_pump(0x23, 3, 4));
        sim().set_nozzle(0, 0, 2, STATE_FREE, bit7 ? 0x80 : 0x00, 0);
        workflow::select_side(s, 0);
        // select_nozzle takes a zero-based index: 1 selects nozzle 2, the one set up above.
        workflow::select_nozzle(s, 1);
        // Two cycles give the status flags of nozzle 2 that decide whether the session command is
        // needed.
        run_cycles(2);
        EXPECT_EQ(s.status_flags & 0x80, bit7 ? 0x80 : 0);
        sim().clear_received();
        // "10.5" goes out as the BCD hundredths 00 10 50, the last three data bytes of the load
        // frame.
        workflow::pump_command_from_text(s, cb, PUMP_LOAD_VOLUME, "10.5");
        const Bytes session = pump_frames(3, 0x12, {0x02, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00});
        const Bytes load = pump_frames(3, 0x12, {0x02, 0x01, 0x00, 0x00, 0x00, 0x10, 0x50});
        EXPECT_EQ(line(), bit7 ? load : cat(session, load));
        EXPECT_EQ(user.alerts.back(), "Ok");
    }
}

TEST_P(Load, EveryCommandHasItsBlock) {
    // Two cycles fill in the status flags; bit 7 is set, so no session command comes before any
    // frame below.
    watch_free_nozzle(2);
    const struct {
        const char* name;
        uint8_t code;
        const char* text;  // read from a field; nullptr: the value below
        uint32_t value;
        Bytes frames;
    } cases[] = {
        {"set_price", PUMP_PRICE, "45.67", 0, pump_frames(1, 0x51, {0x01, 0x00, 0x00, 0x45, 0x67, 0x01, 0x00})},
        {"fulltank", PUMP_LOAD_VOLUME, nullptr, FULLTANK_VALUE,
         pump_frames(1, 0x11, {0x01, 0x01, 0x00, 0x00, 0x09, 0x99, 0x99})},
        {"suspend", PUMP_SUSPEND, nullptr, 0, pump_frames(1, 0x11, {0x01, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"continue", PUMP_CONTINUE, nullptr, 0, pump_frames(1, 0x11, {0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"finish", PUMP_FINISH, nullptr, 0, pump_frames(1, 0x11, {0x01, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"load_amount", PUMP_LOAD_AMOUNT, "123456.78", 0,
         pump_frames(1, 0x11, {0x01, 0x11, 0x00, 0x12, 0x34, 0x56, 0x78})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim().clear_received();
        if (c.text)
            workflow::pump_command_from_text(s, cb, c.code, c.text);
        else
            workflow::send_pump_command(s, cb, c.code, c.value, 0);
        EXPECT_EQ(line(), c.frames);
    }
}

TEST_P(Load, TestPricesLoadBothSidesAndPutTheWatchedSideBack) {
    zsim::ControllerConfig c = typed_pump(0x23);
    // The patch writes the nozzle count of three into the main block.
    c.memory.push_back({0, BLOCK_MAIN.address + 10, {3}});  // three nozzles
    start_pump(c);
    for (int side = 0; side < 2; ++side)
        for (int n = 1; n <= 3; ++n) sim().set_nozzle(0, side, n, STATE_FREE, 0x80, 0);
    run_cycles(1);  // the watched nozzle's flags: no session command needed
    workflow::select_nozzle(s, 1);
    sim().clear_received();
    workflow::test_prices(s, cb);
    Bytes expect;
    // Side A answers at address 1 and side B at address 2; each nozzle n gets a frame of kind 0x50
    // | n.
    const uint8_t addr[2] = {1, 2};
    const uint8_t digits[2][3] = {{0x01, 0x02, 0x03}, {0x11, 0x22, 0x33}};
    for (int side = 0; side < 2; ++side)
        for (int n = 1; n <= 3; ++n)
            expect = cat(expect, pump_frames(addr[side], uint8_t(0x50 | n),
                                             {uint8_t(n), 0x00, 0x00, digits[side][n - 1], 0x00, 0x01, 0x00}));
    EXPECT_EQ(line(), expect);
    EXPECT_TRUE(user.alerts.empty());
    // test_prices sends to both sides and then sets the watched side back to what it was before.
    EXPECT_EQ(s.side_address, 1) << "put back to what it was, not to side B";
    // The selected nozzle, index 1 and so nozzle 2, also stays as it was.
    EXPECT_EQ(s.nozzle_number, 2);
    EXPECT_EQ(sim().nozzle(0, 1, 3).price, 3300u);
}

TEST_P(Load, AnswersAndRefusalsAreTold) {
    watch_free_nozzle(2);
    const struct {
        const char* name;
        uint8_t code;
        const char* text;
        bool no_answer;
        const char* message;
        bool sends;
    } cases[] = {
        {"ok", PUMP_PRICE, "1.00", false, "Ok", true},
        {"refused_by_pump", PUMP_CONTINUE, "0", false, "Operation failed", true},
        {"no_answer", PUMP_SUSPEND, "0", true, "Timeout!", true},
        {"negative", PUMP_LOAD_VOLUME, "-1", false, "The value must not be negative", false},
        {"too_many_digits", PUMP_LOAD_VOLUME, "1000000", false, "The value must be below 1000000", false},
        {"price_too_high", PUMP_PRICE, "10000", false, "The price must be below 10000", false},
        {"exponent", PUMP_LOAD_AMOUNT, "1e3", false, "The value is not a plain decimal number", false},
        {"plus_sign", PUMP_LOAD_VOLUME, "+5", false, "The value is not a plain decimal number", false},
    };
    // Each case gets exactly one alert; values the checks refuse send nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.no_answer) {
            zsim::Fault f;
            f.kind = zsim::K_PUMP_COMMAND;
            f.no_reply = true;
            sim().set_fault(f);
        } else {
            sim().clear_fault();
        }
        sim().clear_received();
        user.clear();
        workflow::pump_command_from_text(s, cb, c.code, c.text);
        EXPECT_EQ(user.alerts, std::vector<std::string>{c.message});
        const Bytes l = line();
        // A command frame or a price frame to address 1 counts as sent.
        EXPECT_EQ(find(l, checked({0x60, 1, 0x11})) != std::string::npos ||
                      find(l, checked({0x60, 1, 0x51})) != std::string::npos,
                  c.sends);
    }
}

TEST_P(Load, CommandsBeforeAnySettingsReadAreRefused) {
    start_pump(typed_pump(0x23));
    // With false the settings are forgotten and none are read again.
    ASSERT_TRUE(workflow::identify_controller(s, cb, 1, false));  // forgets the settings, reads none
    char text[512];
    // Activating the tab with no settings read leaves no side chosen: side_address is 0.
    workflow::load_tab_activate(s, false, text, sizeof text);
    ASSERT_EQ(s.side_address, 0);
    sim().clear_received();
    user.clear();
    workflow::send_pump_command(s, cb, PUMP_FINISH, 0, 0);
    workflow::send_pump_command(s, cb, PUMP_LOAD_VOLUME, FULLTANK_VALUE, 0);
    workflow::test_prices(s, cb);
    // All three calls are refused with the same alert, one each.
    EXPECT_EQ(user.alerts, std::vector<std::string>(3, "Please read device id first"));
    const Bytes l = line();
    // Nothing went out to address 0, neither a command nor a session command.
    EXPECT_EQ(find(l, checked({0x60, 0, 0x11})), std::string::npos);
    EXPECT_EQ(find(l, checked({0x60, 0, 0x10})), std::string::npos);
}

// --- "Counters" -------------------------------------------------------------------

TEST_P(Load, TheCountersTextFollowsTheDeviceTypeAndTheRetailOption) {
    const struct {
        const char* name;
        uint8_t type;
        bool mass_retail;
        const char* text;
    } cases[] = {
        {"pulse", 0x23, false, "Side 1\n1234.05 l\n\nSide 2\n7.50 l\n\n"},
        {"mass", 0x24, false, "Side 1\n12.34 kg\n-0.50 rub\n1234.05 l\n\nSide 2\n0.00 kg\n5.00 rub\n7.50 l\n\n"},
        {"mass_retail", 0x24, true, "Side 1\n12.34 kg\n-0.50 rub\n\nSide 2\n0.00 kg\n5.00 rub\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        start_pump(typed_pump(c.type));
        // The same sample totals are used in every case, so only the device type and the option
        // change the text.
        put_sample_totals(sim());
        // Bit 0x10 of mass_flags is the retail option; when it is set, a mass meter's litres line
        // is left out.
        s.extra_settings.mass_flags =
            uint16_t(c.mass_retail ? (s.extra_settings.mass_flags | 0x10) : (s.extra_settings.mass_flags & ~0x10));
        char text[512];
        // Activating with true builds the counters text and leaves side B chosen.
        workflow::load_tab_activate(s, true, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(s.side_address, 2) << "side B chosen";
    }
}

// --- a filling from start to end ------------------------------------------------------

TEST_P(Load, ATestFillingCountsUpAndBooksTheTotals) {
    start_pump(typed_pump(0x24));
    // A pump step of 25 makes the filling count up over several cycles, not all at once.
    sim().with_controller(0, [](zsim::Controller& k) { k.pump_step = 25; });
    run_cycles(1);
    // The 72 bytes at 0x2000 are the nozzle totals, later copied into NozzleTotals to compare them
    // before and after the filling.
    const std::vector<uint8_t> before = memory(0, 0x2000, 72);
    EXPECT_EQ(workflow::pump_command_from_text(s, cb, PUMP_LOAD_VOLUME, "1.00"), RES_OK);
    EXPECT_EQ(user.alerts.back(), "Ok");
    std::vector<std::string> states;
    // The loop runs at most 40 cycles and stops at "Finished"; states keeps each line only when it
    // changes.
    for (int i = 0; i < 40 && state != "0001.00 Finished"; ++i) {
        run_cycles(1);
        if (states.empty() || states.back() != state) states.push_back(state);
    }
    EXPECT_EQ(states.back(), "0001.00 Finished");
    EXPECT_NE(std::find_if(states.begin(), states.end(),
                           [](const std::string& l) { return l.find("Loading") != std::string::npos; }),
              states.end());
    EXPECT_EQ(performance.find("mass flow"), 0u);
    EXPECT_TRUE(s.nozzle_out_mask[0] & 1);
    const std::vector<uint8_t> after = memory(0, 0x2000, 72);
    NozzleTotals a, b;
    memcpy(&b, before.data(), 72);
    memcpy(&a, after.data(), 72);
    // Totals as hundredths of a litre: litres * 100 + hundredths must grow by 100, the 1.00
    // loaded.
    EXPECT_EQ((a.volume_litres * 100 + a.volume_hundredths) - (b.volume_litres * 100 + b.volume_hundredths), 100u);
    // After the finish command two cycles show the nozzle free and its out bit clear.
    workflow::send_pump_command(s, cb, PUMP_FINISH, 0, 0);  // hangs the nozzle up
    run_cycles(2);
    EXPECT_EQ(state, "Free");
    EXPECT_FALSE(s.nozzle_out_mask[0] & 1);
}

// --- the samples of the watched nozzle ---------------------------------------------

TEST_P(Load, AFillingGivesASampleEachCycleFromStartToEnd) {
    for (uint8_t type : {DEVICE_TYPE_MASS, DEVICE_TYPE_PULSE}) {
        SCOPED_TRACE(int(type));
        link.reset();
        samples.clear();
        start_pump(typed_pump(type));
        sim().with_controller(0, [](zsim::Controller& k) { k.pump_step = 25; });
        run_cycles(1);
        // A load of 100 that the counter must reach exactly by the last sample.
        ASSERT_EQ(workflow::send_pump_command(s, cb, PUMP_LOAD_VOLUME, 100, 1), RES_OK);
        for (int i = 0; i < 40 && samples.back().state != STATE_FINISHED; ++i) run_cycles(1);
        ASSERT_EQ(samples.back().state, STATE_FINISHED);
        std::vector<uint8_t> states;
        for (size_t i = 0; i < samples.size(); ++i) {
            const LiveSample& x = samples[i];
            if (states.empty() || states.back() != x.state) states.push_back(x.state);
            EXPECT_EQ(x.address, 1);
            EXPECT_EQ(x.nozzle, 1);
            EXPECT_TRUE(x.counter_valid);
            EXPECT_EQ(x.mass_meter, type == DEVICE_TYPE_MASS);
            // Flow and pressure come with every "Loading" of a mass meter, and only then.
            EXPECT_EQ(x.flow, type == DEVICE_TYPE_MASS && x.state == STATE_LOADING) << i;
            if (i == 0) continue;
            EXPECT_GE(x.counter, samples[i - 1].counter) << i;
            // The difference is taken as a signed 32-bit value, so the time order still holds if
            // the millisecond counter wraps between two samples.
            EXPECT_GE(int32_t(x.at_ms - samples[i - 1].at_ms), 0) << i;
        }
        // Each state appears once, in this order, with no state coming back after it was left.
        EXPECT_EQ(states, (std::vector<uint8_t>{STATE_FREE, STATE_LOAD_START, STATE_LOADING, STATE_FINISHED}));
        EXPECT_EQ(samples.back().counter, 100u);
        EXPECT_GE(samples.size(), 6u) << "the counter grew over several samples";
        if (type == DEVICE_TYPE_MASS) {
            const LiveSample& loading = samples[2];
            EXPECT_GE(loading.mass_flow, 300);
            EXPECT_GE(loading.pressure, 150);
        }
    }
}

TEST_P(Load, ACycleAPauseFinishedGivesItsSampleWithTheNextStepUnlessTheWatchChanged) {
    start_pump(typed_pump(0x23));
    sim().set_nozzle(0, 0, 1, STATE_LOADING, 0x80, 1234);
    step_into_status_wait();
    // Pausing while the status reply is awaited holds the cycle's result until the next step.
    workflow::pause_status_monitor(s);
    workflow::MonitorReport r;
    // That next step hands over the held sample and also starts the next cycle.
    workflow::status_step(s, true, &r);
    ASSERT_TRUE(r.sampled);
    EXPECT_EQ(r.sample.counter, 1234u);
    EXPECT_EQ(s.monitor.state, MON_WAIT_STATUS) << "and the next cycle began";
    workflow::pause_status_monitor(s);
    // After changing sides the held result belongs to side A, so the step gives no sample.
    workflow::select_side(s, 1);  // what was held is side A's
    workflow::status_step(s, true, &r);
    EXPECT_FALSE(r.sampled);
}

TEST_P(Load, ARequestWithoutAValidReplyIsToldAsNoAnswer) {
    start_pump(typed_pump(0x23));
    for (bool bad_check : {false, true}) {
        zsim::Fault f;
        f.kind = zsim::K_PUMP_STATUS;
        // Once without any reply, once with a reply whose check is wrong; both must be reported as
        // no answer.
        f.no_reply = !bad_check;
        f.bad_check = bad_check;
        sim().set_fault(f);
        bool no_answer = false, sampled = false;
        step_into_status_wait();
        // The step cap ends a cycle that never gets back to idle instead of letting it loop
        // forever.
        for (int i = 0; i < 20000 && s.monitor.state != MON_IDLE; ++i) {
            workflow::MonitorReport r;
            workflow::status_step(s, true, &r);
            no_answer = no_answer || r.no_answer;
            sampled = sampled || r.sampled;
            PortWaitInput(s.port(), 1);
        }
        EXPECT_TRUE(no_answer);
        EXPECT_FALSE(sampled);
    }
}

// The Load tests are run through WORKFLOW_SUITE.
WORKFLOW_SUITE(Load);

}  // namespace
