// Echo suppression for two-wire RS-485 converters that send every byte the
// PC transmits back to it.
//
// Each write opens (or extends) an expectation: the bytes just sent. Bytes
// that arrive afterwards are compared with it one by one. While they match
// they are held back (not put into the ring); when the whole expectation has
// matched it was the echo and is dropped. The first byte that differs shows
// that this converter did not echo (or that the echo is over): the held bytes
// and everything after them go into the ring unchanged, so a converter that
// does not echo sees exactly the bytes it always did. Held bytes that are
// not completed within ECHO_HOLD_MS are released as well: an echo arrives as
// one stream right behind the write, and a reply that happens to begin like
// the request must not be kept from its reader.
#include <cstring>

#include "port/port_internal.h"

namespace {

constexpr uint32_t ECHO_HOLD_MS = 100;

void release_held(PortRecord& r) {
    if (r.echo_pos > 0) ring_append(r, r.echo_expect, r.echo_pos);
    r.echo_pos = 0;
    r.echo_len = 0;
}

}  // namespace

void echo_reset(PortRecord& r) {
    r.echo_len = 0;
    r.echo_pos = 0;
}

void echo_note_write(PortRecord& r, const uint8_t* data, int n) {
    if (n <= 0) return;
    if (r.echo_len + n > int(sizeof r.echo_expect)) {
        // Longer than any frame of the protocol: not worth guessing about.
        release_held(r);
        return;
    }
    memcpy(r.echo_expect + r.echo_len, data, size_t(n));
    r.echo_len = int16_t(r.echo_len + n);
    r.echo_last_ms = port_monotonic_ms();
}

int echo_held(const PortRecord& r) { return r.echo_pos; }

void echo_expire(PortRecord& r) {
    if (r.echo_pos > 0 && port_monotonic_ms() - r.echo_last_ms >= ECHO_HOLD_MS) release_held(r);
}

void echo_filter_into_ring(PortRecord& r, const uint8_t* data, int n) {
    int i = 0;
    while (i < n && r.echo_len > 0) {
        if (data[i] != r.echo_expect[r.echo_pos]) {
            release_held(r);
            break;
        }
        ++r.echo_pos;
        ++i;
        r.echo_last_ms = port_monotonic_ms();
        if (r.echo_pos == r.echo_len) {
            r.echo_pos = 0;
            r.echo_len = 0;
            r.echo_seen = 1;
        }
    }
    if (i < n) ring_append(r, data + i, n - i);
}

bool PortEchoNotice(PortHandle handle) {
    PortRecord* r = port_record(handle);
    if (!r || !r->echo_seen || r->echo_reported) return false;
    r->echo_reported = 1;
    return true;
}
