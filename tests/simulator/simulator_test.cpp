// The simulator's own behaviour: scenarios, the built-in pump's blocks,
// addresses that follow the main block, passwords and refusals, the
// last-error query, restart, several controllers, bad frames, the other
// transports and the command line.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "tests/protocol/sim_link.h"
#include "tests/simulator/sim_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- scenarios --------------------------------------------------------------

TEST(Scenario, LoadsControllersTextsMemoryAndFaults) {
    // One scenario covering two controllers and a fault. Numbers may be given as integers or hex
    // strings, text_id is stored in code page 866, text_id_hex gives raw bytes, and memory entries
    // are written into the controller's areas when the simulator is built.
    const char* json = R"({
      "controllers": [
        {"side_a": 5, "side_b": "0x06", "type": "0x23", "text_id": "Пример",
         "admin_password": 1234, "password_lock": 56,
         "memory": [{"area": 2, "address": "0x24", "hex": "41"}]},
        {"side_a": 7, "side_b": 8, "text_id_hex": "41 42", "text_terminator": -1, "boot_loader": true}
      ],
      "fault": {"late_ms": 400, "kind": "identify", "count": 2, "stray": "AA55",
                "stray_before": "0102", "hang_up_after": 3, "answer_as": 5},
      "baud_emulation": 4800})";
    zsim::Scenario s;
    std::string err;
    ASSERT_TRUE(zsim::parse_scenario(json, &s, &err)) << err;
    ASSERT_EQ(s.controllers.size(), 2u);
    EXPECT_EQ(s.controllers[0].side_b, 6);
    EXPECT_EQ(s.controllers[0].type, 0x23);
    EXPECT_EQ(s.controllers[0].text_id, std::string("\x8F\xE0\xA8\xAC\xA5\xE0"));  // code page 866
    EXPECT_EQ(s.controllers[1].text_id, "AB");
    EXPECT_EQ(s.controllers[1].text_terminator, -1);
    EXPECT_TRUE(s.controllers[1].boot_loader);
    EXPECT_EQ(s.fault.kind, zsim::K_IDENTIFY);
    EXPECT_EQ(s.fault.stray, Bytes({0xAA, 0x55}));
    EXPECT_EQ(s.fault.stray_before, Bytes({0x01, 0x02}));
    EXPECT_EQ(s.fault.hang_up_after, 3);
    EXPECT_EQ(s.fault.answer_as, 5);
    EXPECT_EQ(s.baud_emulation, 4800);

    // The memory entry for area 2 at 0x24 reads back through REG_MODE, and the password register's
    // second byte carries the password_lock of 56.
    zsim::Simulator sim(s);
    EXPECT_EQ(sim.side_a(0), 5);
    EXPECT_EQ(sim.read_memory(0, 2, zsim::REG_MODE, 1), Bytes({0x41}));
    EXPECT_EQ(sim.read_memory(0, 2, zsim::REG_PASSWORD, 2), Bytes({0x01, 56}));
    EXPECT_EQ(sim.admin_password(0), 1234);
}

// Each input must fail with a non-empty reason. The inputs include empty text, text that is not
// JSON, a top-level list, controllers given as an object, out-of-range or non-numeric values,
// memory in area 1, two bytes at 0xFFFF, bad or odd hex digits, an unknown fault kind, a negative
// lateness, an answer_as above 255 and a non-numeric baud rate.
TEST(Scenario, RejectsBadInputWithAReason) {
    const char* bad[] = {
        "",
        "not json",
        "[1, 2]",
        R"({"controllers": {}})",
        R"({"controllers": [{"side_a": 0}]})",
        R"({"controllers": [{"side_a": "x"}]})",
        R"({"controllers": [{"type": 300}]})",
        R"({"controllers": [{"memory": [{"area": 1, "address": 0, "hex": "00"}]}]})",
        R"({"controllers": [{"memory": [{"area": 0, "address": "0xFFFF", "hex": "00 00"}]}]})",
        R"({"controllers": [{"memory": [{"area": 0, "address": 0, "hex": "0G"}]}]})",
        R"({"controllers": [{"text_id_hex": "123"}]})",
        R"({"fault": {"kind": "nonsense"}})",
        R"({"fault": {"late_ms": -5}})",
        R"({"fault": {"answer_as": 256}})",
        R"({"baud_emulation": "fast"})",
    };
    for (const char* json : bad) {
        zsim::Scenario s;
        std::string err;
        EXPECT_FALSE(zsim::parse_scenario(json, &s, &err)) << json;
        EXPECT_FALSE(err.empty()) << json;
    }
    std::string err;
    zsim::Scenario s;
    // A missing scenario file also fails to load.
    EXPECT_FALSE(zsim::load_scenario_file("/nonexistent/scenario.json", &s, &err));
}

// ---- the built-in pump over the line ------------------------------------------

class Pump : public ::testing::Test {
protected:
    // Each test gets a fresh simulator on a pty. The helpers drive the tool's own device calls
    // through link.run until they finish and return their result codes.
    SimLink link;
    void SetUp() override { ASSERT_TRUE(link.open(Transport::Pty)); }
    int identify(uint8_t address, DeviceIdent* id = nullptr) {
        DeviceIdent tmp{};
        return link.run([&] { return link.dev.Identify(id ? id : &tmp, address); });
    }
    int write(uint32_t address, uint8_t area, const Bytes& data) {
        return link.run([&] { return link.dev.WriteMemory(address, area, data.data(), uint8_t(data.size())); });
    }
    int read(uint32_t address, uint8_t area, uint8_t n, Bytes* out) {
        out->assign(n, 0);
        return link.run([&] { return link.dev.ReadMemory(address, area, n, out->data(), 2, 0); });
    }
    // Sends the short 0xF0 command and returns byte 7 of the reply. When nothing arrives within
    // 300 ms it returns 0, which looks the same as no error.
    uint8_t last_error() {
        uint8_t reply[16] = {};
        SendShortCommand(link.port, link.dev.address, 0xF0);
        return PortReadTimeout(link.port, reply, 16, 300) ? reply[7] : 0;
    }
};

// The default controller has type 0x24, sides at addresses 1 and 2, two nozzles per side, four
// meter records whose coefficient integer part is 1, and a text id that is not the boot loader's.
TEST_F(Pump, BlocksAreLaidOutForTheForm) {
    DeviceIdent id{};
    ASSERT_EQ(identify(1, &id), RES_OK);
    EXPECT_EQ(id.type, 0x24);
    Bytes m, e, counts, pressure, pw, mode;
    ASSERT_EQ(read(zsim::MAIN_BLOCK, 0, 68, &m), RES_OK);
    ASSERT_EQ(read(zsim::EXTRA_BLOCK, 0, 60, &e), RES_OK);
    ASSERT_EQ(read(zsim::REG_SERVICE_COUNTS, 2, 4, &counts), RES_OK);
    ASSERT_EQ(read(zsim::REG_PRESSURE, 2, 4, &pressure), RES_OK);
    ASSERT_EQ(read(zsim::REG_PASSWORD, 2, 2, &pw), RES_OK);
    ASSERT_EQ(read(zsim::REG_MODE, 2, 1, &mode), RES_OK);
    EXPECT_EQ(m[2], 0x22);                      // marker
    EXPECT_EQ(m[3], 1);                         // side A
    EXPECT_EQ(m[4], 2);                         // side B
    EXPECT_EQ(m[9], 2);                         // sides
    EXPECT_EQ(m[10], 2);                        // nozzles per side
    EXPECT_EQ(m[29], 0);                        // nozzle_wait, not on the form
    EXPECT_EQ(m[23] | m[24] | m[45], 0);        // reserved bytes
    EXPECT_EQ((m[32] | m[33] << 8) & 0xFF80, 0);  // trk_modes2 only in the list's bits
    EXPECT_EQ((m[66] | m[67] << 8) & 0xFF81, 0);  // tbl_dot_flags: bits 0, 7..15 clear
    EXPECT_EQ((e[8] | e[9] << 8) & 0x1FC0, 0);    // mass_flags bits 6..12 clear
    EXPECT_EQ(counts, Bytes({2, 0, 5, 0}));
    EXPECT_EQ(pressure, Bytes({0x50, 0x0A, 0x60, 0x0A}));
    EXPECT_EQ(pw, Bytes({0, 0}));
    EXPECT_EQ(mode, Bytes({0}));
    for (int i = 0; i < 4; ++i) {
        Bytes r;
        ASSERT_EQ(read(zsim::METER_BLOCK + 0x100u * i, 0, 15, &r), RES_OK);
        EXPECT_EQ(r[11], 1);  // coef_int
    }
    char text[160];
    ASSERT_EQ(link.run([&] { return link.dev.ReadTextId(text); }), RES_OK);
    EXPECT_EQ(std::strstr(text, "boot load"), nullptr);
}

// Writing the main block back with side addresses 3 and 4 stores them at once, as side_a shows.
// The controller keeps answering at 1 until the write of 0x55 to 0x88FFFF restarts it.
TEST_F(Pump, MainBlockWriteMovesTheAddressesAtTheRestart) {
    Bytes m = link.sim.read_memory(0, 0, zsim::MAIN_BLOCK, 68);
    m[3] = 3;
    m[4] = 4;
    ASSERT_EQ(write(zsim::MAIN_BLOCK, 0, m), RES_OK);
    EXPECT_EQ(link.sim.side_a(0), 3);
    DeviceIdent id{};
    // The new addresses are stored at once but answered only after a restart.
    EXPECT_EQ(identify(1, &id), RES_OK);
    EXPECT_EQ(identify(3), RES_TIMEOUT);
    ASSERT_EQ(write(0x88FFFF, 0, {0x55}), RES_OK);
    EXPECT_EQ(identify(1), RES_TIMEOUT);
    EXPECT_EQ(identify(3, &id), RES_OK);
    EXPECT_EQ(id.address, 3);
    EXPECT_EQ(identify(4, &id), RES_OK);
    EXPECT_EQ(id.address, 4);
    EXPECT_EQ(identify(0, &id), RES_OK);  // the broadcast answers with side A
    EXPECT_EQ(id.address, 3);
}

// One login scenario: the password setup, an optional login, and the expected results and last
// error.
struct PasswordCase {
    const char* name;
    int admin;          // -1: not set
    uint8_t lock;
    bool key_on;
    int login;          // -1: no login
    int login_result;
    int write_result;   // the protected write after it
    uint8_t error;      // last error afterwards
};

// Per the table, lock 0x07 refuses even the right admin password while 0x38 does not. A key that
// is off refuses the protected write even after a right login.
const PasswordCase kPasswords[] = {
    {"NoPasswordWritesFreely", -1, 0, true, -1, RES_OK, RES_OK, 0},
    {"NoLoginRefused", 1234, 0, true, -1, RES_OK, RES_REFUSED, zsim::ERR_WRONG_PASSWORD},
    {"RightLogin", 1234, 0, true, 1234, RES_OK, RES_OK, 0},
    {"WrongLogin", 1234, 0, true, 4321, RES_REFUSED, RES_REFUSED, zsim::ERR_WRONG_PASSWORD},
    {"LockedEntry", 1234, 0x07, true, 1234, RES_REFUSED, RES_REFUSED, zsim::ERR_ENTRY_LOCKED},
    {"CalibrationLockDoesNotBlockAdmin", 1234, 0x38, true, 1234, RES_OK, RES_OK, 0},
    {"KeyOff", -1, 0, false, -1, RES_OK, RES_REFUSED, zsim::ERR_CONFIG_KEY},
    {"KeyOffAfterLogin", 1234, 0, false, 1234, RES_OK, RES_REFUSED, zsim::ERR_CONFIG_KEY},
};

// Lets gtest show a case by its name in failure messages.
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class Passwords : public Pump, public ::testing::WithParamInterface<PasswordCase> {};

// Each case sets the passwords and key, then identifies, which ends any earlier login. It then
// logs in if the case asks for it and writes the extra block back unchanged as the protected
// write.
TEST_P(Passwords, LoginAndProtectedWrite) {
    const PasswordCase& c = GetParam();
    link.sim.set_admin_password(0, c.admin);
    link.sim.set_password_lock(0, c.lock);
    link.sim.set_config_key(0, c.key_on);
    ASSERT_EQ(identify(1), RES_OK);
    if (c.login >= 0) {
        // The login goes to REG_PASSWORD as two little-endian bytes: 1234 = 0x04D2 is sent as
        // {0xD2, 0x04}.
        EXPECT_EQ(write(zsim::REG_PASSWORD, 2, {uint8_t(c.login), uint8_t(c.login >> 8)}), c.login_result);
    }
    const Bytes extra = link.sim.read_memory(0, 0, zsim::EXTRA_BLOCK, 60);
    EXPECT_EQ(write(zsim::EXTRA_BLOCK, 0, extra), c.write_result);
    EXPECT_EQ(last_error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, Passwords, ::testing::ValuesIn(kPasswords),
                         [](const ::testing::TestParamInfo<PasswordCase>& i) { return std::string(i.param.name); });

// Both identify and restart end the login. After identify, the calibration password write is
// refused until the admin logs in again.
TEST_F(Pump, IdentifyAndRestartEndTheLogin) {
    link.sim.set_admin_password(0, 1111);
    const Bytes login = {0x57, 0x04};  // 1111
    const Bytes pw = {0x39, 0x30};     // 12345 (registers take any 16-bit value)
    ASSERT_EQ(write(zsim::REG_PASSWORD, 2, login), RES_OK);
    EXPECT_TRUE(link.sim.logged_in(0));
    ASSERT_EQ(identify(1), RES_OK);
    EXPECT_FALSE(link.sim.logged_in(0));
    EXPECT_EQ(write(zsim::REG_CAL_PASSWORD, 2, pw), RES_REFUSED);
    ASSERT_EQ(write(zsim::REG_PASSWORD, 2, login), RES_OK);
    EXPECT_EQ(write(zsim::REG_CAL_PASSWORD, 2, pw), RES_OK);
    EXPECT_EQ(link.sim.calibration_password(0), 12345);
    Bytes state;
    ASSERT_EQ(read(zsim::REG_PASSWORD, 2, 2, &state), RES_OK);
    EXPECT_EQ(state[0], 0x03);  // both passwords set
    ASSERT_EQ(write(zsim::RESTART_ADDR, 0, {0x55}), RES_OK);
    EXPECT_EQ(link.sim.restart_count(0), 1);
    EXPECT_FALSE(link.sim.logged_in(0));
    ASSERT_EQ(write(zsim::REG_PASSWORD, 2, login), RES_OK);
    EXPECT_EQ(write(zsim::REG_ADMIN_PASSWORD, 2, {0, 0}), RES_OK);  // 0 removes it
    EXPECT_EQ(link.sim.admin_password(0), -1);
}

// Each frame carries one wrong check. The simulator must count it as a bad frame and send nothing
// back; otherwise the identify that follows would read that stray reply instead of its own.
TEST_F(Pump, BadFramesGetNoReply) {
    const uint8_t set_address[3] = {0x60, 0x01, 0x20};
    const Bytes frames[] = {
        {0x60, 0x01, 0x21, 0xBB},                                            // head check
        {0x60, 0x01, 0x20, Check8(set_address, 3), 0x05, 0x00},              // data check
        {0x60, 0x01, 0x42, 0x7C, 0, 0, 0, 0, 0x02, 0x34, 0x02, 0x3B, 0x12, 0x00},  // payload check
        {0x60, 0x01, 0x4A, 0x6C, 0x02, 0x00, 0x00, 0x00, 0x29, 0x00, 0x18, 0x00},  // header body check
    };
    for (const Bytes& f : frames) {
        // Clears the counters and the port's buffers so that each frame's bad-frame count and
        // reply start from nothing.
        link.sim.reset_counters();
        PortPurge(link.port);
        PortWrite(link.port, f.data(), int(f.size()));
        ASSERT_TRUE(link.sim.wait_count(zsim::K_BAD_FRAME, 1, 2000));
        DeviceIdent id{};
        EXPECT_EQ(identify(1, &id), RES_OK);  // nothing came back in between
        EXPECT_EQ(id.address, 1);
    }
}

TEST_F(Pump, GarbageNeverStopsTheController) {
    // A fixed seed makes the junk the same on each run. Putting 0x60 at every seventh byte seeds
    // frame starts among the noise.
    std::mt19937 rng(42);
    Bytes junk(4000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = i % 7 == 0 ? 0x60 : uint8_t(rng());
    junk.insert(junk.end(), 300, 0x00);  // completes whatever frame the junk began
    PortWrite(link.port, junk.data(), int(junk.size()));
    const uint32_t until = NowMs() + 5000;
    size_t got = 0;
    // Waits up to 5 s until the simulator has logged each byte of the junk, so the identify below
    // is not mixed into it.
    while (got < junk.size() && !DeadlineReached(until)) {
        SleepMs(5);
        got = 0;
        for (const zsim::RxChunk& c : link.sim.received()) got += c.bytes.size();
    }
    ASSERT_EQ(got, junk.size());
    EXPECT_GT(link.sim.count(zsim::K_BAD_FRAME), 0);
    // Replies to frames that happened to be valid may still be on their way;
    // the controller must answer a clean request within a few attempts.
    int r = RES_TIMEOUT;
    for (int attempt = 0; attempt < 3 && r != RES_OK; ++attempt) r = identify(1);
    EXPECT_EQ(r, RES_OK);
}

TEST_F(Pump, BootLoaderIdentifiesItself) {
    // The short command 0xFA switches controller 1 into the boot loader, acknowledged with the
    // single byte 0x00; 0xF1 below switches it back.
    ASSERT_EQ(SendShortCommand(link.port, 1, 0xFA), 1);
    uint8_t ack = 0xEE;
    ASSERT_EQ(PortReadByte(link.port, &ack, 500), 1);
    EXPECT_EQ(ack, 0x00);
    EXPECT_TRUE(link.sim.boot_loader(0));
    char text[160];
    ASSERT_EQ(link.run([&] { return link.dev.ReadTextId(text); }), RES_OK);
    EXPECT_NE(std::strstr(text, "boot load"), nullptr);
    ASSERT_EQ(SendShortCommand(link.port, 1, 0xF1), 1);
    ASSERT_EQ(PortReadByte(link.port, &ack, 500), 1);
    EXPECT_FALSE(link.sim.boot_loader(0));
}

// Two controllers share one line. The broadcast address 0 is answered by the first controller's
// side A, and the second controller's type 0x25 shows which one replied. Address 5 belongs to
// neither and times out.
TEST(Line, SeveralControllersAndTheBroadcast) {
    zsim::Scenario s;
    s.controllers.resize(2);
    s.controllers[0].side_a = 3;
    s.controllers[0].side_b = 4;
    s.controllers[1].side_a = 1;
    s.controllers[1].side_b = 2;
    s.controllers[1].type = 0x25;
    SimLink link(s);
    ASSERT_TRUE(link.open(Transport::Pty));
    const struct {
        uint8_t to, answers_as, type;
    } cases[] = {{0, 3, 0x24}, {3, 3, 0x24}, {4, 4, 0x24}, {1, 1, 0x25}, {2, 2, 0x25}};
    for (const auto& c : cases) {
        DeviceIdent id{};
        ASSERT_EQ(link.run([&] { return link.dev.Identify(&id, c.to); }), RES_OK);
        EXPECT_EQ(id.address, c.answers_as);
        EXPECT_EQ(id.type, c.type);
    }
    DeviceIdent id{};
    EXPECT_EQ(link.run([&] { return link.dev.Identify(&id, 5); }), RES_TIMEOUT);
}

// The pty is reached through a symlink in a fresh temporary directory. The symlink points at the
// slave path, the first trace line names it, and it is gone once the simulator leaves scope.
TEST(Line, PtyLinkFollowsTheSimulator) {
    char dir[] = "/tmp/zsim_link_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link_path = std::string(dir) + "/pump";
    std::string slave;
    {
        zsim::Simulator sim;
        ASSERT_EQ(sim.start_pty(&slave, link_path.c_str()), 0);
        char target[256] = {};
        ASSERT_GT(readlink(link_path.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(slave, target);
        EXPECT_NE(sim.trace().front().find("pty " + slave), std::string::npos);
    }
    EXPECT_NE(access(link_path.c_str(), F_OK), 0);  // removed on stop
    rmdir(dir);
}

TEST(Line, ByteTimeEmulationSlowsReplies) {
    SimLink link;
    ASSERT_TRUE(link.open(Transport::Pty));
    link.sim.set_baud_emulation(1200);  // 8.3 ms a byte: 4 request + 4 reply bytes
    DeviceIdent id{};
    const uint32_t t0 = NowMs();
    ASSERT_EQ(link.run([&] { return link.dev.Identify(&id, 1); }), RES_OK);
    // 8 bytes at 8.3 ms each come to about 67 ms, so at least 60 ms must pass.
    EXPECT_GE(NowMs() - t0, 60u);
}

// The simulator connecting to the tool's TCP server port.
TEST(Line, ConnectsToTheToolsServer) {
    // Binding to port 0 lets the kernel pick a free loopback port. Closing the socket frees the
    // port for the tool's server to listen on.
    start_clock_and_ports();
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &sl), 0);
    const int port_no = ntohs(sa.sin_port);
    close(probe);  // the tool's server takes this free port over
    PortHandle port = 0;
    ASSERT_EQ(PortOpen(&port, ("TCPS_" + std::to_string(port_no)).c_str()), 0);
    zsim::Simulator sim;
    ASSERT_EQ(sim.start_tcp_connect("127.0.0.1", uint16_t(port_no)), 0);
    const uint32_t until = NowMs() + 5000;
    while (!sim.wait_connected(5) && !DeadlineReached(until)) PortAvailable(port);
    ASSERT_TRUE(sim.wait_connected(0));
    for (int i = 0; i < 100; ++i) PortAvailable(port);  // let the server accept
    ZOVEDevice dev(port);
    DeviceIdent id{};
    int r = RES_TIMEOUT;
    // Identify is retried up to 5 times in case the first request goes out before the server has
    // taken the connection.
    for (int attempt = 0; attempt < 5 && r != RES_OK; ++attempt)
        r = run_to_completion(dev, [&] { return dev.Identify(&id, 1); });
    EXPECT_EQ(r, RES_OK);
    EXPECT_EQ(id.type, 0x24);
    PortClose(port);
    sim.stop();
}

// The controller hangs up halfway through a reply: the tool's request fails,
// and the simulator is ready for the tool to open the line again (a pty of
// its own under a new name, a TCP listener that takes the next client).
class HangUp : public ::testing::TestWithParam<Transport> {};

// With hang_up_after set to 2 and a count of 1, only the first exchange is cut off: identify times
// out and the trace notes the hang-up. The tool then reopens the line by name.
TEST_P(HangUp, HalfAReplyThenTheLineIsOpenAgain) {
    auto link = std::make_unique<SimLink>();
    ASSERT_TRUE(link->open(GetParam()));
    const std::string first = link->sim.pty_path();
    zsim::Fault f;
    f.hang_up_after = 2;
    f.count = 1;
    link->sim.set_fault(f);
    DeviceIdent id{};
    EXPECT_EQ(link->run([&] { return link->dev.Identify(&id, 1); }), RES_TIMEOUT);
    bool noted = false;
    for (const std::string& line : link->sim.trace()) noted = noted || line.find("hung up") != std::string::npos;
    EXPECT_TRUE(noted);

    std::string name = link->name;
    // A pty comes back under a new path, and the tool's port reports the loss; over TCP the same
    // name is reused.
    if (GetParam() == Transport::Pty) {
        name = link->sim.pty_path();
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, first);
        EXPECT_EQ(PortLost(link->port), 1) << "the tool saw the hang-up";
    }
    PortClose(link->port);
    link->port = 0;
    ASSERT_EQ(PortOpen(&link->port, name.c_str()), 0);
    // The device keeps its own port handle, so it must be pointed at the reopened port.
    link->dev.port = link->port;
    int r = RES_TIMEOUT;
    // A new TCP connection is accepted while the first request waits.
    for (int attempt = 0; attempt < 5 && r != RES_OK; ++attempt)
        r = link->run([&] { return link->dev.Identify(&id, 1); });
    EXPECT_EQ(r, RES_OK);
    EXPECT_EQ(id.type, 0x24);
}

// Runs the hang-up test once over a pty and once over TCP.
INSTANTIATE_TEST_SUITE_P(Transports, HangUp, ::testing::Values(Transport::Pty, Transport::Tcp), transport_name);

// ---- the program --------------------------------------------------------------

std::string run_and_read(const char* cmd) {
    std::string out;
    FILE* p = popen(cmd, "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Each option must appear in --help. An unknown option must point to --help in the output, with
// stderr merged in.
TEST(ProgramHelp, DescribesEveryOption) {
    const std::string help = run_and_read(VX_BINARY_DIR "/zove_sim --help");
    const char* options[] = {"--pty", "--link", "--tcp-listen", "--tcp-connect", "--serial", "--scenario",
                             "--controllers", "--addresses", "--type", "--admin-password", "--lock",
                             "--config-key-off", "--no-reply", "--bad-check", "--split", "--late", "--stray",
                             "--stray-before", "--hang-up",
                             "--echo", "--fault-kind", "--fault-count", "--baud-emulation", "--trace",
                             "--page-size", "--flash", "--cpu-flags", "--refuse-enter", "--refuse-leave",
                             "--flash-delay", "--missing-ack", "--ack-byte", "--capture", "--device"};
    for (const char* o : options) EXPECT_NE(help.find(o), std::string::npos) << o;
    EXPECT_NE(run_and_read(VX_BINARY_DIR "/zove_sim --bogus 2>&1").find("--help"), std::string::npos);
}

// Each fault kind's name must be listed, apart from K_OTHER and K_BAD_FRAME, which the loop skips.
TEST(ProgramHelp, ListsEveryFaultKind) {
    const std::string help = run_and_read(VX_BINARY_DIR "/zove_sim --help");
    for (int k = 0; k < zsim::K_COUNT; ++k) {
        if (k == zsim::K_OTHER || k == zsim::K_BAD_FRAME) continue;
        EXPECT_NE(help.find(zsim::kind_name(k)), std::string::npos) << zsim::kind_name(k);
    }
}

// Each command line must print the hint and exit with status 2. The shell appends exit=$? so the
// status can be read from the same output.
TEST(ProgramHelp, RefusesBadCommandLines) {
    const char* bad[] = {
        "",                                  // no transport
        "--pty extra",                       // a stray argument
        "--link",                            // no argument
        "--tcp-listen x",
        "--tcp-connect 127.0.0.1",
        "--pty --split 0",
        "--pty --stray-before XY",
        "--pty --hang-up 301",
        "--pty --fault-kind nonsense",
        "--pty --addresses 1-2",
        "--pty --admin-password 70000",
        "--pty --flash 20",
        "--pty --device 0x16",
        "--pty --device 0x16@0",
        "--pty --device 0x16@240:X",
    };
    for (const char* args : bad) {
        const std::string cmd = std::string(VX_BINARY_DIR "/zove_sim ") + args + " 2>&1; echo \"exit=$?\"";
        const std::string out = run_and_read(cmd.c_str());
        EXPECT_NE(out.find("Try zove_sim --help."), std::string::npos) << args << ": " << out;
        EXPECT_NE(out.find("exit=2"), std::string::npos) << args << ": " << out;
    }
}

// zove_sim started as a program with its options; the test waits for the
// readiness line, talks to it over TCP and ends it with SIGTERM by its pid.
struct ProgramCase {
    // One program run: the extra arguments, the expected results of two identifies in a row, and
    // the type the second one reports.
    const char* name;
    std::vector<std::string> args;
    int first;   // result of the first identify
    int second;  // result of the next one
    uint8_t type;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// A fresh scenario file; the caller removes it.
std::string scenario_file() {
    char name[] = "/tmp/zsim_scenario_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "";
    const std::string json = R"({"controllers":[{"type":"0x23"}],"fault":{"no_reply":true,"count":1}})";
    const bool ok = ::write(fd, json.data(), json.size()) == ssize_t(json.size());
    close(fd);
    return ok ? name : "";
}

class Program : public ::testing::TestWithParam<ProgramCase> {};

// The program always listens on a TCP port chosen by the system. A "@scenario" argument is
// replaced by the path of a fresh scenario file.
TEST_P(Program, PrintsReadinessAndAnswersOverTcp) {
    const ProgramCase& c = GetParam();
    start_clock_and_ports();
    std::vector<std::string> args = {"--tcp-listen", "0", "--quiet"};
    std::string scenario;
    for (const std::string& a : c.args) {
        if (a == "@scenario") scenario = scenario_file();
        args.push_back(a == "@scenario" ? scenario : a);
    }
    simtest::SimProgram sim;
    ASSERT_TRUE(sim.start(args));
    // The file can be removed once the readiness line is in, because the program has read it by
    // then.
    if (!scenario.empty()) unlink(scenario.c_str());  // read before the readiness line
    const int port_no = sim.tcp_port();
    EXPECT_GT(port_no, 0) << sim.line;
    PortHandle port = 0;
    if (port_no > 0) {
        ASSERT_EQ(PortOpen(&port, ("TCPC_127.0.0.1:" + std::to_string(port_no)).c_str()), 0);
        ZOVEDevice dev(port);
        DeviceIdent id{};
        // A fault with a count of 1 spoils only the first identify, so the second must succeed.
        // The type checked comes from the last identify.
        EXPECT_EQ(run_to_completion(dev, [&] { return dev.Identify(&id, 1); }), c.first);
        EXPECT_EQ(run_to_completion(dev, [&] { return dev.Identify(&id, 1); }), c.second);
        EXPECT_EQ(id.type, c.type);
        PortClose(port);
    }
    // stop() sends SIGTERM and needs the program to exit with status 0.
    EXPECT_TRUE(sim.stop());
}

// The fault cases expect the first identify to fail and the second to succeed. Addresses and
// Device show that address 1 still answers; in the Device case it answers with the type given to
// --device.
const ProgramCase kPrograms[] = {
    {"TypeOption", {"--type", "0x23"}, RES_OK, RES_OK, 0x23},
    {"FaultOptions", {"--no-reply", "--fault-kind", "identify", "--fault-count", "1"}, RES_TIMEOUT, RES_OK, 0x24},
    {"BadCheckOption", {"--bad-check", "--fault-count", "1"}, RES_BAD_CHECK, RES_OK, 0x24},
    {"ScenarioFile", {"--scenario", "@scenario"}, RES_TIMEOUT, RES_OK, 0x23},
    {"Addresses", {"--addresses", "5:1"}, RES_OK, RES_OK, 0x24},
    {"BaudEmulation", {"--baud-emulation", "4800"}, RES_OK, RES_OK, 0x24},
    {"Device", {"--addresses", "5:6", "--device", "0x16@1:PULT-3"}, RES_OK, RES_OK, 0x16},
};

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Options, Program, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

}  // namespace
