// TCP server and client ports over real loopback connections.
#include <csignal>
#include <memory>

#include "port/port_internal.h"
#include "tests/port/port_test_util.h"

using namespace porttest;

namespace {

// Returns how many bytes wait unread in the system's receive queue of `fd` (FIONREAD). The tests
// pass the port's own accepted socket from `clients[slot]`, so this counts bytes the port has not
// yet taken. If the ioctl fails, `q` stays 0.
int queued(int fd) {
    int q = 0;
    ioctl(fd, FIONREAD, &q);
    return q;
}

// Each test gets a server port opened as "TCPS_0". The real listening port is read back at open,
// and the test requires it to be non-zero, so later connects use `port` and never 0.
class TcpServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(PortOpen(&h, "TCPS_0"), 0);
        port = PortTcpLocalPort(h);
        ASSERT_NE(port, 0);
    }
    // The port is closed before the test's own peer sockets. Entries that a test already closed
    // are set to -1 and skipped here, so no descriptor is closed twice.
    void TearDown() override {
        PortClose(h);
        for (int fd : peers)
            if (fd >= 0) close(fd);
    }
    // Connects one more client and steps the port until it took it into
    // `slot`.
    int connect_client(int slot) {
        // The descriptor is recorded even when the connect failed. TearDown skips negative values.
        int fd = tcp_connect(port);
        peers.push_back(fd);
        // Slots fill only while the port is stepped, so each try calls PortAvailable before it
        // looks at the slot.
        EXPECT_TRUE(wait_until([&] {
            PortAvailable(h);
            return rec()->clients[slot] >= 0;
        })) << "slot " << slot;
        return fd;
    }
    // Gives the port's internal record, so tests can read fields that the public calls do not
    // show: clients, connected, connect_state and connect_deadline.
    PortRecord* rec() { return port_record(h); }
    PortHandle h = 0;
    uint16_t port = 0;
    std::vector<int> peers;
};

}  // namespace

// Client 1 sends before client 0, yet the read gives "AAABBB". The port merges input by slot
// number, not by the order in which it arrived.
TEST_F(TcpServer, ClientsMergeInSlotOrderAndWritesReachAll) {
    int c0 = connect_client(0);
    int c1 = connect_client(1);
    ASSERT_TRUE(fd_send(c1, bytes("BBB")));
    ASSERT_TRUE(fd_send(c0, bytes("AAA")));
    // Both are queued in the system before the one poll that takes them.
    ASSERT_TRUE(wait_until([&] { return queued(rec()->clients[0]) == 3 && queued(rec()->clients[1]) == 3; }));
    // 3 bytes from each of the two clients.
    ASSERT_EQ(PortAvailable(h), 6);
    uint8_t buf[6];
    // PortRead reports success as 1, not as a byte count.
    ASSERT_EQ(PortRead(h, buf, 6), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "AAABBB");

    // A single write goes out to every connected client.
    ASSERT_EQ(PortWrite(h, "hello", 5), 1);
    EXPECT_EQ(fd_receive(c0, 5), bytes("hello"));
    EXPECT_EQ(fd_receive(c1, 5), bytes("hello"));
}

// With no client connected, the write still reports success.
TEST_F(TcpServer, WriteWithoutClientsSucceeds) { EXPECT_EQ(PortWrite(h, "x", 1), 1); }

TEST_F(TcpServer, SeventeenthClientWaitsForAFreeSlot) {
    for (int i = 0; i < TCP_CLIENT_SLOTS; ++i) connect_client(i);
    // The handshake completes in the listen queue even though every slot is taken, so the connect
    // succeeds. The port has not accepted it, so its "X" is not counted.
    int extra = tcp_connect(port);  // completes in the listen queue
    ASSERT_GE(extra, 0);
    peers.push_back(extra);
    ASSERT_TRUE(fd_send(extra, bytes("X")));
    // For about 50 ms of polls, the waiting client's byte stays invisible.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(PortAvailable(h), 0);
        SleepMs(1);
    }
    // When the port sees client 0 go away, slot 0 becomes free and the queued connection is
    // accepted into it, as the check at the end shows.
    close(peers[0]);  // client 0 leaves: its slot frees, the waiting one moves in
    peers[0] = -1;
    // Available turns to 1 only after the waiting client holds a slot.
    ASSERT_TRUE(wait_until([&] { return PortAvailable(h) == 1; }));
    uint8_t b = 0;
    ASSERT_EQ(PortRead(h, &b, 1), 1);
    EXPECT_EQ(b, 'X');
    EXPECT_GE(rec()->clients[0], 0);
}

// Peers that close in order or reset the connection are dropped by the poll.
class TcpServerPeerGoes : public TcpServer, public ::testing::WithParamInterface<bool> {};

// With the parameter true, SO_LINGER set to on with a zero timeout makes close send a reset
// instead of an orderly end. In both cases the port must free slot 0.
TEST_P(TcpServerPeerGoes, ClientIsDropped) {
    int c = connect_client(0);
    if (GetParam()) {
        linger l{1, 0};  // close with a reset
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(c);
    peers[0] = -1;
    EXPECT_TRUE(wait_until([&] {
        // The poll inside PortAvailable is what notices the end of stream or the reset.
        PortAvailable(h);
        return rec()->clients[0] < 0;
    }));
}
// The suite names come out as CloseOrReset/…/Close and …/Reset.
INSTANTIATE_TEST_SUITE_P(CloseOrReset, TcpServerPeerGoes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Reset" : "Close"; });

// --- idle clients, on injected time ---------------------------------------------

namespace {
// ClockSetSource takes a plain function, so the fake time lives in a global. fake_now has no
// captures and reads it.
std::atomic<uint32_t> g_fake_now{0};
uint32_t fake_now() { return g_fake_now.load(); }
}  // namespace

class TcpServerIdle : public TcpServer {
protected:
    void SetUp() override {
        // The fake time starts at the real current time, so installing it causes no jump. It is in
        // place before the port opens, so every port timestamp uses it.
        g_fake_now = NowMs();
        ClockSetSource(fake_now);
        TcpServer::SetUp();
    }
    void TearDown() override {
        TcpServer::TearDown();
        // The real clock comes back only after the port is closed.
        ClockSetSource(nullptr);
    }
    // Every change of the fake time is followed by ClockSample, and only then does the clock
    // report the new value to the port.
    void advance_to(uint32_t t) {
        g_fake_now = t;
        ClockSample();
    }
};

// Trace: traffic at t0+30000 restarts the idle count. At t0+89999 (59999 ms idle) the client is
// kept. At t0+90000 (60000 ms idle) it is dropped, so the limit is reached at exactly 60000 ms
// since the last byte.
TEST_F(TcpServerIdle, IdleClientIsDroppedAfterSixtySeconds) {
    uint32_t t0 = NowMs();
    int c = connect_client(0);
    advance_to(t0 + 30000);
    ASSERT_TRUE(fd_send(c, bytes("k")));  // traffic refreshes the deadline
    ASSERT_EQ(port_take(h, 1), bytes("k"));
    advance_to(t0 + 30000 + 59999);
    PortAvailable(h);
    EXPECT_GE(rec()->clients[0], 0);
    advance_to(t0 + 30000 + 60000);
    PortAvailable(h);
    EXPECT_LT(rec()->clients[0], 0);
    // The client's own socket must see that the server closed the connection.
    EXPECT_TRUE(fd_sees_close(c));
}

// The write and the read make sure the connection is fully up before the server closes its side
// first. Reopening on the same explicit port number must still succeed.
TEST_F(TcpServer, ReopenAtOnceAfterClose) {
    int c = connect_client(0);
    ASSERT_EQ(PortWrite(h, "x", 1), 1);
    fd_receive(c, 1);
    PortClose(h);  // our side closes first and keeps the address in TIME_WAIT
    // Zeroing `h` makes TearDown close the new handle, not the one already closed.
    h = 0;
    std::string name = "TCPS_" + std::to_string(port);
    EXPECT_EQ(PortOpen(&h, name.c_str()), 0);
}

// --- client ---------------------------------------------------------------------

namespace {

// Client port names carry the host and the port as "host:port".
std::string client_name(uint16_t port) { return "TCPC_127.0.0.1:" + std::to_string(port); }

}  // namespace

// PortNextClient reports each accepted client once, in accept order. The reported text must equal
// the client socket's own local address, which is the peer address the server sees.
TEST_F(TcpServer, EveryAcceptedClientIsToldOnceWithItsAddress) {
    EXPECT_EQ(PortNextClient(h, nullptr), 0);
    EXPECT_EQ(PortClientCount(h), 0);
    const int c0 = connect_client(0);
    const int c1 = connect_client(1);
    for (int fd : {c0, c1}) {
        PortPeer peer{};
        ASSERT_EQ(PortNextClient(h, &peer), 1);
        char text[32];
        PortPeerText(peer, text, sizeof text);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    }
    // Once both clients have been reported, nothing is left to report, yet the count of connected
    // clients stays 2.
    EXPECT_EQ(PortNextClient(h, nullptr), 0) << "each one once";
    EXPECT_EQ(PortClientCount(h), 2);
}

// On a port of another kind, the client questions return PORT_ERR_ARG, except PortClientCount,
// which answers 0. Handle 0 is refused as well.
TEST(TcpPorts, ClientQuestionsOfOtherKindsAreRefused) {
    OpenPort stub("STUB");
    EXPECT_EQ(PortNextClient(stub.h, nullptr), PORT_ERR_ARG);
    EXPECT_EQ(PortTcpConnected(stub.h), PORT_ERR_ARG);
    EXPECT_EQ(PortClientCount(stub.h), 0);
    EXPECT_EQ(PortNextClient(0, nullptr), PORT_ERR_ARG);
}

// No one listens on `free_tcp_port()`, so the connect is refused. PortTcpConnected gives 0 while
// the attempt is still open, then PORT_ERR_OS, with the system error delivered through `os_error`.
TEST(TcpClient, ARefusedConnectIsToldWithTheSystemsReason) {
    OpenPort p(client_name(free_tcp_port()));
    ASSERT_EQ(p.result, 0);
    int os_error = 0, r = 0;
    ASSERT_TRUE(wait_until([&] { return (r = PortTcpConnected(p.h, &os_error)) != 0; }));
    EXPECT_EQ(r, PORT_ERR_OS);
    EXPECT_EQ(os_error, ECONNREFUSED);

    int listener = tcp_listen();
    OpenPort q(client_name(local_port(listener)));
    // The connect counts as done once the listener's queue completes it, without any accept.
    ASSERT_TRUE(wait_until([&] { return PortTcpConnected(q.h) == 1; }));
    close(listener);
}

TEST(TcpClient, FirstWriteWaitsForTheConnect) {
    int listener = tcp_listen();
    OpenPort p(client_name(local_port(listener)));
    ASSERT_EQ(p.result, 0);
    // The write comes before any accept, yet it returns 1 and its bytes arrive, so it was held
    // until the connect completed rather than dropped.
    EXPECT_EQ(PortWrite(p.h, "first", 5), 1);  // right after opening: not lost
    int peer = tcp_accept(listener);
    EXPECT_EQ(fd_receive(peer, 5), bytes("first"));
    close(peer);
    close(listener);
}

// While the connect is refused, writes return 0 and nothing is readable. The port keeps trying, so
// once a listener appears on the same port it connects on its own.
TEST(TcpClient, RefusedThenConnectsOnceThePeerListens) {
    uint16_t port = free_tcp_port();
    OpenPort p(client_name(port));
    ASSERT_EQ(p.result, 0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(PortWrite(p.h, "lost", 4), 0);
        EXPECT_EQ(PortAvailable(p.h), 0);
        SleepMs(1);
    }
    int listener = tcp_listen(port);
    ASSERT_GE(listener, 0);
    ASSERT_TRUE(wait_until([&] {
        PortAvailable(p.h);
        return port_record(p.h)->connected == 1;
    }));
    int peer = tcp_accept(listener);
    ASSERT_EQ(PortWrite(p.h, "now", 3), 1);
    EXPECT_EQ(fd_receive(peer, 3), bytes("now"));
    close(peer);
    close(listener);
}

TEST(TcpClient, ReconnectsAfterThePeerWentAwayAndCameBack) {
    int listener = tcp_listen();
    uint16_t port = local_port(listener);
    OpenPort p(client_name(port));
    ASSERT_EQ(PortWrite(p.h, "a", 1), 1);
    int peer = tcp_accept(listener);
    ASSERT_EQ(fd_receive(peer, 1), bytes("a"));

    // The peer side goes away entirely: connection and listener.
    close(peer);  // the converter restarts
    close(listener);
    EXPECT_TRUE(wait_until([&] {
        PortAvailable(p.h);
        return port_record(p.h)->connected == 0;
    }));
    // While disconnected, writes fail. The peer later receives "c" as its first byte, so this "b"
    // is not queued for later.
    EXPECT_EQ(PortWrite(p.h, "b", 1), 0);

    listener = tcp_listen(port);
    ASSERT_GE(listener, 0);
    // The write is repeated until the port has connected again. Only that successful write reaches
    // the new peer.
    EXPECT_TRUE(wait_until([&] { return PortWrite(p.h, "c", 1) == 1; }));
    peer = tcp_accept(listener);
    EXPECT_EQ(fd_receive(peer, 1), bytes("c"));
    ASSERT_TRUE(fd_send(peer, bytes("reply")));
    // Reading also works on the new connection.
    EXPECT_EQ(port_take(p.h, 5), bytes("reply"));
    close(peer);
    close(listener);
}

// Writing to a peer that went away must never raise SIGPIPE (which would
// end the program): the write just fails.
TEST(TcpPorts, VanishedPeerDoesNotRaiseSigpipe) {
    // The default SIGPIPE action is confirmed first. Any write that raised the signal would end
    // the test process instead of just failing.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    // Server side.
    {
        OpenPort s("TCPS_0");
        int c = tcp_connect(PortTcpLocalPort(s.h));
        ASSERT_TRUE(wait_until([&] {
            PortAvailable(s.h);
            return port_record(s.h)->clients[0] >= 0;
        }));
        close(c);
        // Either the write reports failure or the poll drops the client first. Both count as
        // passing.
        EXPECT_TRUE(wait_until([&] { return PortWrite(s.h, "x", 1) == 0 || port_record(s.h)->clients[0] < 0; }));
    }
    // Client side.
    {
        int listener = tcp_listen();
        OpenPort cl(client_name(local_port(listener)));
        ASSERT_EQ(PortWrite(cl.h, "x", 1), 1);
        // The connection is accepted and closed at once, so the client's next writes hit a peer
        // that is gone.
        close(tcp_accept(listener));
        close(listener);
        EXPECT_TRUE(wait_until([&] { return PortWrite(cl.h, "y", 1) == 0; }));
    }
}

// A listener whose accept queue is full drops new connection requests, so a
// connect to it stays pending: the write bound and the connect deadline can
// be seen at work.
class TcpClientPending : public ::testing::Test {
protected:
    void SetUp() override {
        // A backlog of 0 leaves room for only the filler's connection, so the connects made by the
        // tests stay unanswered.
        listener = tcp_listen_backlog0();
        ASSERT_GE(listener, 0);
        filler = tcp_connect(local_port(listener));  // takes the one place in the queue
        ASSERT_GE(filler, 0);
    }
    void TearDown() override {
        ClockSetSource(nullptr);
        if (filler >= 0) close(filler);
        if (listener >= 0) close(listener);
    }
    // Binds to loopback with port 0 and returns -1 if bind or listen fails. Callers learn the port
    // through local_port.
    static int tcp_listen_backlog0() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    int listener = -1;
    int filler = -1;
};

// The write blocks while the connect is pending, then gives up with 0. The measured wait must lie
// between 450 ms and 5 s. If the system did not keep the connect pending (connect_state is not 1),
// the timing would prove nothing, so the test is skipped.
TEST_F(TcpClientPending, WriteWaitsAtMostHalfASecondThenDrops) {
    OpenPort p(client_name(local_port(listener)));
    ASSERT_EQ(p.result, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PortWrite(p.h, "x", 1), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    if (port_record(p.h)->connect_state != 1) GTEST_SKIP() << "the system did not keep the connect pending";
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
}

// With the fake clock, the first poll leaves the connect pending with a deadline 10000 ms ahead.
// The deadline is stored in 16 bits, so it is compared as `uint16_t(Now16() + 10000)`, which wraps
// modulo 65536.
TEST_F(TcpClientPending, PendingConnectIsStartedAgainAfterTenSeconds) {
    g_fake_now = NowMs();
    ClockSetSource(fake_now);
    OpenPort p(client_name(local_port(listener)));
    ASSERT_EQ(p.result, 0);
    PortAvailable(p.h);
    PortRecord* r = port_record(p.h);
    if (r->connect_state != 1) GTEST_SKIP() << "the system did not keep the connect pending";
    uint16_t first_deadline = r->connect_deadline;
    EXPECT_EQ(first_deadline, uint16_t(Now16() + 10000));

    // At 9999 ms the attempt is still pending (state 1).
    g_fake_now = g_fake_now + 9999;
    ClockSample();
    PortAvailable(p.h);
    EXPECT_EQ(r->connect_state, 1u);
    // At exactly 10000 ms, one poll drops the attempt (state 0), and the next poll starts a fresh
    // one with a new 10000 ms deadline.
    g_fake_now = g_fake_now + 1;
    ClockSample();
    PortAvailable(p.h);  // gives the attempt up
    EXPECT_EQ(r->connect_state, 0u);
    PortAvailable(p.h);  // and starts a new one
    EXPECT_EQ(r->connect_state, 1u);
    EXPECT_EQ(r->connect_deadline, uint16_t(Now16() + 10000));
}
