// What the window adds to the guards against a slip: Escape does not end the
// program and its close control asks first, with "No" the default, and is
// refused during a filling or a download; the questions that change a
// controller through the dialog seam and the real question window, whose
// Return key says "No"; the log pane's context menu and the times of a saved
// log; the port field's list scanned when it opens. The workflows behind
// them are tests/workflow/safety_test.cpp.
#include "tests/gui/gui_fixture.h"  // first: X11 headers define names gtest uses

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Text_Buffer.H>

#include "port/port.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"
#include "ui/factory_set.h"
#include "ui/log_pane.h"
#include "ui/port_field.h"

namespace {

using namespace testsupport;

class Guards : public PumpWindowTest {
public:  // the actions run from timeouts work through these
    using GuiFixture::click;
    using GuiFixture::send_close;
    using GuiFixture::send_key;
    using GuiFixture::show_window;
    using GuiFixture::target;

    static std::vector<std::string> alerts() { return dialog_texts(DLG_ALERT); }
    static std::vector<std::string> questions() { return dialog_texts(DLG_CHOICE); }
    // Runs action from a timeout while the code under test waits in a loop
    // of its own (a modal window, a popup menu, a download's passes), once
    // ready() holds.
    struct Later {
        Guards* test;
        std::function<bool()> ready;
        std::function<void(Guards&)> action;
        bool done = false;
    };
    static void later_cb(void* p) {
        Later* l = static_cast<Later*>(p);
        if (l->done) return;
        if (l->ready && !l->ready()) {
            Fl::repeat_timeout(0.005, later_cb, p);
            return;
        }
        l->done = true;
        l->action(*l->test);
    }
    void schedule(Later* l, double seconds = 0.2) { Fl::add_timeout(seconds, later_cb, l); }
};

// --- quitting -----------------------------------------------------------------------

TEST_F(Guards, EscapeDoesNothingAndTheCloseControlAsksWithNoTheDefault) {
    start_with_port("STUB");
    dlg_clear_shown();
    send_key(XK_Escape);
    EXPECT_TRUE(dialogs().empty());
    EXPECT_TRUE(form->shown());

    send_close();  // no answer given: the default
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].kind, DLG_CHOICE);
    EXPECT_EQ(dialogs()[0].text, "Quit the program?");
    EXPECT_EQ(dialogs()[0].default_button, 0);
    EXPECT_EQ(dialogs()[0].buttons, (std::vector<std::string>{"No", "Yes"}));
    EXPECT_TRUE(form->shown());

    form->open_factory_dialog();
    answer_button(1);
    send_close();
    EXPECT_FALSE(form->shown());
    EXPECT_FALSE(form->factory_window->shown()) << "the program ends with its last window";
}

TEST_F(Guards, AFillingKeepsTheProgramOpenUntilItEnds) {
    start_sim(one_pump(typed_pump(0x24)));
    start_with_port(pty);
    select_tab(form->load_tab);
    set_text(form->volume_field, "100.00");
    press(form->load_volume_button);
    dlg_clear_shown();
    send_close();
    EXPECT_EQ(alerts(), std::vector<std::string>{
                            "A filling runs at address 1, nozzle 1: finish it on the \"Load\" tab, then quit."});
    EXPECT_TRUE(questions().empty());
    EXPECT_TRUE(form->shown());

    press(form->finish_button);
    dlg_clear_shown();
    send_close();
    EXPECT_EQ(questions(), std::vector<std::string>{"Quit the program?"});
    EXPECT_TRUE(form->shown()) << "answered with the default";
}

TEST_F(Guards, ADownloadKeepsTheProgramOpen) {
    zsim::Scenario sc = one_pump(typed_pump(0x24));
    sc.baud_emulation = 38400;  // a block takes some milliseconds
    start_sim(sc);
    write_config(config_line(pty, 38400, 8, 'N', 1, 38400));
    start("1");
    const std::string path = write_file(dir + "/trk_k77_v5_test.bin", pattern(20 * 272));
    Later close_now{this, [this] { return session().firmware_download_running; },
                    [](Guards& t) { t.send_close(); }};
    schedule(&close_now, 0.0);
    dlg_clear_shown();
    answer_text(path.c_str());
    answer_button(1);  // "Start updating?"
    press(form->firmware_update_button);
    Fl::remove_timeout(later_cb, &close_now);
    ASSERT_TRUE(close_now.done);
    EXPECT_EQ(alerts(), std::vector<std::string>{
                            "A firmware download is under way. Quitting now would leave the device in its boot "
                            "loader: wait until the download ends."});
    EXPECT_EQ(questions(), std::vector<std::string>{"Start updating?\nPump address 1"});
    EXPECT_TRUE(form->shown());
    EXPECT_NE(log_text().find("Finished. Returning to a normal mode\nOK"), std::string::npos) << log_text();
}

// --- questions ------------------------------------------------------------------------

TEST_F(Guards, ControllerClearAsksAboutThePumpWithNoTheDefault) {
    start_sim();
    start_with_port(pty);
    const int writes = sim->count(zsim::K_MEM_WRITE);
    dlg_clear_shown();
    press(form->controller_clear_button);
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].text, "This will set all pump totals to 0\nPump address 1");
    EXPECT_EQ(dialogs()[0].default_button, 0);
    EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), writes);
}

// The question window itself: Return and Escape answer "No", only "Yes"
// says yes.
TEST_F(Guards, TheQuestionWindowsReturnKeySaysNo) {
    start_with_port("STUB");
    dlg_set_scripted(false);
    struct Case {
        const char* name;
        std::function<void(Guards&)> act;
        bool yes;
    } cases[] = {
        {"Return", [](Guards& t) { t.send_key(XK_Return); }, false},
        {"Escape", [](Guards& t) { t.send_key(XK_Escape); }, false},
        {"close control", [](Guards& t) { t.send_close(); }, false},
        {"Space on the focused button", [](Guards& t) { t.send_key(XK_space); }, false},
        {"Yes clicked",
         [](Guards& t) {
             Fl_Group* w = t.target;
             for (int i = 0; i < w->children(); ++i)
                 if (w->child(i)->label() && std::string(w->child(i)->label()) == "Yes") t.click(w->child(i));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Later answer{this, [] { return Fl::modal() && Fl::modal()->shown(); },
                     [&c](Guards& t) {
                         t.target = Fl::modal();
                         t.show_window(t.target);
                         c.act(t);
                     }};
        schedule(&answer);
        EXPECT_EQ(dlg_ask("Start writing?\nPump address 1"), c.yes);
        Fl::remove_timeout(later_cb, &answer);
        EXPECT_TRUE(answer.done);
        target = nullptr;
    }
    dlg_set_scripted(true);
}

// --- the log pane ------------------------------------------------------------------

TEST_F(Guards, TheLogPaneSavesItsLinesWithTheirTimes) {
    start_with_port("STUB");
    form->log_buffer->text("");
    form->log_line("first");
    form->log_line("second");
    EXPECT_EQ(log_text(), "first\nsecond\n") << "the pane shows the lines as they are";
    const std::regex stamped("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  (.*)");

    // Right button, the first entry ("Save log.."), the file chosen.
    const std::string path = dir + "/visit.log";
    answer_text(path.c_str());
    dlg_clear_shown();
    Later choose{this, [] { return Fl::grab() != nullptr; },
                 [](Guards& t) {
                     t.target = Fl::grab();
                     t.send_key(XK_Down);
                     t.send_key(XK_Return);
                 }};
    schedule(&choose);
    Fl_Widget* pane = form->log_pane;
    target = nullptr;
    click_at(pane->x() + 20, pane->y() + 20, 3);
    Fl::remove_timeout(later_cb, &choose);
    target = nullptr;
    ASSERT_TRUE(choose.done);
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].kind, DLG_FILE_CHOOSER);
    EXPECT_EQ(dialogs()[0].text, "Save log");
    std::ifstream saved(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(saved, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, stamped)) << lines[0];
    EXPECT_EQ(m[1], "first");
    ASSERT_TRUE(std::regex_match(lines[1], m, stamped)) << lines[1];
    EXPECT_EQ(m[1], "second");

    // "Clear" empties the pane; what comes next is stamped anew.
    form->log_pane->run_menu_entry(LogPane::MENU_CLEAR);
    EXPECT_EQ(log_text(), "");
    form->log_line("third");
    const std::string text = form->log_pane->text_with_times();
    const std::string line = text.substr(0, text.find('\n'));
    EXPECT_EQ(text, line + "\n");
    ASSERT_TRUE(std::regex_match(line, m, stamped)) << text;
    EXPECT_EQ(m[1], "third");
}

// --- the port field -------------------------------------------------------------------

TEST_F(Guards, ThePortListIsScannedWhenItOpens) {
    const std::string sys = dir + "/sys";
    std::filesystem::create_directories(sys + "/ttyUSB0/device");
    PortSetSysfsRoot(sys.c_str());
    start_with_port("nowhere");  // no port open: the field takes the user's choice
    ASSERT_TRUE(form->port_list->active());
    form->port_list->rescan();
    EXPECT_LT(form->port_list->find("ttyUSB3"), 0);
    // An adapter plugged in after the start.
    std::filesystem::create_directories(sys + "/ttyUSB3/device");
    Later close_menu{this, [] { return Fl::grab() != nullptr; },
                     [](Guards& t) {
                         t.target = Fl::grab();
                         t.send_key(XK_Escape);
                     }};
    schedule(&close_menu);
    click(form->port_list->menubutton());
    Fl::remove_timeout(later_cb, &close_menu);
    target = nullptr;
    PortSetSysfsRoot(nullptr);
    EXPECT_TRUE(close_menu.done);
    EXPECT_GE(form->port_list->find("ttyUSB3"), 0);
    EXPECT_GE(form->port_list->find("nowhere"), 0) << "the configured port, which the map lacks";
}

}  // namespace
