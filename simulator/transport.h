// How the simulator's bytes travel: a pty it creates, a loopback TCP
// listening socket, a TCP connection to the tool's server (reconnected when
// it drops) or a real serial device. Non-blocking descriptors only; the
// simulator's thread polls them.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zsim {

class Transport {
public:
    enum Kind { NONE, PTY, TCP_LISTEN, TCP_CONNECT, SERIAL };

    Transport() = default;
    ~Transport() { close_all(); }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Each returns 0 or an errno-style code; *note is the trace line.
    int open_pty(std::string* slave_path, const char* link_path, std::string* note);
    int open_listen(uint16_t port, uint16_t* chosen_port, std::string* note);
    int open_connect(const char* host, uint16_t port, std::string* note);  // connects later
    int open_serial(const char* device, int baud, std::string* note);
    // Closes every descriptor and removes the pty's symlink.
    void close_all();

    Kind kind() const { return kind_; }
    bool connected() const { return connected_; }
    bool has_data() const { return data_fd_ >= 0; }

    enum Event { NOTHING = 0, READABLE = 1, ACCEPTABLE = 2 };
    // Waits up to timeout_ms for bytes or a client (sleeps when there is no
    // descriptor yet). Returns the Event bits.
    int wait(int timeout_ms);
    // Takes a waiting client; true when one came. A new client replaces the
    // connected one (*replaced).
    bool accept_client(bool* replaced);
    // Connects to the tool's server when due (at most every RECONNECT_MS).
    bool try_connect(double now_ms, std::string* note);
    // > 0 bytes read; 0 nothing for now; -1 the peer went away (TCP).
    ssize_t read(uint8_t* buf, size_t n);
    // Bytes written, 0 when the peer is slow, -1 on error (drop the bytes).
    ssize_t write(const uint8_t* p, size_t n);
    // The TCP peer went away: close its descriptor (a pty or serial line stays).
    void drop_peer();
    // Hangs up on the tool, as a controller losing power would: a TCP peer is
    // dropped (a connecting transport connects again later); a pty is closed
    // on both of our ends, so the tool sees the hang-up, and a fresh one is
    // opened for the next open (the link, if any, follows it). A serial line
    // cannot hang up: false. *note is the trace line.
    bool hang_up(std::string* note);
    // The pty's current slave path (empty for other transports).
    const std::string& pty_path() const { return pty_path_; }

    static constexpr double RECONNECT_MS = 200.0;

private:
    Kind kind_ = NONE;
    int data_fd_ = -1;
    int listen_fd_ = -1;
    int pty_slave_ = -1;  // kept open so the pty survives the tool closing it
    std::string link_path_;
    std::string pty_path_;
    std::string host_;
    uint16_t port_ = 0;
    double next_connect_ms_ = 0;
    bool connected_ = false;
};

}  // namespace zsim
