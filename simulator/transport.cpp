// The simulator's transports over POSIX descriptors.
#include "simulator/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace zsim {

namespace {

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Turns off Nagle's delay so short reply frames leave at once and the queue's due times hold on
// the wire.
void no_delay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Only the listed rates map to a speed; any other value gives B0, which open_serial rejects with
// EINVAL.
speed_t speed_of(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

}  // namespace

// Refuses with EBUSY once any transport has been opened. The slave is switched to raw mode so the
// line discipline neither echoes nor translates the frame bytes.
int Transport::open_pty(std::string* slave_path, const char* link_path, std::string* note) {
    if (kind_ != NONE) return EBUSY;
    int master = -1, slave = -1;
    char name[256] = {};
    // Falls back to EIO if errno is 0, so a failure never looks like success.
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return errno ? errno : EIO;
    termios tio;
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    set_nonblock(master);
    if (link_path && *link_path) {
        // Removes whatever is at the path first, so an old link does not make symlink fail with
        // EEXIST.
        unlink(link_path);
        if (symlink(name, link_path) != 0) {
            int e = errno;
            close(master);
            close(slave);
            return e;
        }
        // Recorded only after the link succeeds, so close_all removes only a link this transport
        // made.
        link_path_ = link_path;
    }
    kind_ = PTY;
    data_fd_ = master;
    pty_slave_ = slave;
    // A pty has no handshake, so it counts as connected from its open.
    connected_ = true;
    pty_path_ = name;
    if (slave_path) *slave_path = name;
    *note = std::string("pty ") + name + (link_path_.empty() ? "" : " linked at " + link_path_);
    return 0;
}

// Binds to loopback only. Port 0 lets the kernel choose, and getsockname reads back the port
// actually bound; SO_REUSEADDR lets a restart reuse a port still in TIME_WAIT.
int Transport::open_listen(uint16_t port, uint16_t* chosen_port, std::string* note) {
    if (kind_ != NONE) return EBUSY;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return errno;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl) != 0) {
        int e = errno;
        close(fd);
        return e;
    }
    set_nonblock(fd);
    kind_ = TCP_LISTEN;
    listen_fd_ = fd;
    if (chosen_port) *chosen_port = ntohs(sa.sin_port);
    *note = "listening on 127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    return 0;
}

// Accepts only a numeric IPv4 address, with no name lookup, and opens nothing; try_connect makes
// the actual connection later from the thread.
int Transport::open_connect(const char* host, uint16_t port, std::string* note) {
    if (kind_ != NONE) return EBUSY;
    in_addr probe;
    if (host == nullptr || inet_pton(AF_INET, host, &probe) != 1) return EINVAL;
    kind_ = TCP_CONNECT;
    host_ = host;
    port_ = port;
    *note = "connecting to " + host_ + ":" + std::to_string(port);
    return 0;
}

int Transport::open_serial(const char* device, int baud, std::string* note) {
    if (kind_ != NONE) return EBUSY;
    const speed_t sp = speed_of(baud);
    if (sp == B0) return EINVAL;
    // O_NOCTTY keeps the device from becoming the process's controlling terminal.
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        int e = errno;
        close(fd);
        return e;
    }
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, CREAD enables the receiver, and clearing CRTSCTS
    // turns off hardware flow control.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CRTSCTS;
    cfsetispeed(&tio, sp);
    cfsetospeed(&tio, sp);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        int e = errno;
        close(fd);
        return e;
    }
    kind_ = SERIAL;
    data_fd_ = fd;
    connected_ = true;
    *note = std::string("serial ") + device + " at " + std::to_string(baud);
    return 0;
}

void Transport::close_all() {
    if (data_fd_ >= 0) close(data_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
    if (pty_slave_ >= 0) close(pty_slave_);
    data_fd_ = listen_fd_ = pty_slave_ = -1;
    if (!link_path_.empty()) unlink(link_path_.c_str());
    link_path_.clear();
    pty_path_.clear();
    connected_ = false;
}

// With no descriptor at all, it sleeps the whole timeout so the loop does not spin. Hang-up and
// error conditions count as READABLE, so read() is called and can report the closed peer.
int Transport::wait(int timeout_ms) {
    pollfd pf[2];
    int n = 0, data_at = -1, listen_at = -1;
    if (data_fd_ >= 0) {
        data_at = n;
        pf[n++] = pollfd{data_fd_, POLLIN, 0};
    }
    if (listen_fd_ >= 0) {
        listen_at = n;
        pf[n++] = pollfd{listen_fd_, POLLIN, 0};
    }
    if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return NOTHING;
    }
    if (poll(pf, nfds_t(n), timeout_ms) <= 0) return NOTHING;
    int ev = NOTHING;
    if (data_at >= 0 && (pf[data_at].revents & (POLLIN | POLLHUP | POLLERR))) ev |= READABLE;
    if (listen_at >= 0 && (pf[listen_at].revents & POLLIN)) ev |= ACCEPTABLE;
    return ev;
}

// Only one client is served at a time; a new one closes the previous descriptor.
bool Transport::accept_client(bool* replaced) {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return false;
    *replaced = data_fd_ >= 0;
    if (data_fd_ >= 0) close(data_fd_);
    set_nonblock(fd);
    no_delay(fd);
    data_fd_ = fd;
    connected_ = true;
    return true;
}

// The next attempt time is set before trying, so a failed attempt at 50 ms is retried no earlier
// than 250 ms. A connect still pending after 100 ms counts as failed and its socket is closed.
bool Transport::try_connect(double now_ms, std::string* note) {
    if (kind_ != TCP_CONNECT || data_fd_ >= 0 || now_ms < next_connect_ms_) return false;
    next_connect_ms_ = now_ms + RECONNECT_MS;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    if (inet_pton(AF_INET, host_.c_str(), &sa.sin_addr) != 1) {
        close(fd);
        return false;
    }
    set_nonblock(fd);
    int r = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd pf{fd, POLLOUT, 0};
        int err = 0;
        socklen_t el = sizeof err;
        if (poll(&pf, 1, 100) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0) r = 0;
    }
    if (r != 0) {
        close(fd);
        return false;
    }
    no_delay(fd);
    data_fd_ = fd;
    connected_ = true;
    *note = "connected to " + host_ + ":" + std::to_string(port_);
    return true;
}

// EAGAIN and EINTR give 0. For TCP, end of file or any other error gives -1 so the caller drops
// the peer; a pty or serial line never gives -1 and stays in place.
ssize_t Transport::read(uint8_t* buf, size_t n) {
    if (data_fd_ < 0) return 0;
    ssize_t got = ::read(data_fd_, buf, n);
    if (got > 0) return got;
    if (kind_ == TCP_LISTEN || kind_ == TCP_CONNECT) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) return -1;
    } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
        // A pty whose other side is closed reports EIO/HUP; keep the poll
        // from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// EAGAIN and EINTR become 0 so flush_due keeps the bytes; any other error passes through as a
// negative value.
ssize_t Transport::write(const uint8_t* p, size_t n) {
    if (data_fd_ < 0) return -1;
    ssize_t w = ::write(data_fd_, p, n);
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return w;
}

// A pty or serial descriptor is the line itself, so it is left open.
void Transport::drop_peer() {
    if (kind_ == PTY || kind_ == SERIAL) return;
    if (data_fd_ >= 0) close(data_fd_);
    data_fd_ = -1;
    connected_ = false;
}

bool Transport::hang_up(std::string* note) {
    switch (kind_) {
    case TCP_LISTEN:
    case TCP_CONNECT:
        drop_peer();
        *note = "hung up on the peer (fault)";
        return true;
    case PTY: {
        // Copied before the member is cleared, so the new pty can be linked at the same path.
        const std::string link = link_path_;
        close(data_fd_);
        close(pty_slave_);
        data_fd_ = pty_slave_ = -1;
        link_path_.clear();  // open_pty points it at the new pty
        // open_pty refuses with EBUSY unless the kind is NONE. If the reopen fails, the transport
        // stays NONE with no descriptors, and wait() just sleeps.
        kind_ = NONE;
        connected_ = false;
        std::string opened;
        const int e = open_pty(nullptr, link.empty() ? nullptr : link.c_str(), &opened);
        *note = "hung up on the pty (fault); " + (e == 0 ? "now " + opened : std::string("no new pty"));
        return true;
    }
    default:
        *note = "a serial line cannot hang up (fault): the reply is only cut short";
        return false;
    }
}

}  // namespace zsim
