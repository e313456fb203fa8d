// The one connection without a window: the port button's open with its
// line settings and the configuration file it saves, a failed open with its
// reason, the close, and what the line tells (an echo said once, a device
// gone closes the port).
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.h"
#include "port/port.h"
#include "simulator/simulator.h"
#include "tests/protocol/sim_link.h"
#include "tests/support/helpers.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/connection.h"
#include "workflow/identify.h"
#include "workflow/port_names.h"

namespace {

// Each test gets a Session, a ScriptedUser that records changes and log lines, and that user's
// callbacks. cb is built from user, so user must stay declared before it. The working directory is
// a temporary one per test, and the configuration file lands there.
class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        start_clock_and_ports();
        ASSERT_TRUE(cwd_.ok);  // where the configuration file goes
    }
    void TearDown() override {
        if (s.port()) PortClose(s.port());
    }
    // Reads the saved configuration from the temporary working directory, giving "<missing>" when
    // the file cannot be read.
    std::string config() const {
        std::ifstream f(cwd_.file(CONFIG_FILE_NAME));
        std::stringstream ss;
        ss << f.rdbuf();
        return f ? ss.str() : "<missing>";
    }
    Session s;
    ScriptedUser user;
    Callbacks cb = user.callbacks();

private:
    testsupport::TempCwd cwd_;
};

TEST_F(Connection, AnOpenTakesTheNameAndRatesAndSavesThemAFailedOneSaysWhy) {
    // These line settings are set before the open so the saved file shows where each part comes
    // from. Data bits, parity and stop bits come from the session, while the name and both rates
    // come from the call.
    s.connection_settings.data_bits = 7;
    s.connection_settings.parity = 'E';
    s.connection_settings.stop_bits = 2;
    int os_error = -1;
    // A missing device fails as PORT_ERR_OS, and the system's errno comes back through os_error.
    EXPECT_EQ(workflow::open_port(s, cb, "/dev/does-not-exist", 9600, 57600, &os_error), PORT_ERR_OS);
    EXPECT_EQ(os_error, ENOENT) << "the system's reason is kept apart";
    EXPECT_EQ(std::string(PortResultText(PORT_ERR_OS, os_error)), strerror(ENOENT));
    // A client name with a host name instead of a dotted address fails as PORT_ERR_NAME, and no
    // port is held afterwards.
    EXPECT_EQ(workflow::open_port(s, cb, "TCPC_localhost:80", 9600, 57600, &os_error), PORT_ERR_NAME);
    EXPECT_EQ(s.port(), 0);
    EXPECT_EQ(config(), "<missing>") << "nothing is saved for a port that did not open";

    // The STUB name opens without a device. The saved line reads: name, first rate, data bits,
    // parity, stop bits, second rate.
    ASSERT_EQ(workflow::open_port(s, cb, "STUB", 9600, 57600, &os_error), PORT_OK);
    EXPECT_NE(s.port(), 0);
    EXPECT_EQ(config(), "STUB 9600 7 E 2 57600");
    EXPECT_EQ(user.changes, std::vector<SessionChange>{CHANGE_PORT});

    // main_valid is set by hand so that the close can be seen clearing it.
    s.main_valid = true;
    workflow::close_port(s, cb);
    EXPECT_EQ(s.port(), 0);
    EXPECT_FALSE(s.main_valid) << "whatever is opened next may be another controller";
    EXPECT_EQ(user.changes.back(), CHANGE_PORT);
}

TEST_F(Connection, AnEchoIsSaidOnceAndADeviceGoneClosesThePort) {
    zsim::Simulator sim;
    zsim::Fault echo;
    echo.echo = true;
    sim.set_fault(echo);
    std::string pty;
    ASSERT_EQ(sim.start_pty(&pty), 0);
    // open_configured_port opens whatever name the connection settings hold, here the simulator's
    // pty.
    snprintf(s.connection_settings.port_name, sizeof s.connection_settings.port_name, "%s", pty.c_str());
    int os_error = 0;
    ASSERT_EQ(workflow::open_configured_port(s, &os_error), PORT_OK);
    ASSERT_TRUE(workflow::identify_and_read(s, cb, 1)) << "identified and read through the echo";
    // The log is cleared so that it holds only what watch_line reports from here on.
    user.clear();
    EXPECT_TRUE(workflow::watch_line(s, cb).echo);
    EXPECT_FALSE(workflow::watch_line(s, cb).echo) << "said once per open port";
    EXPECT_EQ(user.log, std::vector<std::string>{"The converter echoes what the tool sends: the echo is skipped"});

    sim.stop();  // the far end goes away
    workflow::LineNews news;
    // After the simulator stops, watch_line is polled every 10 ms, up to 200 times (about 2
    // seconds), until it reports the line lost.
    for (int i = 0; i < 200 && !news.lost; ++i) {
        news = workflow::watch_line(s, cb);
        if (!news.lost) usleep(10000);
    }
    EXPECT_TRUE(news.lost);
    EXPECT_EQ(s.port(), 0);
    EXPECT_EQ(user.log.back(),
              "The port is lost (adapter unplugged or converter switched off) and was closed. "
              "Open it again when the device is back.");
}

TEST_F(Connection, EveryConverterThatConnectsToATcpServerPortIsLogged) {
    int os_error = 0;
    // TCPS_0 listens on a port the system picks. PortTcpLocalPort reports which one, and the
    // simulator connects to it as the converter.
    ASSERT_EQ(workflow::open_port(s, cb, "TCPS_0", 9600, 57600, &os_error), PORT_OK);
    const uint16_t port = PortTcpLocalPort(s.port());
    zsim::Simulator sim;
    ASSERT_EQ(sim.start_tcp_connect("127.0.0.1", port), 0);
    user.clear();
    workflow::LineNews news;
    // Polls up to 500 times at 10 ms intervals (about 5 seconds) until a client is reported.
    for (int i = 0; i < 500 && news.clients == 0; ++i) {
        news = workflow::watch_line(s, cb);
        if (news.clients == 0) usleep(10000);
    }
    ASSERT_EQ(news.clients, 1);
    ASSERT_EQ(user.log.size(), 1u);
    // The client's own port changes from run to run, so only the prefix and the last 10
    // characters, " connected", are checked.
    EXPECT_EQ(user.log[0].rfind("Client 127.0.0.1:", 0), 0u) << user.log[0];
    EXPECT_EQ(user.log[0].substr(user.log[0].size() - 10), " connected") << user.log[0];
    EXPECT_EQ(workflow::watch_line(s, cb).clients, 0) << "each client once";
    ASSERT_TRUE(workflow::identify_and_read(s, cb, 1)) << "and the converter is the line";
    sim.stop();
}

}  // namespace

namespace {

// What a failed open says: the port and the reason, and for a serial device
// the user may not open, how to get the right.
TEST(PortOpenFailure, NamesThePortTheReasonAndTheWayToTheRight) {
    // The expected permission hint carries the login name of the user running the test, or "$USER"
    // when that name cannot be looked up.
    const passwd* pw = getpwuid(getuid());
    const std::string user = pw ? pw->pw_name : "$USER";
    struct Case {
        const char* name;
        int result, os_error;
        std::string want;
    } cases[] = {
        {"ttyUSB9", PORT_ERR_OS, EACCES,
         "Cannot open serial port\nttyUSB9: permission denied\nYour user may not use /dev/ttyUSB9. Add it to the "
         "group dialout (sudo adduser " + user + " dialout), then log out and in again."},
        {"/dev/serial/by-id/usb-FTDI-if00", PORT_ERR_OS, EPERM,
         "Cannot open serial port\n/dev/serial/by-id/usb-FTDI-if00: permission denied\nYour user may not use "
         "/dev/serial/by-id/usb-FTDI-if00. Add it to the group dialout (sudo adduser " + user +
             " dialout), then log out and in again."},
        {"TCPS_80", PORT_ERR_OS, EACCES, "Cannot open serial port\nTCPS_80: permission denied"},
        {"ttyUSB0", PORT_ERR_OS, EBUSY, "Cannot open serial port\nttyUSB0: the device is in use by another program"},
        {"ttyUSB0", PORT_ERR_OS, ENOENT, "Cannot open serial port\nttyUSB0: there is no such device"},
        {"TCPS_5000", PORT_ERR_OS, EADDRINUSE,
         "Cannot open serial port\nTCPS_5000: the TCP port is in use by another program"},
        {"TCPC_pump:80", PORT_ERR_NAME, 0,
         "Cannot open serial port\nTCPC_pump:80: not a port name: a serial device, TCPS_<port> or "
         "TCPC_<a.b.c.d>:<port>"},
        {"ttyS0", PORT_ERR_OS, EIO, std::string("Cannot open serial port\nttyS0: ") + strerror(EIO)},
        {"", PORT_ERR_NAME, 0, "Cannot open serial port\nNo port was chosen."},
    };
    // In these cases, a serial device refused with EACCES or EPERM gets the dialout hint, and a
    // bare name like ttyUSB9 appears under /dev in it. TCPS_80 with EACCES gets no hint. EIO,
    // having no wording of its own, falls back to strerror. An empty name says no port was chosen.
    for (const Case& c : cases) EXPECT_EQ(workflow::port_open_failure_text(c.name, c.result, c.os_error), c.want);
}

// The list offers the devices there are and the configured port the
// enumeration does not list.
TEST(PortChoices, TheDevicesThereAreAndTheConfiguredPort) {
    // A temporary directory serves as the sysfs root. Its ttyUSB0/device entry makes ttyUSB0 an
    // enumerated device.
    testsupport::TempDir sys;
    std::filesystem::create_directories(sys.file("ttyUSB0/device"));
    PortSetSysfsRoot(sys.path.c_str());
    Session s;
    // A configured port that the enumeration does not list is offered after the devices. One that
    // it does list appears only once.
    snprintf(s.connection_settings.port_name, sizeof s.connection_settings.port_name, "TCPC_10.0.0.5:4001");
    EXPECT_EQ(workflow::port_choices(s), (std::vector<std::string>{"ttyUSB0", "TCPC_10.0.0.5:4001"}));
    snprintf(s.connection_settings.port_name, sizeof s.connection_settings.port_name, "ttyUSB0");
    EXPECT_EQ(workflow::port_choices(s), (std::vector<std::string>{"ttyUSB0"}));
    // A device added between calls shows up at once, because the list is scanned on every call.
    std::filesystem::create_directories(sys.file("ttyUSB1/device"));
    EXPECT_EQ(workflow::port_choices(s), (std::vector<std::string>{"ttyUSB0", "ttyUSB1"})) << "scanned anew";
    PortSetSysfsRoot(nullptr);
}

}  // namespace
