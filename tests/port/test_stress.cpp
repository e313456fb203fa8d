// The port table under rough use: a burst of TCP clients, peers that reset
// in the middle of a frame, and a hundred open and close cycles of every kind
// of port. SIGPIPE keeps its default action in this program, which would end
// it: none of this may raise it. Every test ends with the number of open
// descriptors where it started.
#include <dirent.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>

#include "port/port_internal.h"
#include "tests/port/port_test_util.h"
#include "tests/support/helpers.h"

using namespace porttest;

namespace {

using namespace testsupport;

// A client that connects without waiting (many connect at once).
int connect_nonblocking(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

bool wait_writable(int fd, int limit_ms = 5000) {
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, limit_ms) == 1 && (p.revents & POLLOUT);
}

// Closes with a reset (RST) instead of an orderly close.
void reset_close(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

int connected_clients(PortHandle h) {
    const PortRecord* r = port_record(h);
    return int(std::count_if(std::begin(r->clients), std::end(r->clients), [](int c) { return c >= 0; }));
}

class PortStress : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
        start_fds = open_descriptors();
        ASSERT_GT(start_fds, 0);
    }
    void TearDown() override { EXPECT_EQ(open_descriptors(), start_fds) << "descriptors left open"; }
    int start_fds = 0;
};

}  // namespace

// Seventeen clients connect at once to a port with sixteen client slots:
// sixteen are taken at once, the seventeenth waits in the queue until a slot
// is free, and no client's frame is lost or mixed with another's.
TEST_F(PortStress, SeventeenClientsConnectingAtOnce) {
    constexpr int N = TCP_CLIENT_SLOTS + 1;
    {
        OpenPort p("TCPS_0");
        ASSERT_EQ(p.result, 0);
        const uint16_t port = PortTcpLocalPort(p.h);
        std::vector<int> clients;
        struct CloseAll {
            std::vector<int>& fds;
            ~CloseAll() {
                for (int fd : fds)
                    if (fd >= 0) close(fd);
            }
        } close_all{clients};
        for (int i = 0; i < N; ++i) clients.push_back(connect_nonblocking(port));
        for (int fd : clients) ASSERT_GE(fd, 0);
        for (int fd : clients) ASSERT_TRUE(wait_writable(fd)) << "every connect completes";
        for (int i = 0; i < N; ++i) {
            const uint8_t frame[4] = {0x60, uint8_t(i), 0x21, uint8_t(0xA0 + i)};
            ASSERT_TRUE(fd_send(clients[size_t(i)], std::vector<uint8_t>(frame, frame + 4)));
        }
        ASSERT_TRUE(wait_until([&] { return PortAvailable(p.h) >= 4 * TCP_CLIENT_SLOTS; }));
        EXPECT_EQ(connected_clients(p.h), TCP_CLIENT_SLOTS);

        // One leaves; the one that waited takes its slot and is heard.
        const int waiting = [&] {
            for (int i = 0; i < N; ++i) {
                bool seen = false;
                for (int c : port_record(p.h)->clients) {
                    sockaddr_in a{}, b{};
                    socklen_t la = sizeof a, lb = sizeof b;
                    getpeername(c, reinterpret_cast<sockaddr*>(&a), &la);
                    getsockname(clients[size_t(i)], reinterpret_cast<sockaddr*>(&b), &lb);
                    if (c >= 0 && a.sin_port == b.sin_port) seen = true;
                }
                if (!seen) return i;
            }
            return -1;
        }();
        ASSERT_GE(waiting, 0) << "one client must still wait";
        const int leaving = waiting == 0 ? 1 : 0;
        close(clients[size_t(leaving)]);
        clients[size_t(leaving)] = -1;
        ASSERT_TRUE(wait_until([&] { return PortAvailable(p.h) >= 4 * N; }));

        std::set<int> heard;
        for (int k = 0; k < N; ++k) {
            uint8_t f[4];
            ASSERT_EQ(PortRead(p.h, f, 4), 1);
            ASSERT_EQ(f[0], 0x60) << "frames arrive whole, one client after another";
            ASSERT_EQ(f[3], uint8_t(0xA0 + f[1]));
            heard.insert(f[1]);
        }
        EXPECT_EQ(heard.size(), size_t(N));

        // A reply reaches every client still connected.
        ASSERT_EQ(PortWrite(p.h, "ok", 2), 1);
        for (int fd : clients) {
            if (fd >= 0) {
                EXPECT_EQ(fd_receive(fd, 2), bytes("ok"));
            }
        }
    }
}

// Clients that reset their connection halfway through a frame: the port
// drops them, keeps what did arrive for its reader, still writes to the
// client after them in slot order (without a signal), and goes on taking new
// clients.
TEST_F(PortStress, ServerClientsResettingMidFrame) {
    OpenPort p("TCPS_0");
    ASSERT_EQ(p.result, 0);
    const uint16_t port = PortTcpLocalPort(p.h);
    // The steady client takes slot 1; every client that resets takes slot 0.
    int placeholder = tcp_connect(port);
    ASSERT_TRUE(wait_until([&] { PortAvailable(p.h); return connected_clients(p.h) == 1; }));
    int steady = tcp_connect(port);
    ASSERT_TRUE(wait_until([&] { PortAvailable(p.h); return connected_clients(p.h) == 2; }));
    close(placeholder);
    ASSERT_TRUE(wait_until([&] { PortAvailable(p.h); return connected_clients(p.h) == 1; }));
    ASSERT_GE(port_record(p.h)->clients[1], 0);
    for (int round = 0; round < 20; ++round) {
        int c = tcp_connect(port);
        ASSERT_GE(c, 0);
        ASSERT_TRUE(wait_until([&] { PortAvailable(p.h); return connected_clients(p.h) == 2; }));
        ASSERT_TRUE(fd_send(c, {0x60, 0x01}));  // half a frame
        ASSERT_TRUE(wait_until([&] { return PortAvailable(p.h) >= 2; }));
        reset_close(c);
        PortWrite(p.h, "w", 1);  // 0 once the reset has arrived: that client is gone
        ASSERT_EQ(fd_receive(steady, 1), bytes("w")) << "round " << round;
        ASSERT_TRUE(wait_until([&] { PortAvailable(p.h); return connected_clients(p.h) == 1; }))
            << "the reset client is dropped";
        EXPECT_EQ(port_take(p.h, 2), std::vector<uint8_t>({0x60, 0x01}));
        ASSERT_TRUE(fd_send(steady, {0x21, uint8_t(round)}));
        EXPECT_EQ(port_take(p.h, 2), std::vector<uint8_t>({0x21, uint8_t(round)}));
    }
    close(steady);
}

// The peer of a client port resets halfway through a reply: the port
// connects again by itself and the next exchange works.
TEST_F(PortStress, ClientPeerResettingMidReply) {
    int listener = tcp_listen();
    ASSERT_GE(listener, 0);
    {
        OpenPort p("TCPC_127.0.0.1:" + std::to_string(local_port(listener)));
        ASSERT_EQ(p.result, 0);
        for (int round = 0; round < 20; ++round) {
            PortPurge(p.h);
            int peer = -1;
            ASSERT_TRUE(wait_until([&] {
                PortWrite(p.h, "q", 1);  // brings the connection up
                pollfd pl{listener, POLLIN, 0};
                if (poll(&pl, 1, 0) == 1) peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                return peer >= 0;
            }));
            ASSERT_TRUE(fd_send(peer, {0x00, 0x01, 0x02}));  // part of a reply
            ASSERT_TRUE(wait_until([&] { return PortAvailable(p.h) >= 3; }));
            reset_close(peer);
            // Writes after the reset fail quietly (no SIGPIPE) until the
            // port has connected again.
            for (int i = 0; i < 5; ++i) PortWrite(p.h, "x", 1);
            PortAvailable(p.h);
        }
    }
    close(listener);
}

// A hundred open and close cycles of every kind of port, each used for a
// little I/O, leave no descriptor and no memory behind.
TEST_F(PortStress, HundredOpenCloseCyclesOfEveryKind) {
    constexpr int CYCLES = 100;
    uint8_t b[4];
    for (int i = 0; i < CYCLES; ++i) {
        OpenPort s("STUB");
        ASSERT_EQ(s.result, 0);
        EXPECT_EQ(PortWrite(s.h, "x", 1), 1);
    }
    for (int i = 0; i < CYCLES; ++i) {
        OpenPort p("TCPS_0");
        ASSERT_EQ(p.result, 0);
        int c = tcp_connect(PortTcpLocalPort(p.h));
        ASSERT_GE(c, 0);
        ASSERT_TRUE(fd_send(c, bytes("ab")));
        ASSERT_EQ(port_take(p.h, 2), bytes("ab"));
        ASSERT_EQ(PortWrite(p.h, "cd", 2), 1);
        ASSERT_EQ(fd_receive(c, 2), bytes("cd"));
        close(c);
    }
    int listener = tcp_listen();
    ASSERT_GE(listener, 0);
    const std::string client_name = "TCPC_127.0.0.1:" + std::to_string(local_port(listener));
    for (int i = 0; i < CYCLES; ++i) {
        OpenPort p(client_name);
        ASSERT_EQ(p.result, 0);
        ASSERT_EQ(PortWrite(p.h, "ab", 2), 1);
        int peer = tcp_accept(listener);
        ASSERT_GE(peer, 0);
        ASSERT_EQ(fd_receive(peer, 2), bytes("ab"));
        ASSERT_TRUE(fd_send(peer, bytes("cd")));
        ASSERT_EQ(port_take(p.h, 2), bytes("cd"));
        close(peer);
    }
    close(listener);
    {
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        for (int i = 0; i < CYCLES; ++i) {
            OpenPort p(pty.path);
            ASSERT_EQ(p.result, 0) << "cycle " << i;
            ASSERT_EQ(PortWrite(p.h, "a", 1), 1);
            ASSERT_EQ(pty.receive(1), bytes("a"));
            ASSERT_TRUE(pty.send(bytes("b")));
            ASSERT_EQ(PortReadTimeout(p.h, b, 1, 2000), 1);
            EXPECT_EQ(b[0], 'b');
        }
    }
}
