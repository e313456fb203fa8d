// The frame table of the command set and the parser's length and check rules.
#include "simulator/frames.h"

#include <cstring>

#include "protocol/frame.h"

namespace zsim {

namespace {

const char* const KIND_NAMES[K_COUNT] = {
    "identify",    "text_id",   "mem_read",     "mem_write",   "set_address", "set_baud",
    "read_clock",  "write_clock", "adjust_clock", "last_error", "boot",        "other",
    "bad_frame",   "pump_status", "pump_command", "price",     "cpu_info",    "boot_baud",
    "boot_block",
};

struct FrameRule {
    uint8_t value;
    uint8_t mask;  // the command byte AND mask equals value
    FrameShape shape;
};

// Every request of the command set. Commands that carry a body right after
// their short frame (pump blocks, the baud body, firmware blocks) are as long
// as head and body together: the controller reads them as one frame.
const FrameRule FRAMES[] = {
    {CMD_TEXT_ID, 0xFF, {K_TEXT_ID, 1, false, 0x31, false}},          // head, '1'
    {CMD_IDENTIFY, 0xFF, {K_IDENTIFY, 0, false, -1, false}},
    {CMD_SET_ADDRESS, 0xFF, {K_SET_ADDRESS, 2, true, -1, false}},     // data byte + check
    {CMD_SET_BAUD, 0xFF, {K_SET_BAUD, 2, true, -1, false}},
    {CMD_READ_CLOCK, 0xFF, {K_READ_CLOCK, 0, false, -1, false}},
    {CMD_WRITE_CLOCK, 0xFF, {K_WRITE_CLOCK, 8, true, -1, false}},     // 7-byte body + check
    {CMD_ADJUST_CLOCK, 0xFF, {K_ADJUST_CLOCK, 8, true, -1, false}},
    {MEM_READ, 0xF8, {K_MEM_READ, 8, true, -1, false}},              // area | 0x48: header
    {MEM_WRITE, 0xF8, {K_MEM_WRITE, 8, true, -1, true}},             // area | 0x40: header, payload
    {0x80, 0xF0, {K_PUMP_STATUS, 0, false, -1, false}},              // 0x80 | nozzle
    {0x10, 0xF0, {K_PUMP_COMMAND, 8, true, -1, false}},              // 0x10 | nozzle + block
    {0x50, 0xF0, {K_PRICE, 8, true, -1, false}},                     // 0x50 | nozzle + block
    {0xF0, 0xFF, {K_LAST_ERROR, 0, false, -1, false}},
    {0xF1, 0xFF, {K_BOOT, 0, false, -1, false}},                     // leave the boot loader
    {0xFA, 0xFF, {K_BOOT, 0, false, -1, false}},                     // enter the boot loader
    {0xF4, 0xFF, {K_CPU_INFO, 0, false, -1, false}},
    {0xF5, 0xFF, {K_BOOT_BAUD, 4, true, -1, false}},                 // rate / 100 LE, 0, check
    {0xF3, 0xFF, {K_BOOT_BLOCK, 276, true, -1, false}},              // page, block, 272 bytes, check
};

const FrameShape OTHER = {K_OTHER, 0, false, -1, false};

}  // namespace

const char* kind_name(int kind) {
    if (kind == K_ANY) return "any";
    return kind >= 0 && kind < K_COUNT ? KIND_NAMES[kind] : "?";
}

int kind_from_name(const char* name) {
    if (name == nullptr) return -2;
    if (std::strcmp(name, "any") == 0) return K_ANY;
    for (int k = 0; k < K_COUNT; ++k)
        if (std::strcmp(name, KIND_NAMES[k]) == 0) return k;
    return -2;
}

const FrameShape& frame_shape(uint8_t cmd) {
    for (const FrameRule& r : FRAMES)
        if ((cmd & r.mask) == r.value) return r.shape;
    return OTHER;
}

size_t frame_length(const uint8_t* p, size_t have) {
    const FrameShape& s = frame_shape(p[2]);
    const size_t len = size_t(HEAD + s.body);
    if (!s.payload) return len;
    if (have < len) return 0;
    const uint8_t count = p[10];
    return count >= 2 ? len + count : len;  // count - 1 data bytes and their check
}

bool frame_body_ok(const uint8_t* p, size_t len) {
    const FrameShape& s = frame_shape(p[2]);
    if (s.fixed4 >= 0 && p[4] != s.fixed4) return false;
    if (s.body_check && p[HEAD + s.body - 1] != Check8(&p[HEAD], size_t(s.body - 1))) return false;
    const size_t payload_at = size_t(HEAD + s.body);
    if (s.payload && len > payload_at) return p[len - 1] == Check8(&p[payload_at], len - payload_at - 1);
    return true;
}

bool frame_header_bad(const uint8_t* p, size_t have) {
    const FrameShape& s = frame_shape(p[2]);
    const size_t header = size_t(HEAD + s.body);
    return s.payload && have >= header && p[header - 1] != Check8(&p[HEAD], size_t(s.body - 1));
}

}  // namespace zsim
