// What the line tells the user, end to end against the simulator: a
// converter that echoes is said once and changes nothing else; a device that
// goes away (the far end of the pty closed) is said once, the port is shown
// closed, and the port button opens it again under its stable name once the
// device is back.
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>

#include "workflow/session.h"
#include "port/port.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"
#include "ui/log_pane.h"
#include "ui/port_field.h"

namespace {

const char* const ECHO_TEXT = "The converter echoes what the tool sends: the echo is skipped";
const char* const LOST_TEXT =
    "The port is lost (adapter unplugged or converter switched off) and was closed. "
    "Open it again when the device is back.";

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class LineWatch : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        by_id = dir + "/by-id";
        ASSERT_EQ(mkdir(by_id.c_str(), 0755), 0);
        link = by_id + "/usb-Vantorix_Test_Adapter_0001-if00-port0";
        PortSetByIdDir(by_id.c_str());
    }
    void TearDown() override {
        GuiFixture::TearDown();
        if (sim) sim->stop();
        PortSetByIdDir(nullptr);
    }
    // The device (re)appears behind the stable name.
    void plug(const zsim::Fault& fault = zsim::Fault()) {
        sim = std::make_unique<zsim::Simulator>();
        sim->set_fault(fault);
        std::string pty;
        ASSERT_EQ(sim->start_pty(&pty, link.c_str()), 0);
    }
    void unplug() { sim->stop(); }
    std::unique_ptr<zsim::Simulator> sim;
    std::string by_id, link;
};

}  // namespace

TEST_F(LineWatch, EchoingConverterIsSaidOnceAndChangesNothingElse) {
    zsim::Fault echo;
    echo.echo = true;
    plug(echo);
    start_with_port(link);
    EXPECT_TRUE(form->main_settings_tab->active()) << "identified and read through the echo";
    EXPECT_EQ(occurrences(log_text(), ECHO_TEXT), 1);
    press(form->get_identifier_button);  // the identification starts a new log
    EXPECT_TRUE(form->main_settings_tab->active());
    EXPECT_EQ(occurrences(log_text(), ECHO_TEXT), 0) << "said once per open port";
}

TEST_F(LineWatch, DeviceGoneWhileIdleClosesThePortAndItOpensAgain) {
    plug();
    start_with_port(link);
    ASSERT_STREQ(form->open_port_button->label(), "Close Port");
    unplug();
    ASSERT_TRUE(wait_until([&] { return session().port() == 0; }, 5.0)) << "noticed while idle";
    EXPECT_EQ(occurrences(log_text(), LOST_TEXT), 1);
    EXPECT_STREQ(form->open_port_button->label(), "Open Port");
    EXPECT_FALSE(form->command_group->active());
    EXPECT_TRUE(form->port_list->active());

    plug();  // back, as another pty behind the same stable name
    press(form->open_port_button);
    ASSERT_NE(session().port(), 0u);
    EXPECT_STREQ(form->open_port_button->label(), "Close Port");
    press(form->get_identifier_button);
    EXPECT_TRUE(form->main_settings_tab->active());
    EXPECT_EQ(occurrences(log_text(), LOST_TEXT), 0) << "the log starts afresh with the identification";
}

TEST_F(LineWatch, DeviceGoneDuringAnOperationEndsItThenClosesThePort) {
    plug();
    start_with_port(link);
    zsim::Fault silent;
    silent.no_reply = true;
    sim->set_fault(silent);
    std::thread puller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        unplug();
    });
    const auto t0 = std::chrono::steady_clock::now();
    press(form->get_identifier_button);
    puller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(session().port(), 0u);
    EXPECT_EQ(occurrences(log_text(), LOST_TEXT), 1);
    EXPECT_STREQ(form->open_port_button->label(), "Open Port");
}
