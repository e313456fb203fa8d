// The line: what the simulated controllers hear and say, apart from how the
// bytes travel. It cuts the received bytes into request frames (frames.h
// gives every frame's length), drops damaged frames without a reply, hands
// good ones to the model and puts the replies on an output queue with their
// due times -- the one place where faults (no reply, wrong check, split,
// late, stray bytes before or after the reply, echo, hanging up halfway
// through the reply, an identify answered as another address) and the byte time of an emulated line rate are
// applied. It keeps the trace, the counters and the received chunks.
//
// No I/O and no clock of its own: the caller passes the time in ms and
// writes the queued bytes when they are due, so tests can drive it directly.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "simulator/frames.h"
#include "simulator/model.h"

namespace zsim {

// Faults applied to replies (echo applies to every received byte).
struct Fault {
    bool no_reply = false;
    bool bad_check = false;        // the reply's check byte is wrong
    int split_bytes = 0;           // > 0: the reply goes out in parts of this size
    int split_delay_ms = 0;        // pause between the parts
    int late_ms = 0;               // delay before the first reply byte
    std::vector<uint8_t> stray;    // bytes sent right after the reply
    std::vector<uint8_t> stray_before;  // bytes sent right before the reply
    int hang_up_after = -1;        // >= 0: send this many reply bytes (never all), then hang up
    bool echo = false;             // every received byte is sent back at once
    int answer_as = -1;            // >= 0: an identify reply names this address (check byte made to fit)
    int kind = K_ANY;              // only replies to this kind of request
    int count = -1;                // only this many replies (-1: all)
};

struct RxChunk {
    double t_ms;                 // since the simulator was constructed
    std::vector<uint8_t> bytes;  // as one read() returned them
};

struct OutChunk {
    double due_ms;
    std::vector<uint8_t> bytes;
    bool hang_up = false;  // once the bytes are out, the transport hangs up
};

class Line {
public:
    // A partial frame that sees no new byte for this long is dropped, as a
    // controller's receive time-out would.
    static constexpr double FRAME_GAP_MS = 500.0;

    explicit Line(ControllerModel& model) : model_(model) {}

    // Bytes as one read returned them at time t.
    void receive(double t, const uint8_t* p, size_t n);
    // Drops a partial frame that has waited longer than FRAME_GAP_MS.
    void expire(double t);
    // Forgets the partial frame and the queued output (the peer went away).
    void reset();

    // The output queue, sorted by due time.
    bool output_empty() const { return out_.empty(); }
    double next_due() const { return out_.empty() ? 0.0 : out_.front().due_ms; }
    OutChunk& front() { return out_.front(); }
    void pop_front() { out_.erase(out_.begin()); }

    // Trace: "   123.4 ms  RX 60 01 21 BA  identify addr=1". Lines are kept
    // (the last TRACE_KEEP) and also handed to the sink, if any.
    void log(double t, const std::string& what);
    void set_sink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
    const std::deque<std::string>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }

    int count(int kind) const;  // K_ANY: all kinds
    void reset_counters();
    // Requests that arrived while the reply to an earlier one was still
    // going out: a master that starts a request before the previous one's
    // reply (or its time-out) breaks the one-request-at-a-time rule.
    int overlaps() const { return overlaps_; }
    const std::deque<RxChunk>& received() const { return rx_; }
    void clear_received() { rx_.clear(); }

    Fault fault;
    int baud_emulation = 0;  // 0: off; else emulate this line rate (8N1)

    static constexpr size_t TRACE_KEEP = 20000;
    static constexpr size_t RX_KEEP = 4096;

private:
    double byte_ms() const { return baud_emulation > 0 ? 10000.0 / baud_emulation : 0.0; }
    void log_bytes(double t, const char* dir, const uint8_t* p, size_t n, const std::string& meaning);
    void queue(double due, std::vector<uint8_t> bytes, bool hang_up = false);
    void queue_line(double start, const std::vector<uint8_t>& bytes);
    void send_reply(double t, Reply r, int kind, size_t request_len);
    void bad_frame(double t, const uint8_t* p, size_t n, const char* why);
    void parse(double t);

    ControllerModel& model_;
    std::vector<uint8_t> pending_;  // bytes of a frame not yet complete
    double last_rx_ms_ = 0;
    std::vector<OutChunk> out_;
    std::function<void(const std::string&)> sink_;
    std::deque<std::string> trace_;
    int counts_[K_COUNT] = {};
    int overlaps_ = 0;
    std::deque<RxChunk> rx_;
};

}  // namespace zsim
