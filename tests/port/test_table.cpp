// The port table: names and kinds, result codes, limits, exclusive serial
// opens, the line state of a fresh serial port and PortSetLine.
#include <sys/wait.h>

#include <cerrno>

#include "port/port_internal.h"
#include "tests/port/port_test_util.h"

using namespace porttest;

namespace {

struct NameCase {
    const char* label;
    std::string name;
    int result;
    int os_error;  // the errno handed out apart with PORT_ERR_OS
    int kind;      // -1: no record to look at
};

class PortNames : public ::testing::TestWithParam<NameCase> {};

}  // namespace

TEST_P(PortNames, OpenResultAndKind) {
    const NameCase& c = GetParam();
    PortHandle h = 0;
    int os_error = -1;
    int r = PortOpen(&h, c.name.c_str(), &os_error);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(os_error, c.os_error);
    if (c.result == 0) {
        ASSERT_NE(h, 0);
        EXPECT_EQ(int(port_record(h)->kind), c.kind);
        EXPECT_EQ(PortKindOf(h), c.kind);
        EXPECT_STREQ(port_record(h)->name, c.name.c_str());
    } else {
        EXPECT_EQ(h, 0) << "a failed open leaves the handle at 0";
    }
    EXPECT_EQ(PortClose(h), c.result == 0 ? PORT_OK : PORT_ERR_ARG);
    EXPECT_EQ(PortKindOf(h), -1) << "a closed slot has no kind";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortNames,
    ::testing::Values(
        NameCase{"Stub", "STUB", PORT_OK, 0, PORT_STUB},
        // Only the exact name is the null port; these are serial device names.
        NameCase{"Stub1IsSerial", "STUB1", PORT_ERR_OS, ENOENT, -1},
        NameCase{"LowerStubIsSerial", "stub", PORT_ERR_OS, ENOENT, -1},
        // TCP names: a port number 1..65535 (TCPS_0: the system picks one)
        // and a dotted IPv4 address, or the open fails. A client opens
        // without connecting, so any valid address will do here.
        NameCase{"ServerSystemPicks", "TCPS_0", PORT_OK, 0, PORT_TCP_SERVER},
        NameCase{"Client", "TCPC_127.0.0.1:5000", PORT_OK, 0, PORT_TCP_CLIENT},
        NameCase{"ClientLowestPort", "TCPC_192.168.1.50:1", PORT_OK, 0, PORT_TCP_CLIENT},
        NameCase{"ClientHighestPortAndAddress", "TCPC_255.255.255.255:65535", PORT_OK, 0, PORT_TCP_CLIENT},
        NameCase{"ClientZeroAddress", "TCPC_0.0.0.0:4001", PORT_OK, 0, PORT_TCP_CLIENT},
        NameCase{"ServerLetters", "TCPS_abc", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerLetter", "TCPS_x", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerNoNumber", "TCPS_", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerBeyond16Bits", "TCPS_99999", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerJustBeyond", "TCPS_65536", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerSixDigits", "TCPS_123456", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerNegative", "TCPS_-1", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerPlusSign", "TCPS_+80", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerLeadingSpace", "TCPS_ 80", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerTrailingSpace", "TCPS_80 ", PORT_ERR_NAME, 0, -1},
        NameCase{"ServerTrailingLetters", "TCPS_80x", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientAddressPartBeyond255", "TCPC_999.1.1.1:80", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientAddressPart300", "TCPC_300.1.2.3:4000", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientNoAddress", "TCPC_:5000", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientNoPort", "TCPC_1.2.3.4:", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientPortBeyond16Bits", "TCPC_127.0.0.1:70000", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientPortZero", "TCPC_127.0.0.1:0", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientNegativePort", "TCPC_127.0.0.1:-80", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientTwoPorts", "TCPC_1.2.3.4:80:90", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientThreeParts", "TCPC_1.2.3:80", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientFiveParts", "TCPC_1.2.3.4.5:80", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientHostName", "TCPC_localhost:80", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientOctalPart", "TCPC_010.0.0.1:80", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientHexPart", "TCPC_0x7f.0.0.1:80", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientSpaceInAddress", "TCPC_ 1.2.3.4:80", PORT_ERR_NAME, 0, -1},
        NameCase{"ClientWithoutColon", "TCPC_127.0.0.1", PORT_ERR_NAME, 0, -1},
        NameCase{"Empty", "", PORT_ERR_NAME, 0, -1},
        NameCase{"NotATerminal", "/dev/null", PORT_ERR_OS, ENOTTY, -1},
        NameCase{"MissingPath", "/dev/does-not-exist", PORT_ERR_OS, ENOENT, -1},
        NameCase{"TooLongToKeep", std::string(100, 'a'), PORT_ERR_ARG, 0, -1},
        // 99 characters are kept and tried (here a device that is not there).
        NameCase{"LongestKept", "/dev/" + std::string(99 - 5, 'x'), PORT_ERR_OS, ENOENT, -1}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });

TEST(PortTable, ServerZeroListensOnASystemPickedPort) {
    OpenPort p("TCPS_0");
    ASSERT_EQ(p.result, 0);
    EXPECT_NE(PortTcpLocalPort(p.h), 0);
}

// TCPS_<n> listens on port n of every local address. The number is one the
// system has just handed out and taken back; another program may grab it in
// between, so a refused open is retried with a fresh number. The test never
// passes without having opened, reached and closed such a port.
TEST(PortTable, ServerListensOnTheNumberedPort) {
    PortHandle h = 0;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && h == 0; ++attempt) {
        port = free_tcp_port();
        ASSERT_NE(port, 0);
        const std::string name = "TCPS_" + std::to_string(port);
        if (PortOpen(&h, name.c_str()) != 0) h = 0;
    }
    ASSERT_NE(h, 0) << "no free port could be opened as a server";
    EXPECT_EQ(PortTcpLocalPort(h), port);
    int c = tcp_connect(port);
    EXPECT_GE(c, 0);
    if (c >= 0) close(c);
    PortClose(h);
}

TEST(PortTable, OpenBeforeInitialisationIsATableError) {
    // The table of this process is initialised; a fresh copy of the test
    // program makes the check before its initialisation.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("VX_PORT_UNINIT_CHILD", "1", 1);
        execl("/proc/self/exe", "test_port", "--gtest_filter=PortTable.CloseOfNothingChangesNothing", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PortTable, ThirtyThirdOpenFindsNoRecord) {
    std::vector<PortHandle> open;
    for (int i = 0; i < PORT_SLOTS; ++i) {
        PortHandle h = 0;
        ASSERT_EQ(PortOpen(&h, "STUB"), 0);
        EXPECT_EQ(h, i + 1) << "the lowest free record is taken";
        open.push_back(h);
    }
    PortHandle h = 0;
    EXPECT_EQ(PortOpen(&h, "STUB"), PORT_ERR_TABLE);
    EXPECT_EQ(PortOpen(&h, ""), PORT_ERR_NAME) << "an empty name is the caller's mistake, table or not";
    EXPECT_EQ(h, 0);
    PortClose(open[4]);
    EXPECT_EQ(PortOpen(&h, ""), PORT_ERR_NAME);
    EXPECT_EQ(PortOpen(&h, "STUB"), 0);
    EXPECT_EQ(h, 5);
    open[4] = h;
    for (PortHandle x : open) PortClose(x);
}

TEST(PortTable, OpenWithoutAHandleVariableIsRefused) {
    EXPECT_EQ(PortOpen(nullptr, "STUB"), PORT_ERR_ARG);
    PortHandle h = 0;
    ASSERT_EQ(PortOpen(&h, "STUB"), 0);
    EXPECT_EQ(h, 1) << "the refused open took no record";
    PortClose(h);
}

TEST(PortTable, CloseOfNothingChangesNothing) {
    EXPECT_EQ(PortClose(0), PORT_ERR_ARG);
    EXPECT_EQ(PortClose(PORT_SLOTS + 1), PORT_ERR_ARG);
    PortHandle h = 0;
    ASSERT_EQ(PortOpen(&h, "STUB"), 0);
    EXPECT_EQ(PortClose(h), PORT_OK);
    EXPECT_EQ(PortClose(h), PORT_ERR_ARG);  // already free
}

TEST(PortTable, HandleZeroAndStubDoNothing) {
    uint8_t b[4];
    EXPECT_EQ(PortAvailable(0), 0);
    EXPECT_EQ(PortRead(0, b, 1), 0);
    EXPECT_EQ(PortWrite(0, b, 1), 0);
    PortPurge(0);
    EXPECT_EQ(PortReadTimeout(0, b, 1, 10), 0);
    EXPECT_FALSE(PortReadByte(0, b, 10));
    EXPECT_EQ(PortTxEmpty(0), 1);
    EXPECT_EQ(PortSetLine(0, 9600, 8, 'N', 1), PORT_ERR_ARG);
    EXPECT_EQ(PortKindOf(0), -1);

    OpenPort s("STUB");
    EXPECT_EQ(PortWrite(s.h, "dropped", 7), 1);
    EXPECT_EQ(PortAvailable(s.h), 0);
    EXPECT_EQ(PortRead(s.h, b, 0), 0);
    EXPECT_EQ(PortReadTimeout(s.h, b, 1, 10), 0);
    EXPECT_FALSE(PortReadByte(s.h, b, 10));
    EXPECT_EQ(PortTxEmpty(s.h), 1);
}

// The test seam: bytes fed to a STUB port are read like received ones, a
// purge drops them, and no other kind of port takes any.
TEST(PortTable, StubHandsOutWhatATestFeedsIt) {
    OpenPort s("STUB");
    EXPECT_EQ(PortFeed(s.h, "\x01\x02\x03", 3), 3);
    EXPECT_EQ(PortAvailable(s.h), 3);
    uint8_t b[3] = {};
    EXPECT_EQ(PortRead(s.h, b, 2), 1);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(PortReadTimeout(s.h, b, 2, 10), 0) << "one byte waits, nothing more will come";
    EXPECT_EQ(PortReadTimeout(s.h, b, 1, 10), 1);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(PortFeed(s.h, "xy", 2), 2);
    PortPurge(s.h);
    EXPECT_EQ(PortAvailable(s.h), 0);
    std::vector<uint8_t> big(PORT_RING_SIZE + 10, 0x55);
    EXPECT_EQ(PortFeed(s.h, big.data(), int(big.size())), PORT_RING_SIZE - 1) << "as much as the ring holds";

    OpenPort server("TCPS_0");
    ASSERT_EQ(server.result, 0);
    EXPECT_EQ(PortFeed(server.h, "x", 1), 0);
    EXPECT_EQ(PortFeed(0, "x", 1), 0);
}

TEST(PortTable, SetLineOnNetworkAndNullPortsChangesNothing) {
    for (const char* name : {"STUB", "TCPS_0", "TCPC_127.0.0.1:1"}) {
        OpenPort p(name);
        ASSERT_EQ(p.result, 0) << name;
        EXPECT_EQ(PortSetLine(p.h, 9600, 7, 'E', 2), 0) << name;
    }
}

// --- serial open ------------------------------------------------------------------

TEST(SerialOpen, FreshLineIsRaw4800EightNoneOne) {
    Pty pty;
    OpenPort p(pty.path);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(PortKindOf(p.h), PORT_SERIAL);
    termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B4800));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// A pty's driver has no low-latency setting: the request is refused, the
// port says so and works as any other.
TEST(SerialOpen, LowLatencyRefusedByThePtyDriverIsNoError) {
    Pty pty;
    OpenPort p(pty.path);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(PortLowLatency(p.h), 0);
    const uint8_t b = 0x5A;
    ASSERT_EQ(PortWrite(p.h, &b, 1), 1);
    EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{0x5A});
    EXPECT_EQ(PortLowLatency(0), 0);
}

TEST(SerialOpen, PortIsTakenExclusively) {
    Pty pty;
    PortHandle first = 0, second = 0;
    ASSERT_EQ(PortOpen(&first, pty.path.c_str()), 0);
    EXPECT_NE(PortOpen(&second, pty.path.c_str()), 0);
    EXPECT_EQ(second, 0);
    PortClose(first);
    EXPECT_EQ(PortOpen(&second, pty.path.c_str()), 0) << "closing gives the device back";
    PortClose(second);
}

TEST(SerialOpen, NameWithoutSlashIsLookedUpInDev) {
    Pty pty;
    ASSERT_EQ(pty.path.compare(0, 5, "/dev/"), 0);
    OpenPort p(pty.path.substr(5));  // "pts/N"
    EXPECT_EQ(p.result, 0);
}

// --- PortSetLine on a pty -------------------------------------------------------------
// A pty keeps the speed, PARODD, CMSPAR and CSTOPB but clears PARENB and forces
// CS8, so those are what can be checked here.

namespace {

struct LineCase {
    const char* label;
    int baud;
    uint8_t data_bits;
    char parity;
    uint8_t stop_bits;
    unsigned expect_baud;
    tcflag_t set;
    tcflag_t clear;
};

class SetLine : public ::testing::TestWithParam<LineCase> {};

}  // namespace

TEST_P(SetLine, AppliesWhatIsGivenAndKeepsTheRest) {
    const LineCase& c = GetParam();
    Pty pty;
    OpenPort p(pty.path);
    ASSERT_EQ(p.result, 0);
    // A known starting point: odd parity, two stop bits.
    ASSERT_EQ(PortSetLine(p.h, 38400, 8, 'O', 2), 0);
    ASSERT_EQ(PortSetLine(p.h, c.baud, c.data_bits, c.parity, c.stop_bits), 0);
    termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    unsigned baud = 0;
    ASSERT_EQ(serial_get_baud(pty.slave, &baud), 0);
    EXPECT_EQ(baud, c.expect_baud);
    EXPECT_EQ(t.c_cflag & c.set, c.set);
    EXPECT_EQ(t.c_cflag & c.clear, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetLine,
    ::testing::Values(
        LineCase{"BaudZeroIs4800", 0, 8, 'N', 1, 4800, 0, PARODD | CMSPAR | CSTOPB},
        LineCase{"UnknownParityAndStopBitsStay", 9600, 8, 'X', 3, 9600, PARODD | CSTOPB, CMSPAR},
        LineCase{"Even", 19200, 8, 'E', 1, 19200, 0, PARODD | CMSPAR | CSTOPB},
        LineCase{"Mark", 19200, 8, 'M', 1, 19200, PARODD | CMSPAR, CSTOPB},
        LineCase{"Space", 19200, 8, 'S', 2, 19200, CMSPAR | CSTOPB, PARODD},
        LineCase{"SpaceZ", 19200, 8, 'Z', 2, 19200, CMSPAR | CSTOPB, PARODD},
        LineCase{"NonStandardRate", 250000, 8, 'N', 1, 250000, 0, PARODD | CMSPAR | CSTOPB},
        LineCase{"OddDataBitsIgnored", 115200, 9, 'O', 1, 115200, PARODD, CSTOPB}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.label); });

TEST(SetLineSerial, NonStandardRateAndBackAndBadRate) {
    Pty pty;
    OpenPort p(pty.path);
    ASSERT_EQ(p.result, 0);
    unsigned baud = 0;
    ASSERT_EQ(PortSetLine(p.h, 250000, 8, 'O', 2), 0);
    ASSERT_EQ(PortSetLine(p.h, 250000, 8, 'N', 1), 0);  // framing change keeps the rate
    ASSERT_EQ(serial_get_baud(pty.slave, &baud), 0);
    EXPECT_EQ(baud, 250000u);
    ASSERT_EQ(PortSetLine(p.h, 9600, 8, 'N', 1), 0);
    termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(PortSetLine(p.h, -5, 8, 'N', 1), PORT_ERR_ARG);
    ASSERT_EQ(serial_get_baud(pty.slave, &baud), 0);
    EXPECT_EQ(baud, 9600u) << "a refused setting leaves the line as it was";
}
