// The "Load" tab of the real main window against the simulator's pump on a
// fresh pty: the monitor's timer and its ending rules, what a cycle shows in
// the widgets, that each button sends what its field holds, and that the
// monitor never shares an exchange with another operation. The monitor's
// cycle and the commands themselves are tests/workflow/load_test.cpp.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Tabs.H>

#include <fstream>
#include <sstream>

#include "workflow/session.h"
#include "core/records.h"
#include "core/pump_block.h"
#include "core/status_reply.h"
#include "workflow/monitor.h"
#include "port/clock.h"
#include "protocol/frame.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/files.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"
#include "ui/live_chart_view.h"

namespace {

using namespace testsupport;

class LoadTab : public PumpWindowTest {
protected:
    // Builds a one-pump scenario, starts the window with the given pump-address answer, and checks
    // that the side A address came through the start-up settings read.
    void start_pump(const zsim::ControllerConfig& c, const char* answer = "1") {
        start_sim(one_pump(c));
        start_with_port(pty, answer);
        ASSERT_EQ(session().main_read.side_a_addr, c.side_a) << "settings read at start-up";
    }
    // The number of status requests the simulator has handled so far.
    int statuses() const { return sim->count(zsim::K_PUMP_STATUS); }
    // Brings the tab to the front and waits for n complete monitor cycles.
    void open_tab(int cycles = 1) {
        select_tab(form->load_tab);
        wait_cycles(cycles);
    }
    // Lets the monitor run until n more status requests were answered and
    // their cycles ended.
    void wait_cycles(int n) {
        // The target is taken before waiting. Both conditions are needed: the count alone can be
        // reached while the cycle that sent the last request is still running.
        const int target = statuses() + n;
        ASSERT_TRUE(wait_until([&] { return statuses() >= target && session().monitor.state == MON_IDLE; }));
    }
    // Everything the simulator received, chunk after chunk, in arrival order.
    Bytes line() const {
        Bytes all;
        for (const zsim::RxChunk& c : sim->received()) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        return all;
    }
    // Plain search from index from. Example: in {1,2,3} the needle {2,3} is found at 1. A needle
    // longer than hay gives npos at once.
    static size_t find(const Bytes& hay, const Bytes& needle, size_t from = 0) {
        if (hay.size() < needle.size()) return std::string::npos;
        for (size_t i = from; i + needle.size() <= hay.size(); ++i)
            if (std::equal(needle.begin(), needle.end(), hay.begin() + long(i))) return i;
        return std::string::npos;
    }
    bool sent(const Bytes& b) const { return find(line(), b) != std::string::npos; }
    std::string state() const { return text_of(form->state_field); }
    // An empty string when no dialog was shown.
    std::string last_dialog() const { return dialogs().empty() ? "" : dialogs().back().text; }

};

// --- the "State" line, the flow block and the nozzle indicators -------------

struct StateCase {
    const char* name;
    uint8_t type;
    uint8_t state;
    Bytes counter;        // 3 BCD bytes
    int reply_nozzle;     // 0: the nozzle asked about
    const char* line;     // expected "State"; nullptr: unchanged
    // Whether the flow block read is expected among the bytes sent.
    bool flow_read;
};

// What the monitor found, in the widgets (every case of what it finds is
// tests/workflow/load_test.cpp).
TEST_F(LoadTab, StateLineTable) {
    // Type 0x24 with state 0x30 for the nozzle asked about must show the counter and "Loading" and
    // read the flow block. A reply about nozzle 2 must leave "State" as it was and read no flow
    // block.
    const StateCase cases[] = {
        {"loading_0x24", 0x24, 0x30, {0x00, 0x12, 0x34}, 0, "0012.34 Loading", true},
        {"other_nozzle", 0x23, 0x30, {0x00, 0x12, 0x34}, 2, nullptr, false},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        start_pump(typed_pump(c.type));
        // Decodes the three BCD bytes: {0x00,0x12,0x34} gives 0*10000 + 12*100 + 34 = 1234, which
        // the expected line shows as "0012.34".
        const uint32_t counter = uint32_t(FromBcd(c.counter[0])) * 10000 + FromBcd(c.counter[1]) * 100u +
                                 FromBcd(c.counter[2]);
        sim->set_nozzle(0, 0, 1, c.state, 0x80, counter);
        sim->with_controller(0, [&](zsim::Controller& k) { k.status_nozzle = c.reply_nozzle; });
        // 0x05 has bits 0 and 2 set and 0x21 has bits 0 and 5 set. This is why the expected
        // indicators below are nozzles 0 and 2 on side 0 and nozzles 0 and 5 on side 1.
        sim->write_memory(0, 2, NOZZLE_BLOCK_ADDR, {0x05, 0x21});
        // The words alone: the nozzle block lies inside the flow block.
        sim->write_memory(0, 2, FLOW_BLOCK_ADDR + 2 * FLOW_WORD_MASS_FLOW, {123, 0});
        // Low byte first. 123 shows as "12.3" and 45 as "4.5": one decimal place each.
        sim->write_memory(0, 2, FLOW_BLOCK_ADDR + 2 * FLOW_WORD_PRESSURE, {45, 0});
        // A marker text, so a case that must not touch "State" can be told apart from one that
        // wrote it.
        set_text(form->state_field, "before");
        open_tab(2);
        EXPECT_EQ(state(), c.line ? c.line : "before");
        // The flow read frame and the following frame must appear back to back on the line.
        const Bytes flow_read = checked({0x60, 1, 0x4A});
        const Bytes flow_header = cat(flow_read, checked({0x02, 0x00, 0x00, 0x00, 0x29, 0x00, 0x18}));
        EXPECT_EQ(sent(flow_header), c.flow_read);
        if (c.flow_read) {
            EXPECT_EQ(text_of(form->performance_field), "mass flow  12.3, pressure    4.5");
        }
        // The nozzle block is read in every case: 05 21.
        const bool expect[2][6] = {{1, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 1}};
        for (int s = 0; s < 2; ++s)
            for (int n = 0; n < 6; ++n)
                EXPECT_EQ(form->nozzle_indicators[s][n]->value() != 0, expect[s][n]) << s << ' ' << n;
        EXPECT_EQ(session().nozzle_out_mask[0], 0x05);
        EXPECT_EQ(session().nozzle_out_mask[1], 0x21);
        // Each case gets a fresh window, a fresh simulator and an empty record of dialogs.
        stop();
        sim.reset();
        dlg_clear_shown();
    }
}

// --- ending rules and the drain ---------------------------------------------

TEST_F(LoadTab, LeavingTheTabDuringAWaitEndsTheCycleAndNothingMoreIsSent) {
    // The status reply either arrives 60 ms late or never arrives; leaving the tab must end the
    // cycle in both cases.
    struct { const char* name; bool answered; } cases[] = {{"valid_reply", true}, {"time_out", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_pump(typed_pump(0x23));
        open_tab(1);
        zsim::Fault f;
        f.kind = zsim::K_PUMP_STATUS;
        if (c.answered)
            f.late_ms = 60;
        else
            f.no_reply = true;
        sim->set_fault(f);
        // The tab is left only once the monitor is actually waiting on a status reply.
        ASSERT_TRUE(wait_until([&] { return session().monitor.state == MON_WAIT_STATUS; }));
        const int status_before = statuses();
        const int reads_before = sim->count(zsim::K_MEM_READ);
        // Leaving the tab must end the cycle synchronously, inside the callback.
        form->tab_bar->value(form->main_tab);  // as a click on the tab: value, then callback
        form->tab_bar->do_callback();
        EXPECT_EQ(session().monitor.state, MON_IDLE);
        // About 0.9 s in all: long enough for the late reply to arrive and for any timer still
        // armed to fire.
        Fl::wait(0.4);
        for (int i = 0; i < 10; ++i) Fl::wait(0.05);
        EXPECT_EQ(statuses(), status_before);
        // When the late reply does arrive, exactly one memory read follows it; with no reply there
        // is none.
        EXPECT_EQ(sim->count(zsim::K_MEM_READ), reads_before + (c.answered ? 1 : 0));
        EXPECT_FALSE(form->monitor_timer_pending());
        stop();
        sim.reset();
    }
}

TEST_F(LoadTab, CommandPressedDuringAStatusWaitGoesOutAfterTheDrain) {
    start_pump(typed_pump(0x23));
    sim->set_nozzle(0, 0, 1, STATE_FREE, 0x80, 0);
    open_tab(1);
    zsim::Fault f;
    f.kind = zsim::K_PUMP_STATUS;
    f.late_ms = 80;
    sim->set_fault(f);
    ASSERT_TRUE(wait_until([&] { return session().monitor.state == MON_WAIT_STATUS; }));
    // Both are cleared, so line() holds only what went out after the press.
    sim->clear_trace();
    sim->clear_received();
    press(form->finish_button);
    // Status request, nozzle block, then the command: in that order.
    const Bytes all = line();
    // The status request went out before clear_received, so it must not be found after it.
    const size_t status = find(all, checked({0x60, 1, 0x81}));
    const size_t nozzles = find(all, checked({0x60, 1, 0x4A}));
    const size_t command = find(all, checked({0x60, 1, 0x11}));
    EXPECT_EQ(status, std::string::npos) << "the status request went out before the press";
    ASSERT_NE(nozzles, std::string::npos);
    ASSERT_NE(command, std::string::npos);
    // The command waits until the cycle's nozzle block read is done, and the simulator saw no
    // overlapping exchange.
    EXPECT_LT(nozzles, command);
    EXPECT_EQ(sim->overlaps(), 0);
}

TEST_F(LoadTab, TimerStepsDoNothingWhileAnOperationRuns) {
    start_pump(typed_pump(0x23));
    open_tab(1);
    {
        // While this scope is alive, the timer steps must send no status request. 8 × 0.05 s gives
        // the timer several chances to fire.
        OperationScope running(session());
        const int before = statuses();
        for (int i = 0; i < 8; ++i) Fl::wait(0.05);
        EXPECT_EQ(statuses(), before);
    }
    // After the scope ends, the timer is still armed and a full cycle completes.
    EXPECT_TRUE(form->monitor_timer_pending()) << "the monitor keeps its place";
    wait_cycles(1);
}

TEST_F(LoadTab, ClosingThePortStopsTheMonitor) {
    start_pump(typed_pump(0x23));
    open_tab(1);
    // This sets the tab bar without running its callback, so the monitor is not stopped by leaving
    // the tab; closing the port alone has to stop it.
    form->tab_bar->value(form->main_tab);
    press(form->open_port_button);  // closes the port
    ASSERT_EQ(session().port(), 0);
    // This time the callback runs, but with no port open nothing may start.
    select_tab(form->load_tab);     // no port: nothing starts
    for (int i = 0; i < 6; ++i) Fl::wait(0.05);
    EXPECT_FALSE(form->monitor_timer_pending());
    EXPECT_EQ(session().monitor.state, MON_IDLE);
}

// --- the commands byte for byte ---------------------------------------------

TEST_F(LoadTab, CommandBlocksTable) {
    start_pump(typed_pump(0x23));
    sim->set_nozzle(0, 0, 1, STATE_FREE, 0x80, 0);
    open_tab(2);
    // Prices and amounts go out as BCD digits: "45.67" becomes 0x45 0x67, and "123456.78" becomes
    // 0x12 0x34 0x56 0x78.
    struct { const char* name; Fl_Button* button; Fl_Widget* field; const char* text; Bytes frames; } cases[] = {
        {"set_price", form->set_price_button, form->price_field, "45.67",
         pump_frames(1, 0x51, {0x01, 0x00, 0x00, 0x45, 0x67, 0x01, 0x00})},
        {"fulltank", form->fulltank_button, nullptr, nullptr,
         pump_frames(1, 0x11, {0x01, 0x01, 0x00, 0x00, 0x09, 0x99, 0x99})},
        {"suspend", form->suspend_button, nullptr, nullptr,
         pump_frames(1, 0x11, {0x01, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"continue", form->continue_button, nullptr, nullptr,
         pump_frames(1, 0x11, {0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"finish", form->finish_button, nullptr, nullptr,
         pump_frames(1, 0x11, {0x01, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"load_amount", form->load_amount_button, form->amount_field, "123456.78",
         pump_frames(1, 0x11, {0x01, 0x11, 0x00, 0x12, 0x34, 0x56, 0x78})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The field is set without its callback, so only the button press reads it.
        if (c.field) set_text(c.field, c.text);
        // Cleared for each case, so line() holds exactly the frames of this press.
        sim->clear_received();
        press(c.button);
        EXPECT_EQ(line(), c.frames);
    }
}

// --- "Counters" ---------------------------------------------------------------

TEST_F(LoadTab, CountersTable) {
    struct { const char* name; uint8_t type; bool mass_retail; const char* text; } cases[] = {
        {"mass", 0x24, false, "Side 1\n12.34 kg\n-0.50 rub\n1234.05 l\n\nSide 2\n0.00 kg\n5.00 rub\n7.50 l\n\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_pump(typed_pump(c.type));
        put_sample_totals(*sim);
        ExtraSettings x = session().extra_settings;
        // Bit 0x10 of mass_flags is set or cleared; with mass_retail false it is cleared.
        x.mass_flags = uint16_t(c.mass_retail ? (x.mass_flags | 0x10) : (x.mass_flags & ~0x10));
        // Written into the session before the tab opens, so the counters text is built from it.
        session().extra_settings = x;
        // Zero cycles: target equals the current count, so this only waits until the monitor is
        // idle.
        open_tab(0);
        EXPECT_EQ(text_of(form->counters_field), c.text);
        stop();
        sim.reset();
    }
}

// --- a filling from start to finish ------------------------------------------------

TEST_F(LoadTab, TestFillingCountsUpAndBooksTheTotals) {
    start_pump(typed_pump(0x24));
    sim->with_controller(0, [](zsim::Controller& k) { k.pump_step = 25; });
    open_tab(1);
    // The 72 bytes at 0x2000 of bank 0 are read as NozzleTotals before and after the filling.
    const std::vector<uint8_t> before = sim->read_memory(0, 0, 0x2000, 72);
    set_text(form->volume_field, "1.00");
    press(form->load_volume_button);
    EXPECT_EQ(last_dialog(), "Ok");
    ASSERT_TRUE(wait_until([&] { return state().find("Loading") != std::string::npos; }));
    ASSERT_TRUE(wait_until([&] { return text_of(form->performance_field).find("mass flow") == 0; }));
    ASSERT_TRUE(wait_until([&] { return state() == "0001.00 Finished"; }));
    EXPECT_TRUE(form->nozzle_indicators[0][0]->value());
    const std::vector<uint8_t> after = sim->read_memory(0, 0, 0x2000, 72);
    NozzleTotals a, b;
    memcpy(&b, before.data(), 72);
    memcpy(&a, after.data(), 72);
    // Volumes compared in hundredths: litres*100 + hundredths. A difference of 100 is the 1.00
    // litre typed into the volume field.
    EXPECT_EQ((a.volume_litres * 100 + a.volume_hundredths) - (b.volume_litres * 100 + b.volume_hundredths), 100u);
    press(form->finish_button);  // hangs the nozzle up
    ASSERT_TRUE(wait_until([&] { return state() == "Free"; }));
    ASSERT_TRUE(wait_until([&] { return !form->nozzle_indicators[0][0]->value(); }));
}

// --- the live view: chart, recording, counters ------------------------------------------

std::vector<std::string> lines_of(const std::string& path) {
    // Reads a file by path, one element per line. This overload is separate from the
    // string-splitting one in the identification tests.
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

TEST_F(LoadTab, TheChartFollowsAFillingAndKeepsItsEndAndTheCountersAreReadAgain) {
    start_pump(typed_pump(0x24));
    sim->with_controller(0, [](zsim::Controller& k) { k.pump_step = 25; });
    press(form->side_a_radio);
    open_tab(2);
    // Held by reference, so every later check sees the model as it is at that moment.
    const LiveChart& chart = form->live_chart->model();
    ASSERT_FALSE(chart.empty());
    EXPECT_EQ(chart.latest().state, STATE_FREE);
    const std::string counters_before = text_of(form->counters_field);
    set_text(form->volume_field, "1.00");
    press(form->load_volume_button);
    ASSERT_TRUE(wait_until([&] { return state() == "0001.00 Finished"; }));
    ASSERT_TRUE(wait_until([&] { return chart.frozen(); }));
    EXPECT_EQ(chart.latest().counter, 100u);
    std::vector<uint8_t> marked;
    for (const ChartMark& m : chart.marks()) marked.push_back(m.state);
    // The marks record each state change in order: free, load start, loading, finished.
    EXPECT_EQ(marked, (std::vector<uint8_t>{STATE_FREE, STATE_LOAD_START, STATE_LOADING, STATE_FINISHED}));
    bool flow_seen = false;
    // At least one point must carry flow with a mass flow above zero.
    for (const ChartPoint& p : chart.points()) flow_seen = flow_seen || (p.flow && p.mass_flow > 0);
    EXPECT_TRUE(flow_seen);
    // The booked filling shows in "Counters" without selecting the tab again.
    ASSERT_TRUE(wait_until([&] { return text_of(form->counters_field) != counters_before; }));
    EXPECT_NE(text_of(form->counters_field).find("1.00 l\n"), std::string::npos) << text_of(form->counters_field);
    // Hung up: the picture of the filling stays.
    const size_t held = chart.points().size();
    press(form->finish_button);
    ASSERT_TRUE(wait_until([&] { return state() == "Free"; }));
    wait_cycles(2);
    EXPECT_EQ(chart.points().size(), held);
    EXPECT_EQ(chart.latest().state, STATE_FINISHED);
    // Another side, another nozzle, the tab again: the chart starts empty.
    struct {
        const char* name;
        std::function<void()> act;
    } restarts[] = {
        {"side", [&] { press(form->side_b_radio); }},
        {"nozzle", [&] {
             // The value is set and the callback run, as a selection in the list would do.
             form->nozzle_list->value(1);
             form->nozzle_list->do_callback();
         }},
        {"tab", [&] { select_tab(form->load_tab); }},
    };
    for (auto& r : restarts) {
        SCOPED_TRACE(r.name);
        // Each restart needs a non-empty chart first. The wait_cycles(2) after each restart
        // refills it for the next one.
        ASSERT_FALSE(chart.empty());
        r.act();
        EXPECT_TRUE(chart.empty());
        EXPECT_FALSE(chart.frozen());
        wait_cycles(2);
    }
}

TEST_F(LoadTab, RecordingWritesEverySampleToTheChosenFileUntilPressedAgain) {
    start_pump(typed_pump(0x23));
    open_tab(1);
    // Given without an extension; the recording appends ".csv".
    const std::string path = dir + "/fill";
    answer_text(path.c_str());
    press(form->record_button);
    ASSERT_TRUE(form->recording());
    EXPECT_STREQ(form->record_button->label(), "Stop recording");
    EXPECT_EQ(dialogs().back().kind, DLG_FILE_CHOOSER);
    EXPECT_EQ(dialogs().back().filter, "CSV format\t*.csv\n");
    wait_cycles(3);
    press(form->record_button);
    EXPECT_FALSE(form->recording());
    EXPECT_STREQ(form->record_button->label(), "Record..");
    EXPECT_NE(log_text().find("Recording to " + path + ".csv"), std::string::npos);
    const std::vector<std::string> lines = lines_of(path + ".csv");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "t_ms,address,nozzle,state,state_text,counter") << "no mass columns on 0x23";
    // The first sample is at t_ms 0. Later rows differ only in their time, which is why the loop
    // matches from the address on.
    EXPECT_EQ(lines[1], "0,1,1,0,\"Free\",0.00");
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_NE(lines[i].find(",1,1,0,\"Free\",0.00"), std::string::npos);
    // Stopped: nothing more comes.
    wait_cycles(2);
    // After the stop, two more cycles leave the file unchanged, and the file is no longer held
    // open.
    EXPECT_EQ(lines_of(path + ".csv"), lines);
    EXPECT_FALSE(testsupport::file_is_open(path + ".csv"));
}

TEST_F(LoadTab, AFullDiskStopsTheRecordingWithAnAlertAndTheMonitorGoesOn) {
    start_pump(typed_pump(0x24));
    open_tab(1);
    const std::string path = dir + "/fill.csv";
    // The header with the mass columns, as used on a 0x24 pump.
    const size_t header = sample_csv_header(true).size();
    {
        // The limit allows the header plus 30 bytes. The recording must stop by itself inside this
        // scope when a write fails.
        testsupport::FileSizeLimit full(header + 30);
        ASSERT_TRUE(full.ok);
        answer_text(path.c_str());
        press(form->record_button);
        ASSERT_TRUE(form->recording());
        ASSERT_TRUE(wait_until([&] { return !form->recording(); }));
    }
    ASSERT_TRUE(wait_until([&] { return dialogs().back().kind == DLG_ALERT; }));
    EXPECT_EQ(last_dialog(), "The recording to " + path + " stopped: the file cannot be written: File too large");
    EXPECT_STREQ(form->record_button->label(), "Record..");
    // Room for the header and one line: the second was cut off again.
    EXPECT_EQ(read_file("fill.csv"), sample_csv_header(true) + "0,1,1,0,\"Free\",0.00,,\n");
    wait_cycles(3);  // the monitor never stopped
    EXPECT_TRUE(form->monitor_timer_pending());
}

// --- the monitor and the operations never share an exchange ---------------------------

TEST_F(LoadTab, RandomPressesNeverStartARequestBeforeThePreviousEnds) {
    start_pump(typed_pump(0x24));
    zsim::Fault f;
    f.late_ms = 15;  // every reply a little late widens the window for an overlap
    sim->set_fault(f);
    open_tab(1);
    // A fixed seed makes the 300 steps the same on every run.
    std::mt19937 rng(20261212);
    Fl_Widget* buttons[] = {form->load_volume_button, form->load_amount_button, form->fulltank_button,
                            form->finish_button,      form->suspend_button,     form->continue_button,
                            form->set_price_button,   form->side_a_radio,       form->side_b_radio,
                            form->nozzle_list,        form->test_prices_button, form->main_read_button};
    set_text(form->volume_field, "0.50");
    set_text(form->amount_field, "2.00");
    set_text(form->price_field, "1.50");
    for (int i = 0; i < 300; ++i) {
        // A random moment of the monitor's cycle.
        const double pause = std::uniform_int_distribution<int>(0, 60)(rng) / 1000.0;
        Fl::wait(pause);
        // With 12 buttons, pick runs from 0 to 14. Values 0..11 press a button, 12 reselects the
        // tab, and 13 and 14 send a key and then reselect the tab.
        const int pick = std::uniform_int_distribution<int>(0, int(std::size(buttons)) + 2)(rng);
        if (pick < int(std::size(buttons))) {
            press(buttons[pick]);
        } else if (pick == int(std::size(buttons))) {
            select_tab(form->load_tab);
        } else {
            send_key(0xFFBE + std::uniform_int_distribution<int>(0, 1)(rng));  // F1 or F2
            select_tab(form->load_tab);
        }
    }
    // No two requests overlapped, and more than 50 status requests show the monitor kept cycling
    // through the presses.
    EXPECT_EQ(sim->overlaps(), 0);
    EXPECT_GT(statuses(), 50);
}

}  // namespace
