// Frame parser, fault injection and byte timing of the simulated line.
#include "simulator/line.h"

#include <algorithm>
#include <cstdio>

#include "protocol/frame.h"
#include "simulator/sim_internal.h"

namespace zsim {

void Line::log(double t, const std::string& what) {
    char head[32];
    std::snprintf(head, sizeof head, "%10.1f ms  ", t);
    std::string line = head + what;
    trace_.push_back(line);
    if (trace_.size() > TRACE_KEEP) trace_.pop_front();
    if (sink_) sink_(line);
}

void Line::log_bytes(double t, const char* dir, const uint8_t* p, size_t n, const std::string& meaning) {
    log(t, std::string(dir) + " " + hex_bytes(p, n) + (meaning.empty() ? "" : "  " + meaning));
}

int Line::count(int kind) const {
    if (kind == K_ANY) {
        int n = 0;
        for (int k = 0; k < K_COUNT; ++k) n += counts_[k];
        return n;
    }
    return kind >= 0 && kind < K_COUNT ? counts_[kind] : 0;
}

void Line::reset_counters() {
    std::fill(std::begin(counts_), std::end(counts_), 0);
    overlaps_ = 0;
}

void Line::reset() {
    out_.clear();
    pending_.clear();
}

void Line::queue(double due, std::vector<uint8_t> bytes, bool hang_up) {
    OutChunk oc{due, std::move(bytes), hang_up};
    auto at = std::upper_bound(out_.begin(), out_.end(), due,
                               [](double d, const OutChunk& c) { return d < c.due_ms; });
    out_.insert(at, std::move(oc));
}

// Puts bytes on the line from 'start' on, byte by byte when the line time
// is emulated.
void Line::queue_line(double start, const std::vector<uint8_t>& bytes) {
    const double bm = byte_ms();
    if (bm <= 0) {
        queue(start, bytes);
        return;
    }
    for (size_t i = 0; i < bytes.size(); ++i) queue(start + bm * double(i + 1), {bytes[i]});
}

void Line::send_reply(double now, Reply r, int kind, size_t request_len) {
    const bool hit = (fault.kind == K_ANY || fault.kind == kind) && fault.count != 0;
    const bool other_address = fault.answer_as >= 0 && kind == K_IDENTIFY;
    const bool faulty = hit && (fault.no_reply || fault.bad_check || fault.split_bytes > 0 || fault.late_ms > 0 ||
                                !fault.stray.empty() || !fault.stray_before.empty() || fault.hang_up_after >= 0 ||
                                other_address);
    if (faulty && fault.count > 0) --fault.count;
    if (r.none) return;
    if (faulty && fault.no_reply) {
        log(now, "   reply suppressed (fault: no reply)");
        return;
    }
    std::string note;
    if (faulty && other_address && r.bytes.size() == 4) {
        // A second device, or one that takes another's address: a well-formed
        // reply from the wrong address.
        r.bytes[0] = uint8_t(fault.answer_as);
        r.bytes[3] = Check8(r.bytes.data(), 3);
        note += " [fault: answers as " + std::to_string(fault.answer_as) + "]";
    }
    if (faulty && fault.bad_check && !r.bytes.empty()) {
        const int pos = r.check_pos >= 0 ? r.check_pos : int(r.bytes.size()) - 1;
        r.bytes[size_t(pos)] ^= 0x5A;
        note += " [fault: wrong check]";
    }
    // The reply starts once the whole request has crossed the line and the
    // controller has done its work (a flash write, say).
    double t = now + byte_ms() * double(request_len) + r.delay_ms;
    if (faulty && fault.late_ms > 0) {
        t += fault.late_ms;
        note += " [fault: late " + std::to_string(fault.late_ms) + " ms]";
    }
    // Stray bytes in front go out with the reply, in the same write, as
    // noise the controller's transmitter sent right before it would.
    size_t lead = 0;
    if (faulty && !fault.stray_before.empty()) {
        log_bytes(now, "TX", fault.stray_before.data(), fault.stray_before.size(), "stray bytes before the reply (fault)");
        r.bytes.insert(r.bytes.begin(), fault.stray_before.begin(), fault.stray_before.end());
        lead = fault.stray_before.size();
    }
    if (faulty && fault.hang_up_after >= 0) {
        // Part of the reply -- never all of it, so a one-byte answer is not
        // sent at all -- then the line goes dead: nothing after it.
        const size_t body = r.bytes.size() - lead;
        const size_t n = lead + std::min(body == 0 ? 0 : body - 1, size_t(fault.hang_up_after));
        const std::vector<uint8_t> part(r.bytes.begin(), r.bytes.begin() + long(n));
        queue_line(t, part);
        queue(t + byte_ms() * double(n), {}, true);
        log_bytes(now, "TX", part.data(), part.size(),
                  std::string("reply to ") + kind_name(kind) + note + " [fault: hang up after " +
                      std::to_string(n) + " of " + std::to_string(r.bytes.size()) + " bytes]");
        return;
    }
    if (faulty && fault.split_bytes > 0 && int(r.bytes.size()) > fault.split_bytes) {
        note += " [fault: split in parts of " + std::to_string(fault.split_bytes) + ", " +
                std::to_string(fault.split_delay_ms) + " ms apart]";
        for (size_t i = 0; i < r.bytes.size(); i += size_t(fault.split_bytes)) {
            const size_t n = std::min(r.bytes.size() - i, size_t(fault.split_bytes));
            std::vector<uint8_t> part(r.bytes.begin() + long(i), r.bytes.begin() + long(i + n));
            queue_line(t, part);
            t += fault.split_delay_ms + byte_ms() * double(n);
        }
    } else {
        queue_line(t, r.bytes);
        t += byte_ms() * double(r.bytes.size());
    }
    log_bytes(now, "TX", r.bytes.data(), r.bytes.size(), std::string("reply to ") + kind_name(kind) + note);
    if (faulty && !fault.stray.empty()) {
        queue_line(t, fault.stray);
        log_bytes(now, "TX", fault.stray.data(), fault.stray.size(), "stray bytes (fault)");
    }
}

void Line::bad_frame(double t, const uint8_t* p, size_t n, const char* why) {
    ++counts_[K_BAD_FRAME];
    log_bytes(t, "RX", p, n, std::string("bad frame, no reply: ") + why);
}

void Line::parse(double t) {
    for (;;) {
        size_t skip = 0;
        while (skip < pending_.size() && pending_[skip] != FRAME_START) ++skip;
        if (skip > 0) {
            log_bytes(t, "RX", pending_.data(), skip, "noise, ignored");
            pending_.erase(pending_.begin(), pending_.begin() + long(skip));
        }
        if (pending_.size() < size_t(HEAD)) return;
        const uint8_t* p = pending_.data();
        if (Check8(p, 3) != p[3]) {
            bad_frame(t, p, size_t(HEAD), "head check");
            pending_.erase(pending_.begin());
            continue;
        }
        const size_t len = frame_length(p, pending_.size());
        if (len == 0 || pending_.size() < len) {
            // A memory write whose header is damaged must not make us wait
            // for a payload that is not coming.
            if (frame_header_bad(p, pending_.size())) {
                bad_frame(t, p, size_t(HEAD + request_shape(p[2]).body), "header check");
                pending_.erase(pending_.begin());
                continue;
            }
            return;
        }
        if (!frame_body_ok(p, len)) {
            bad_frame(t, p, len, "body check");
            pending_.erase(pending_.begin(), pending_.begin() + long(len));
            continue;
        }
        int kind = K_OTHER;
        std::string meaning;
        Reply r = model_.answer(p, len, &kind, &meaning);
        if (!out_.empty()) {
            ++overlaps_;
            meaning += " [while an earlier reply is still going out]";
        }
        log_bytes(t, "RX", p, len, meaning);
        ++counts_[kind];
        const int new_baud = r.line_baud;
        send_reply(t, std::move(r), kind, len);
        // The controller moved its line (this request still came at the old
        // rate): byte times follow, when they are emulated at all.
        if (new_baud > 0 && baud_emulation > 0) {
            baud_emulation = new_baud;
            log(t, "   emulated line rate now " + std::to_string(new_baud));
        }
        pending_.erase(pending_.begin(), pending_.begin() + long(len));
    }
}

void Line::expire(double t) {
    if (!pending_.empty() && t - last_rx_ms_ > FRAME_GAP_MS) {
        log_bytes(t, "RX", pending_.data(), pending_.size(), "incomplete frame dropped");
        pending_.clear();
    }
}

void Line::receive(double t, const uint8_t* p, size_t n) {
    rx_.push_back(RxChunk{t, std::vector<uint8_t>(p, p + n)});
    if (rx_.size() > RX_KEEP) rx_.pop_front();
    if (fault.echo) queue(t, std::vector<uint8_t>(p, p + n));
    expire(t);
    last_rx_ms_ = t;
    pending_.insert(pending_.end(), p, p + n);
    parse(t);
}

}  // namespace zsim
