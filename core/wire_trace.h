// A readable account of the line: every request frame and every reply with
// its time, direction, bytes and meaning (command, address, area, length,
// whether each check value is right, status bytes, the last-error reason).
//
// Replies carry no header, so their meaning follows from the request before
// them: the decoder keeps the last request and cuts the received bytes into
// its reply by the reply length that request implies. It is fed the bytes as
// they pass the port layer (PortSetTap) and hands out finished lines; it does
// no I/O itself, so the command-line program, the tests and the simulator
// can all use it.
//
// Password writes (login, new admin or calibration password) are shown with
// their data bytes masked: a trace file is something people mail around.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/request_frames.h"

// What a request frame is: its kind and its full length on the wire (from
// the command set's table, core/request_frames.h) and the length of the
// reply it asks for.
struct WireShape {
    int kind = WK_UNKNOWN;
    int frame_len = 0;   // 0 while more bytes are needed to know it
    int reply_len = 0;   // bytes; 0 none; WIRE_TEXT_REPLY a terminated text
};
constexpr int WIRE_TEXT_REPLY = -1;
constexpr int WIRE_TEXT_MAX = 129;  // the exchange engine's limit

// Shape of the request at p of which have bytes (at least 3) are known.
WireShape wire_shape(const uint8_t* p, size_t have);

// Meaning of a complete request frame, e.g.
// "mem read area 0 addr 0x003101 (main settings) count 68 crc, head check ok".
std::string describe_request(const uint8_t* p, size_t n);
// Meaning of the reply r (n bytes) to the request req (req_n bytes);
// complete tells whether all reply_len bytes arrived.
std::string describe_reply(const uint8_t* req, size_t req_n, const uint8_t* r, size_t n,
                           bool complete);

class WireTrace {
public:
    using Sink = void (*)(void* ctx, const char* line);
    WireTrace(Sink sink, void* ctx) : sink_(sink), ctx_(ctx) {}

    // Bytes handed to the line, received by a reader, or dropped by a purge;
    // ms is the time stamp to show for them.
    void tx(uint32_t ms, const uint8_t* data, int n);
    void rx(uint32_t ms, const uint8_t* data, int n);
    void purged(uint32_t ms, const uint8_t* data, int n);
    // Shows whatever is still pending (an unfinished frame or reply).
    void flush();

private:
    static constexpr int BUF = 512;
    void emit(uint32_t ms, const char* dir, const uint8_t* d, int n, const std::string& meaning);
    void finish_request();
    void finish_reply(bool complete);

    Sink sink_;
    void* ctx_;
    uint8_t req_[BUF] = {};
    int req_n_ = 0;
    uint32_t req_ms_ = 0;
    // The last complete request, which the reply belongs to.
    uint8_t last_[BUF] = {};
    int last_n_ = 0;
    int expect_ = 0;          // reply length of last_, WIRE_TEXT_REPLY or 0
    uint8_t rep_[BUF] = {};
    int rep_n_ = 0;
    uint32_t rep_ms_ = 0;
};
