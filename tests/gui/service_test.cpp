// The service commands end to end against the simulator: the diagnostics
// dump, "Show totals", the display test buttons, the imitator, controller
// clear and the side "Clear" buttons.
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

namespace {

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

class Service : public GuiFixture {
protected:
    void start_pump(const std::vector<zsim::MemPatch>& memory = {}, int admin_password = -1) {
        zsim::ControllerConfig c;
        c.admin_password = admin_password;
        c.memory = memory;
        zsim::Scenario s;
        s.controllers.push_back(c);
        sim = std::make_unique<zsim::Simulator>(s);
        ASSERT_EQ(sim->start_pty(&pty), 0);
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
    void TearDown() override {
        GuiFixture::TearDown();
        if (sim) sim->stop();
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
    uint8_t sim_byte(int area, uint32_t address) const { return sim->read_memory(0, area, address, 1)[0]; }
    std::vector<std::string> traced(const char* what) const {
        std::vector<std::string> out;
        for (const std::string& line : sim->trace())
            if (line.find(what) != std::string::npos) out.push_back(line);
        return out;
    }
    std::unique_ptr<zsim::Simulator> sim;
    std::string pty;
};

TEST_F(Service, DiagnosticsWithoutAControllerShowErrorsAndZeros) {
    start_pump();
    zsim::Fault f;
    f.no_reply = true;
    sim->set_fault(f);
    press(form->read_diagnostics_button);
    std::vector<std::string> want = {
        "$02 read error res=-6", "$03 read error res=-6", "$34 read error res=-6",
        "$35 read error res=-6", "$36 read error res=-6", "$37 read error res=-6",
        "$38 read error res=-6", "$39 read error res=-6"};
    for (int i = 0; i < 12; ++i) {
        char line[64];
        snprintf(line, sizeof line, "[%d]: A=   0 B=   0 AB=   0", i);
        want.push_back(line);
    }
    EXPECT_EQ(log_lines(), want);
}

TEST_F(Service, DiagnosticsShowTheBytesAndCounters) {
    start_pump({{2, 0x24, {0x41}}});
    press(form->read_diagnostics_button);
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[4], "$24 val=$41 (65)");
    EXPECT_EQ(lines[0].substr(0, 9), "$02 val=$");
    EXPECT_EQ(lines[8], "[0]: A=   0 B=   0 AB=   0");
    EXPECT_EQ(lines[9], "[1]: A=  10 B=  20 AB=  30");
}

TEST_F(Service, ShowTotalsBeforeTheSettingsAreReadAsksForThemAndSendsNothing) {
    start_pump();
    ASSERT_EQ(form->identify_controller(1, 0), 1);  // forgets the settings, reads none
    begin();
    press(form->show_totals_button);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Please read device id first"});
    EXPECT_EQ(sim->count(zsim::K_MEM_READ), 0);
}

TEST_F(Service, ShowTotalsReadsSideAThenSideBInNozzleOrder) {
    // 2 sides x 2 nozzles at addresses 1 and 2; meter i has 10 i + 1 litres and i hundredths.
    std::vector<zsim::MemPatch> memory;
    for (int i = 0; i < 4; ++i)
        memory.push_back({0, totals_block(i).address + 50, {uint8_t(10 * i + 1), 0, 0, 0, uint8_t(i)}});
    start_pump(memory);
    press(form->show_totals_button);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "address 1, nozzle 1: 1.00", "address 1, nozzle 2: 21.02",
                               "address 2, nozzle 1: 11.01", "address 2, nozzle 2: 31.03"}));
    const std::vector<std::string> reads = traced("read area 0");
    ASSERT_EQ(reads.size(), 4u);
    const char* order[] = {"0x002000", "0x002200", "0x002100", "0x002300"};
    for (int k = 0; k < 4; ++k) EXPECT_NE(reads[k].find(order[k]), std::string::npos) << reads[k];
    EXPECT_EQ(uint32_t(session().nozzle_totals[2].volume_litres), 21u);
}

TEST_F(Service, ShowTotalsStaysInsideTheTableForAnyCounts) {
    struct Case {
        int sides, nozzles, reads;
    } cases[] = {{0, 0, 0}, {2, 6, 10}, {6, 2, 4}, {255, 255, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sides << " x " << c.nozzles);
        start_pump({{0, BLOCK_MAIN.address + 9, {uint8_t(c.sides), uint8_t(c.nozzles)}}});
        press(form->show_totals_button);
        EXPECT_EQ(sim->count(zsim::K_MEM_READ), c.reads);
        EXPECT_EQ(int(log_lines().size()), c.reads);
        stop();
        sim->stop();
    }
}

TEST_F(Service, DisplayTestButtonsWriteTheirMode) {
    start_pump();
    struct Case {
        Fl_Round_Button* xMainForm::*button;
        int mode;
    } cases[] = {{&xMainForm::standard_mode_radio, 0}, {&xMainForm::performance_radio, 1},
                 {&xMainForm::test_radio, 2},          {&xMainForm::totals_radio, 3},
                 {&xMainForm::test_0_9_radio, 11}};
    for (const Case& c : cases) {
        begin();
        press(form->*c.button);
        EXPECT_EQ(log_lines(), std::vector<std::string>{"Display mode result=1"});
        EXPECT_EQ(sim_byte(2, 0x25), c.mode);
    }
}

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

TEST_F(Service, ImitatorTimeOutKeepsTheLightOff) {
    start_pump({{2, 0x24, {0x01}}});
    zsim::Fault f;
    f.no_reply = true;
    sim->set_fault(f);
    press(form->imitator_button);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Imit result=-6"});
    EXPECT_EQ(session().mode_byte, 0x01);
    EXPECT_FALSE(form->imitator_button->value());
}

TEST_F(Service, ImitatorRefusedByTheControllerIsNotReportedAsDone) {
    start_pump();
    sim->set_config_key(0, false);
    press(form->imitator_button);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Imit result=-3"});
    EXPECT_EQ(sim_byte(2, 0x24), 0x00);
    EXPECT_EQ(session().mode_byte, 0x00);
    EXPECT_FALSE(form->imitator_button->value());
}

// "Imitator" and the side "Clear" buttons pass the admin password gate.
TEST_F(Service, ProtectedServiceWritesAskForTheAdminPassword) {
    struct Case {
        const char* name;
        bool cancel;
    } cases[] = {{"given", false}, {"cancelled", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_pump({}, 4321);
        if (c.cancel) {
            answer_cancel();
            answer_cancel();
        } else {
            answer_text("4321");
        }
        press(form->imitator_button);
        press(form->clear_buttons[1]);
        EXPECT_EQ(asked(DLG_PASSWORD), c.cancel ? 2 : 1);
        EXPECT_EQ(sim_byte(2, 0x24), c.cancel ? 0x00 : 0x40);
        EXPECT_EQ(form->imitator_button->value(), c.cancel ? 0 : 1);
        const std::vector<uint8_t> counter = {uint8_t(c.cancel ? 1 : 0), 0};
        EXPECT_EQ(sim->read_memory(0, 0, side_block(1).address + 12, 2), counter);
        EXPECT_EQ(alerts(), c.cancel ? std::vector<std::string>{} : std::vector<std::string>{"Ok"});
        stop();
        sim->stop();
    }
}

TEST_F(Service, ClearResetsTheSidesWrongClearCounterAndShowsIt) {
    start_pump({{0, side_block(0).address + 12, {9, 0}}, {0, side_block(1).address + 12, {4, 0}}});
    select_tab(form->side_nozzle_tab);
    EXPECT_EQ(text_of(form->wrong_clear_count_fields[0]), "9");
    begin();
    press(form->clear_buttons[0]);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Ok"});
    EXPECT_EQ(text_of(form->wrong_clear_count_fields[0]), "0");
    EXPECT_EQ(text_of(form->wrong_clear_count_fields[1]), "4");

    sim->set_config_key(0, false);
    begin();
    press(form->clear_buttons[1]);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Operation failed"});
    EXPECT_EQ(text_of(form->wrong_clear_count_fields[1]), "4");
}

TEST_F(Service, ControllerClearAnsweredNoWritesNothing) {
    start_pump({{0, totals_block(0).address + 50, {7, 0, 0, 0}}});
    const int restarts = sim->restart_count(0);
    answer_button(0);  // "No"
    press(form->controller_clear_button);
    EXPECT_EQ(asked(DLG_CHOICE), 1);
    EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), 0);
    EXPECT_EQ(sim->restart_count(0), restarts);

    begin();
    answer_button(1);  // "Yes"
    press(form->controller_clear_button);
    EXPECT_EQ(log_lines()[0], "Controller clear result=1");
    EXPECT_EQ(sim->read_memory(0, 0, totals_block(0).address + 50, 1)[0], 0);
    EXPECT_EQ(sim->restart_count(0), restarts + 1);
}

TEST_F(Service, SipDiagShowsTheEntriesUpToTheFirstZeroByte) {
    start_pump();
    sim->with_controller(0, [](zsim::Controller& c) { c.sip_diag[3 * zsim::SIP_ENTRY_SIZE] = 0; });
    session().side_address = 2;
    press(form->sip_diag_button);
    EXPECT_EQ(text_of(form->sip_diag_field),
              "0 - meter 01 ok \n1 - meter 02 ok \n2 - meter 03 ok \n3 - ");
    ASSERT_EQ(traced("read area 2 at 0x000034").size(), 1u);
    EXPECT_NE(traced("read area 2 at 0x000034")[0].find("addr=2"), std::string::npos);

    zsim::Fault f;
    f.no_reply = true;
    sim->set_fault(f);
    press(form->sip_diag_button);
    EXPECT_EQ(text_of(form->sip_diag_field), "Read error");
}

TEST_F(Service, SipSetAddress) {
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
        start_pump();
        if (!c.meter_replies) sim->with_controller(0, [](zsim::Controller& k) { k.sip_address[0] = 0; });
        if (!c.line_answers) {
            zsim::Fault f;
            f.no_reply = true;
            sim->set_fault(f);
        }
        session().nozzle_out_mask[0] = c.mask_a;
        session().nozzle_out_mask[1] = c.mask_b;
        session().side_address = 1;
        begin();
        press(form->sip_set_address_button);
        EXPECT_EQ(alerts(), c.alerts);
        EXPECT_EQ(sim->count(zsim::K_MEM_READ) + sim->count(zsim::K_MEM_WRITE), c.requests);
        EXPECT_EQ(sim->with_controller(0, [](const zsim::Controller& k) { return k.sip_addresses_taken; }), c.taken);
        stop();
        sim->stop();
    }
}

}  // namespace
