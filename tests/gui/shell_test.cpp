// The application shell: configuration file, pump-address prompt, start-up
// with and without a port, the port button, F keys, the Display test radio
// group, tab changes and the log pane -- on the real main window.
#include "tests/gui/gui_fixture.h"  // first: X11 headers define names gtest uses

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/fl_ask.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include "ui/log_pane.h"
#include "ui/main_form.h"
#include "ui/port_field.h"
#include "core/config.h"
#include "workflow/session.h"
#include "port/port.h"
#include "simulator/simulator.h"

namespace {

// --- pump-address prompt ---------------------------------------------------------

struct AddressCase {
    const char* name;
    const char* answer;  // nullptr: cancelled
    int address;
};

class PumpPrompt : public GuiFixture, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(PumpPrompt, AnswerBecomesTheLow8BitsOfItsLeadingNumber) {
    const AddressCase& c = GetParam();
    start(c.answer);  // no configuration file: the open fails fast
    ASSERT_GE(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].kind, DLG_INPUT);
    EXPECT_EQ(dialogs()[0].text, "Enter pump address");
    EXPECT_EQ(session().connection_settings.pump_address, c.address);
    EXPECT_EQ(std::string(form->status_line->label()), "Pump address " + std::to_string(c.address));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PumpPrompt,
    ::testing::Values(AddressCase{"plain", "7", 7}, AddressCase{"wraps_300", "300", 44},
                      AddressCase{"text", "abc", 0}, AddressCase{"minus_one", "-1", 255},
                      AddressCase{"spaces_and_tail", "  12xyz", 12},
                      AddressCase{"huge", "99999999999999999999999999", 255},
                      AddressCase{"cancel", nullptr, 1}),
    [](const ::testing::TestParamInfo<AddressCase>& i) { return std::string(i.param.name); });

// --- start-up ----------------------------------------------------------------------

TEST_F(GuiFixture, StartUpWithAPortThatCannotBeOpenedAlertsAndKeepsTheDefaults) {
    write_config("COM7 1200 8 E 2 19200");
    start("3");
    ASSERT_EQ(dialogs().size(), 2u);
    EXPECT_EQ(dialogs()[1].kind, DLG_ALERT);
    EXPECT_EQ(dialogs()[1].text, "Cannot open serial port\nCOM7: there is no such device");
    EXPECT_EQ(session().port(), 0);
    EXPECT_EQ(session().zove_device.port, 0);
    // The port field shows the port that failed, to be corrected there.
    EXPECT_EQ(text_of(form->port_list), "COM7");
    EXPECT_EQ(text_of(form->baud_field), "4800");
    EXPECT_EQ(text_of(form->max_baud_field), "38400");
    EXPECT_STREQ(form->open_port_button->label(), "Open port");
    EXPECT_TRUE(form->port_list->active());
    EXPECT_TRUE(form->baud_field->active());
    EXPECT_TRUE(form->command_group->active());
    EXPECT_FALSE(form->main_settings_tab->active());
    EXPECT_FALSE(form->extra_settings_tab->active());
    EXPECT_FALSE(form->side_nozzle_tab->active());
    EXPECT_EQ(log_text(), "");  // no identification was tried
    EXPECT_TRUE(form->visible());
    EXPECT_STREQ(form->label(), "Vantorix v3 Oct  9 2024");
    EXPECT_EQ(form->x(), 273);
    EXPECT_EQ(form->y(), 197);
    EXPECT_EQ(form->w(), 996);
    EXPECT_EQ(form->h(), 615);
}

// The configured line settings reach the device: a pty of our own stands for
// the serial port (COM7 of the usual example), and its terminal settings show
// what the port layer set.
TEST_F(GuiFixture, StartUpOpensTheConfiguredPortWithItsLineSettings) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    write_config(std::string(name) + " 1200 8 E 2 19200");
    start("1");
    EXPECT_NE(session().port(), 0);
    EXPECT_EQ(session().zove_device.port, session().port());
    termios t = {};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    // The rate and the stop bits show; the pty driver itself forces 8 data
    // bits without parity, so those two cannot be observed here.
    EXPECT_EQ(cfgetospeed(&t), speed_t(B1200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // The field shows the number, the list keeps entry 0; the port field
    // shows the name, though the enumeration does not list it.
    EXPECT_EQ(text_of(form->baud_field), "1200");
    EXPECT_EQ(form->baud_field->menubutton()->value(), 0);
    EXPECT_EQ(text_of(form->max_baud_field), "19200");
    EXPECT_EQ(text_of(form->port_list), name);
    EXPECT_STREQ(form->open_port_button->label(), "Close Port");
    EXPECT_FALSE(form->port_list->active());
    EXPECT_FALSE(form->baud_field->active());
    // The identification was sent on the line (nobody answers it here).
    char buf[64];
    pollfd p{master, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0);
    EXPECT_GT(read(master, buf, sizeof buf), 0);
    stop();
    close(master);
    close(slave);
}

TEST_F(GuiFixture, StartUpSelectsTheListedBaudEntry) {
    start_with_port("STUB");
    // 4800 is entry 0; the file's other rates select their entries.
    EXPECT_EQ(text_of(form->baud_field), "4800");
    stop();
    write_config("STUB 19200 8 N 1 9600");
    start("1");
    EXPECT_EQ(text_of(form->baud_field), "19200");
    EXPECT_EQ(form->baud_field->menubutton()->value(), 2);
    EXPECT_EQ(text_of(form->max_baud_field), "9600");
}

TEST_F(GuiFixture, StartUpWithTheSimulatorIdentifiesAndReadsTheSettings) {
    zsim::Simulator sim;
    std::string pty;
    ASSERT_EQ(sim.start_pty(&pty), 0);
    start_with_port(pty, "1");
    EXPECT_GE(sim.count(zsim::K_IDENTIFY), 1);
    EXPECT_GE(sim.count(zsim::K_MEM_READ), 1);
    EXPECT_TRUE(form->main_settings_tab->active());
    stop();
    sim.stop();
}

// --- port button ---------------------------------------------------------------------

class PortButton : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // A device map of our own: "STUB" opens (the null port), "ttyUSB7"
        // has no device behind it.
        for (const char* n : {"STUB", "ttyUSB7"})
            std::filesystem::create_directories(dir + "/sys/" + n + "/device");
        sysfs = dir + "/sys";
        PortSetSysfsRoot(sysfs.c_str());
    }
    void TearDown() override {
        GuiFixture::TearDown();
        PortSetSysfsRoot(nullptr);
    }
    // A port chosen from the list, as the list's callback puts it in the field.
    void choose(const char* name) {
        form->port_list->rescan();
        const int i = form->port_list->find(name);
        ASSERT_GE(i, 0) << name;
        form->port_list->menubutton()->value(i);
        form->port_list->value(form->port_list->menubutton()->text(i));
    }
    void expect_closed(const char* label) {
        EXPECT_EQ(session().port(), 0);
        EXPECT_STREQ(form->open_port_button->label(), label);
        EXPECT_TRUE(form->port_list->active());
        EXPECT_TRUE(form->baud_field->active());
    }
    std::string sysfs;
};

TEST_F(PortButton, OpenSavesTheChoiceAndCloseDeactivatesTheCommands) {
    write_config("nowhere 4800 7 E 2 19200");  // data bits, parity, stop bits stay
    start("1");
    // Opened, the list holds the two devices of the map and the configured
    // port the map lacks.
    form->port_list->rescan();
    ASSERT_EQ(form->port_list->menubutton()->size() - 1, 3);
    EXPECT_EQ(form->port_list->find("nowhere"), 2);
    dlg_clear_shown();

    // No port in the field: the same alert as a failed open, with the
    // reason; nothing changes.
    set_text(form->port_list, " ");
    press(form->open_port_button);
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].text, "Cannot open serial port\nNo port was chosen.");
    expect_closed("Open port");
    EXPECT_EQ(read_file(CONFIG_FILE_NAME), "nowhere 4800 7 E 2 19200");

    // A listed port that cannot be opened: alert naming it, nothing saved.
    choose("ttyUSB7");
    press(form->open_port_button);
    ASSERT_EQ(dialogs().size(), 2u);
    EXPECT_EQ(dialogs()[1].text, "Cannot open serial port\nttyUSB7: there is no such device");
    expect_closed("Open port");
    EXPECT_STREQ(session().connection_settings.port_name, "nowhere");
    EXPECT_EQ(read_file(CONFIG_FILE_NAME), "nowhere 4800 7 E 2 19200");

    // Open.
    choose("STUB");
    set_text(form->baud_field, "9600");
    set_text(form->max_baud_field, "57600");
    press(form->open_port_button);
    EXPECT_EQ(dialogs().size(), 2u);
    EXPECT_NE(session().port(), 0);
    EXPECT_EQ(session().zove_device.port, session().port());
    EXPECT_STREQ(form->open_port_button->label(), "Close Port");
    EXPECT_FALSE(form->port_list->active());
    EXPECT_FALSE(form->baud_field->active());
    EXPECT_TRUE(form->command_group->active());
    EXPECT_EQ(read_file(CONFIG_FILE_NAME), "STUB 9600 7 E 2 57600");
    EXPECT_TRUE(log_text().empty());  // opening does not identify

    // Close.
    form->enable_settings_tabs(1);
    press(form->open_port_button);
    expect_closed("Open Port");
    EXPECT_EQ(session().zove_device.port, 0);
    EXPECT_FALSE(form->command_group->active());
    EXPECT_FALSE(form->max_baud_field->active_r());
    EXPECT_FALSE(form->get_identifier_button->active_r());
    EXPECT_FALSE(form->main_settings_tab->active());
    EXPECT_TRUE(form->log_pane->active_r());
    EXPECT_TRUE(form->open_port_button->active_r());

    // A baud text that is not a number is stored and saved as 0.
    set_text(form->baud_field, "fast");
    press(form->open_port_button);
    EXPECT_EQ(read_file(CONFIG_FILE_NAME), "STUB 0 7 E 2 57600");
    EXPECT_TRUE(form->command_group->active());
}

// --- F keys --------------------------------------------------------------------------

class FunctionKeys : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        sim = std::make_unique<zsim::Simulator>();
        ASSERT_EQ(sim->start_pty(&pty), 0);
        start_with_port(pty, "1");
        select_tab(form->load_tab);
        sim->reset_counters();
        sim->clear_trace();
    }
    void TearDown() override {
        GuiFixture::TearDown();
        sim->stop();
    }
    bool identified(int address) const {
        for (const std::string& line : sim->trace())
            if (line.find("identify addr=" + std::to_string(address)) != std::string::npos) return true;
        return false;
    }
    std::unique_ptr<zsim::Simulator> sim;
    std::string pty;
};

TEST_F(FunctionKeys, F5SelectsAddress5ShowsMainAndIdentifies) {
    send_key(XK_F5);
    EXPECT_STREQ(form->status_line->label(), "Pump address 5");
    EXPECT_EQ(session().connection_settings.pump_address, 5);
    EXPECT_EQ(form->tab_bar->value(), form->main_tab);
    EXPECT_TRUE(sim->wait_count(zsim::K_IDENTIFY, 1, 5000));
    EXPECT_TRUE(identified(5));
}

TEST_F(FunctionKeys, AltF5AndLoneModifiersDoNothing) {
    send_key(XK_F5, Mod1Mask);
    send_key(XK_Alt_L);
    send_key(XK_Control_L);
    send_key(XK_a);
    EXPECT_STREQ(form->status_line->label(), "Pump address 1");
    EXPECT_EQ(form->tab_bar->value(), form->load_tab);
    EXPECT_EQ(sim->count(zsim::K_IDENTIFY), 0);
}

// One handler, however many windows this process has built: one key, one
// identification.
TEST_F(FunctionKeys, OneKeyIdentifiesOnce) {
    send_key(XK_F3);
    EXPECT_TRUE(sim->wait_count(zsim::K_IDENTIFY, 1, 5000));
    settle();
    EXPECT_EQ(sim->count(zsim::K_IDENTIFY), 1);
}

// While an operation runs (some let the toolkit handle events), a key must
// not start a second exchange on the one controller object.
TEST_F(FunctionKeys, KeysAreIgnoredWhileAnOperationRuns) {
    {
        OperationScope running(session());
        send_key(XK_F5);
    }
    EXPECT_STREQ(form->status_line->label(), "Pump address 1");
    EXPECT_EQ(sim->count(zsim::K_IDENTIFY), 0);
    send_key(XK_F5);
    EXPECT_STREQ(form->status_line->label(), "Pump address 5");
}

TEST_F(FunctionKeys, F12IsTheLastKey) {
    send_key(XK_F12);
    EXPECT_STREQ(form->status_line->label(), "Pump address 12");
    EXPECT_TRUE(sim->wait_count(zsim::K_IDENTIFY, 1, 5000));
    EXPECT_TRUE(identified(12));
}

// --- radio buttons, tab changes ---------------------------------------------------------

TEST_F(GuiFixture, DisplayTestRadioButtonsExcludeEachOther) {
    start("1");
    Fl_Round_Button* radios[] = {form->standard_mode_radio, form->totals_radio, form->performance_radio,
                                 form->test_radio, form->test_0_9_radio};
    for (Fl_Round_Button* chosen : radios) {
        click(chosen);
        for (Fl_Round_Button* r : radios) EXPECT_EQ(r->value(), r == chosen ? 1 : 0) << chosen->label();
    }
    select_tab(form->load_tab);
    click(form->side_b_radio);
    EXPECT_EQ(form->side_b_radio->value(), 1);
    click(form->side_a_radio);
    EXPECT_EQ(form->side_a_radio->value(), 1);
    EXPECT_EQ(form->side_b_radio->value(), 0);
}

TEST_F(GuiFixture, TabChangeWithoutAPortDoesNothing) {
    start("1");
    select_tab(form->load_tab);
    EXPECT_EQ(text_of(form->counters_field), "Text");
    select_tab(form->extra_settings_tab);
    EXPECT_EQ(text_of(form->volume_multiplier_field), "Text");
    EXPECT_EQ(dialogs().size(), 2u);  // the prompt and the failed open only
}

TEST_F(GuiFixture, TabChangeWithAPortReadsTheExtraSettings) {
    zsim::Simulator sim;
    std::string pty;
    ASSERT_EQ(sim.start_pty(&pty), 0);
    start_with_port(pty, "1");
    const int reads = sim.count(zsim::K_MEM_READ);
    select_tab(form->main_settings_tab);  // nothing to read for this tab
    EXPECT_EQ(sim.count(zsim::K_MEM_READ), reads);
    select_tab(form->extra_settings_tab);
    EXPECT_GT(sim.count(zsim::K_MEM_READ), reads);
    EXPECT_NE(text_of(form->volume_multiplier_field), "Text");
    stop();
    sim.stop();
}

TEST_F(GuiFixture, ChoosingAPortOrBaudEntryRunsNothing) {
    start("1");
    dlg_clear_shown();
    form->baud_field->menubutton()->value(3);
    form->baud_field->menubutton()->do_callback();
    form->port_list->do_callback();
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(session().port(), 0);
}

TEST_F(GuiFixture, DialogButtonsAreTranslatedAndTheFileChooserIsFltksOwn) {
    Fl::option(Fl::OPTION_FNFC_USES_GTK, true);
    start("1");
    EXPECT_STREQ(fl_close, "Close");
    EXPECT_STREQ(fl_ok, "OK");
    EXPECT_STREQ(fl_cancel, "Cancel");
    EXPECT_STREQ(fl_yes, "Yes");
    EXPECT_STREQ(fl_no, "No");
    EXPECT_FALSE(Fl::option(Fl::OPTION_FNFC_USES_GTK));
    // Scripted, the chooser records its title and returns the queued path.
    answer_text("/tmp/image.json");
    EXPECT_STREQ(dlg_file_chooser("Save image", "*.json", 1, nullptr), "/tmp/image.json");
    EXPECT_EQ(dialogs().back().kind, DLG_FILE_CHOOSER);
    EXPECT_EQ(dialogs().back().text, "Save image");
}

// --- log pane ---------------------------------------------------------------------------

TEST_F(GuiFixture, LogLineAppendsANewlineAndKeepsTheNewestLineInView) {
    start("1");
    form->log_buffer->text("");
    form->log_line("first");
    form->log_line("ends in newline\n");
    EXPECT_EQ(log_text(), "first\nends in newline\n\n");
    for (int i = 0; i < 200; ++i) form->log_line(("line " + std::to_string(i)).c_str());
    form->log_line("newest");
    settle();
    const std::string text = log_text();
    const int last = int(text.rfind("newest"));
    int x = 0, y = 0;
    EXPECT_TRUE(form->log_pane->position_to_xy(last, &x, &y)) << "newest line not in view";
    EXPECT_FALSE(form->log_pane->position_to_xy(0, &x, &y)) << "view did not scroll";
}

// The copy on standard output is flushed per line: a pipe sees the line at
// once, without the program flushing or ending.
TEST_F(GuiFixture, LogLineCopyReachesAPipeAtOnce) {
    start("1");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[1], 1), 1);
    form->log_line("to the pipe");
    char buf[64] = {};
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, 5000);
    const ssize_t n = ready > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
    dup2(saved, 1);
    close(saved);
    close(fds[0]);
    close(fds[1]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "to the pipe\n");
}

}  // namespace
