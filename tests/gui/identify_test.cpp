// Identification as the window shows it: the real main window against the
// simulator on a fresh pty, started the way the program starts. What the
// identification itself does is tests/workflow/identify_test.cpp.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>

#include "ui/main_form.h"
#include "core/config.h"
#include "workflow/session.h"
#include "core/records.h"
#include "workflow/identify.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

// Splits text at each newline with getline, so a trailing newline adds no empty last element:
// "a\nb\n" gives two lines, and an empty string gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) out.push_back(line);
    return out;
}

// True only when every byte of the session's main settings equals a value-initialised
// MainSettings. It goes through the global main_form, not the fixture's form.
bool main_read_is_zero() {
    static const MainSettings zero = {};
    return memcmp(&main_form->session.main_read, &zero, sizeof zero) == 0;
}

// Runs inside the search's event handling between two probes.
struct SearchProbe {
    xMainForm* form;
    int calls = 0;
    bool inactive = true;
};
// Registered with Fl::add_check, so FLTK calls it each time it has handled events. It counts those
// calls and keeps inactive true only while the search button was inactive at every one of them;
// one active sighting makes it false for good.
void search_probe(void* p) {
    auto* pr = static_cast<SearchProbe*>(p);
    ++pr->calls;
    pr->inactive = pr->inactive && !pr->form->search_pumps_button->active();
}

class Identify : public PumpWindowTest {
protected:
    // True only if all three settings tabs are active at once.
    bool tabs_active() const {
        return form->main_settings_tab->active() && form->extra_settings_tab->active() &&
               form->side_nozzle_tab->active();
    }
};

TEST_F(Identify, StartUpLogsAndShowsTheSettings) {
    start_sim();
    // Set before the window starts, so the start-up settings read already sees this byte.
    sim->write_memory(0, 2, 0x24, {0x40});  // mode byte: imitator on
    start_with_port(pty);
    const std::vector<std::string> lines = lines_of(log_text());
    // The first line is the identifier, the next two are the counts.
    ASSERT_EQ(lines.size(), 3u) << "identifier and the two counts in the log pane";
    EXPECT_EQ(lines[1].find("Factory clear count: "), 0u);
    EXPECT_TRUE(tabs_active());
    EXPECT_EQ(text_of(form->side_a_address_field), std::to_string(sim->side_a(0)));
    EXPECT_EQ(text_of(form->side_b_address_field), std::to_string(sim->side_b(0)));
    EXPECT_EQ(form->imitator_button->value(), 1);
    EXPECT_TRUE(form->imitator_button->active());
}

TEST_F(Identify, UnsupportedTypeLeavesTabsOffAndImageZero) {
    start_sim();
    // The unsupported type is set before start-up, so the only log line is the verdict and the
    // tabs are never enabled.
    sim->set_type(0, 0x25);
    start_with_port(pty);
    EXPECT_EQ(log_text(), "Unsupported device\n");
    EXPECT_FALSE(form->main_settings_tab->active());
    EXPECT_TRUE(main_read_is_zero());
}

TEST_F(Identify, BroadcastAdoptsTheAnsweringAddress) {
    zsim::Scenario s;
    zsim::ControllerConfig c;
    c.side_a = 7;
    c.side_b = 8;
    s.controllers.push_back(c);
    start_sim(s);
    // No controller answers at 1: the scenario's only controller has side addresses 7 and 8.
    start_with_port(pty);  // nobody at 1
    EXPECT_EQ(log_text(), "No connection\n");
    press(form->broadcast_search_button);
    EXPECT_STREQ(form->status_line->label(), "Pump address 7");
    EXPECT_TRUE(tabs_active());
    EXPECT_EQ(text_of(form->side_a_address_field), "7");
}

TEST_F(Identify, SearchPumpsLogsAllThirtyTwoAddresses) {
    start_sim(searchable_pumps());
    start_with_port(pty);
    const std::string before = log_text();
    SearchProbe probe{form};
    // The check is added just around the press and removed right after, because the probe lives on
    // this test's stack.
    Fl::add_check(search_probe, &probe);
    press(form->search_pumps_button);
    Fl::remove_check(search_probe, &probe);
    const std::string log = log_text();
    ASSERT_EQ(log.compare(0, before.size(), before), 0) << "the search does not clear the log";
    const std::vector<std::string> lines = lines_of(log.substr(before.size()));
    // 32 address lines plus the summary give 33; at least one more line is required from the
    // identification that follows.
    ASSERT_GT(lines.size(), 33u);
    EXPECT_EQ(lines[0], "Pump 01 found");
    EXPECT_EQ(lines[31], "Pump 32 not found");
    EXPECT_EQ(lines[32], "Pumps found: 1, 3");
    // At least one call per probed address.
    EXPECT_GE(probe.calls, 32) << "the window handles events between the probes";
    EXPECT_TRUE(probe.inactive) << "the button is inactive during the search";
    EXPECT_TRUE(form->search_pumps_button->active());
    // The pump is identified and read again: the window is as before.
    EXPECT_TRUE(form->main_settings_tab->active());
    EXPECT_STREQ(form->status_line->label(), "Pump address 1");
}

}  // namespace
