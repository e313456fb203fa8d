// What the window shows of the service commands: the "Imitator" light, the
// side records after a "Clear", the "SIP diag" field. The commands
// themselves are tests/workflow/service_test.cpp.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Round_Button.H>

#include "core/records.h"
#include "simulator/simulator.h"
#include "workflow/monitor.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

// Splits text at each '\n' and drops the newlines. "a\nb\n" gives {"a", "b"}, since a trailing
// newline adds no empty last line; "a\n\nb" keeps the empty middle line; "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// Fixture for one simulated pump whose memory and admin password can be set before the start.
// start_pump requires the "Side and nozzle settings" tab to be active, then calls begin so the
// startup traffic, log and dialogs count in no check.
class Service : public PumpWindowTest {
protected:
    void start_pump(const std::vector<zsim::MemPatch>& memory = {}, int admin_password = -1) {
        start_sim(one_pump(patched_pump(memory, admin_password)));
        start_with_port(pty);
        ASSERT_TRUE(form->side_nozzle_tab->active()) << log_text();
        begin();
    }
    // Forgets what happened so far: the log, the dialogs, the trace, the counters.
    void begin() {
        form->log_buffer->text("");
        dlg_clear_shown();
        sim->clear_trace();
        sim->reset_counters();
    }
    std::vector<std::string> log_lines() const { return lines_of(log_text()); }
    std::vector<std::string> alerts() const {
        std::vector<std::string> out;
        for (const DialogShown& d : dialogs())
            if (d.kind == DLG_ALERT) out.push_back(d.text);
        return out;
    }
    int asked(DialogKind kind) const {
        int n = 0;
        for (const DialogShown& d : dialogs()) n += d.kind == kind;
        return n;
    }
    // Reads one byte of simulator memory, addressed like the MemPatch entries: area, then address,
    // as in {2, 0x24, {0x01}}.
    uint8_t sim_byte(int area, uint32_t address) const { return sim->read_memory(0, area, address, 1)[0]; }
    std::vector<std::string> traced(const char* what) const {
        std::vector<std::string> out;
        for (const std::string& line : sim->trace())
            if (line.find(what) != std::string::npos) out.push_back(line);
        return out;
    }
};

// The patch puts 0x01 at area 2, address 0x24, which the session shows as its mode byte. The first
// press adds 0x40 (0x01 becomes 0x41) and lights the button; the second press restores 0x01 and
// turns the light off.
TEST_F(Service, ImitatorFollowsTheControllersModeByte) {
    start_pump({{2, 0x24, {0x01}}});
    ASSERT_EQ(session().mode_byte, 0x01);
    EXPECT_FALSE(form->imitator_button->value());
    press(form->imitator_button);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Imit result=1"});
    EXPECT_EQ(sim_byte(2, 0x24), 0x41);
    EXPECT_EQ(session().mode_byte, 0x41);
    EXPECT_TRUE(form->imitator_button->value());
    press(form->imitator_button);
    EXPECT_EQ(sim_byte(2, 0x24), 0x01);
    EXPECT_FALSE(form->imitator_button->value());
}

TEST_F(Service, ClearResetsTheSidesWrongClearCounterAndShowsIt) {
    // Puts 9 and 4 at offset 12 of the two side blocks, so the two "Wrong clear count" fields
    // start at different values. Clearing side A can then be seen to leave side B's 4 untouched.
    start_pump({{0, side_block(0).address + 12, {9, 0}}, {0, side_block(1).address + 12, {4, 0}}});
    select_tab(form->side_nozzle_tab);
    EXPECT_EQ(text_of(form->wrong_clear_count_fields[0]), "9");
    begin();
    press(form->clear_buttons[0]);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Ok"});
    EXPECT_EQ(text_of(form->wrong_clear_count_fields[0]), "0");
    EXPECT_EQ(text_of(form->wrong_clear_count_fields[1]), "4");

    // After set_config_key(0, false) the clear of side B fails: the alert reads "Operation failed"
    // and its count keeps 4.
    sim->set_config_key(0, false);
    begin();
    press(form->clear_buttons[1]);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Operation failed"});
    EXPECT_EQ(text_of(form->wrong_clear_count_fields[1]), "4");
}

TEST_F(Service, SipDiagShowsTheEntriesUpToTheFirstZeroByte) {
    start_pump();
    // A zero at the first byte of entry 3 ends the list there. The field shows entries 0 to 2 in
    // full and only the prefix "3 - " for entry 3.
    sim->with_controller(0, [](zsim::Controller& c) { c.sip_diag[3 * zsim::SIP_ENTRY_SIZE] = 0; });
    session().side_address = 2;
    press(form->sip_diag_button);
    EXPECT_EQ(text_of(form->sip_diag_field),
              "0 - meter 01 ok \n1 - meter 02 ok \n2 - meter 03 ok \n3 - ");
}

}  // namespace
