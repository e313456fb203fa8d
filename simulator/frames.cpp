// The simulator's request kinds and the parser's length and check rules.
#include "simulator/frames.h"

#include <cstring>

#include "protocol/frame.h"

namespace zsim {

namespace {

// Indexed by Kind, so the names must stay in the enum's order from K_IDENTIFY (0) to K_BOOT_BLOCK;
// kind_name and kind_from_name both read this table.
const char* const KIND_NAMES[K_COUNT] = {
    "identify",    "text_id",   "mem_read",     "mem_write",   "set_address", "set_baud",
    "read_clock",  "write_clock", "adjust_clock", "last_error", "boot",        "other",
    "bad_frame",   "pump_status", "pump_command", "price",     "cpu_info",    "boot_baud",
    "boot_block",
};

}  // namespace

const char* kind_name(int kind) {
    if (kind == K_ANY) return "any";
    // K_ANY (-1) has no slot, so it is handled above; any other value outside 0..K_COUNT-1 gives
    // "?".
    return kind >= 0 && kind < K_COUNT ? KIND_NAMES[kind] : "?";
}

int kind_from_name(const char* name) {
    // -2 means unknown, because -1 is already taken by K_ANY.
    if (name == nullptr) return -2;
    if (std::strcmp(name, "any") == 0) return K_ANY;
    for (int k = 0; k < K_COUNT; ++k)
        if (std::strcmp(name, KIND_NAMES[k]) == 0) return k;
    return -2;
}

// Boot enter and leave both map to K_BOOT, so they share one counter and one fault filter. Any
// shape kind not listed falls to K_OTHER.
int frame_kind(uint8_t cmd) {
    switch (request_shape(cmd).kind) {
        case WK_TEXT_ID: return K_TEXT_ID;
        case WK_SET_ADDRESS: return K_SET_ADDRESS;
        case WK_IDENTIFY: return K_IDENTIFY;
        case WK_SET_BAUD: return K_SET_BAUD;
        case WK_READ_CLOCK: return K_READ_CLOCK;
        case WK_WRITE_CLOCK: return K_WRITE_CLOCK;
        case WK_ADJUST_CLOCK: return K_ADJUST_CLOCK;
        case WK_MEM_READ: return K_MEM_READ;
        case WK_MEM_WRITE: return K_MEM_WRITE;
        case WK_PUMP_COMMAND: return K_PUMP_COMMAND;
        case WK_PRICE: return K_PRICE;
        case WK_STATUS: return K_PUMP_STATUS;
        case WK_LAST_ERROR: return K_LAST_ERROR;
        case WK_BOOT_LEAVE:
        case WK_BOOT_ENTER: return K_BOOT;
        case WK_BOOT_BLOCK: return K_BOOT_BLOCK;
        case WK_CPU_INFO: return K_CPU_INFO;
        case WK_BOOT_BAUD: return K_BOOT_BAUD;
        default: return K_OTHER;
    }
}

size_t frame_length(const uint8_t* p, size_t have) { return request_length(p, have); }

// The checks run in order: the fixed byte 4 when the shape has one, then the body's last byte as
// the check of the body bytes before it, then the frame's last byte as the check of any payload
// after the body.
bool frame_body_ok(const uint8_t* p, size_t len) {
    const RequestShape& s = request_shape(p[2]);
    if (s.fixed4 >= 0 && p[4] != s.fixed4) return false;
    if (s.body_check && p[HEAD + s.body - 1] != Check8(&p[HEAD], size_t(s.body - 1))) return false;
    const size_t payload_at = size_t(HEAD + s.body);
    // A payload shape whose frame ends at its header has no payload check to test, so it passes.
    if (s.payload && len > payload_at) return p[len - 1] == Check8(&p[payload_at], len - payload_at - 1);
    return true;
}

// Only shapes with a payload are tested, and only once the whole header has arrived; before that
// it answers false and the parser keeps waiting.
bool frame_header_bad(const uint8_t* p, size_t have) {
    const RequestShape& s = request_shape(p[2]);
    const size_t header = size_t(HEAD + s.body);
    return s.payload && have >= header && p[header - 1] != Check8(&p[HEAD], size_t(s.body - 1));
}

}  // namespace zsim
