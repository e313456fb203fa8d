#include "core/request_frames.h"

#include "core/boot_frames.h"
#include "core/passwords.h"
#include "core/pump_block.h"
#include "core/status_reply.h"
#include "protocol/frame.h"

namespace {

struct RequestRule {
    uint8_t value;
    uint8_t mask;  // the command byte AND mask equals value
    RequestShape shape;
};

// Commands that carry a body right after their short frame (pump blocks,
// the baud body, firmware blocks) are as long as head and body together:
// the controller reads them as one frame.
const RequestRule RULES[] = {
    {CMD_TEXT_ID, 0xFF, {WK_TEXT_ID, 1, false, 0x31, false}},           // head, '1'
    {CMD_IDENTIFY, 0xFF, {WK_IDENTIFY, 0, false, -1, false}},
    {CMD_SET_ADDRESS, 0xFF, {WK_SET_ADDRESS, 2, true, -1, false}},      // data byte + check
    {CMD_SET_BAUD, 0xFF, {WK_SET_BAUD, 2, true, -1, false}},
    {CMD_READ_CLOCK, 0xFF, {WK_READ_CLOCK, 0, false, -1, false}},
    {CMD_WRITE_CLOCK, 0xFF, {WK_WRITE_CLOCK, 8, true, -1, false}},      // 7-byte body + check
    {CMD_ADJUST_CLOCK, 0xFF, {WK_ADJUST_CLOCK, 8, true, -1, false}},
    {MEM_READ, 0xF8, {WK_MEM_READ, 8, true, -1, false}},                // area | 0x48: header
    {MEM_WRITE, 0xF8, {WK_MEM_WRITE, 8, true, -1, true}},               // area | 0x40: header, payload
    {CMD_STATUS, 0xF0, {WK_STATUS, 0, false, -1, false}},               // 0x80 | nozzle
    {CMD_PUMP_BLOCK, 0xF0, {WK_PUMP_COMMAND, PUMP_BLOCK_LEN, true, -1, false}},  // 0x10 | nozzle + block
    {CMD_PRICE_BLOCK, 0xF0, {WK_PRICE, PUMP_BLOCK_LEN, true, -1, false}},        // 0x50 | nozzle + block
    {CMD_LAST_ERROR, 0xFF, {WK_LAST_ERROR, 0, false, -1, false}},
    {CMD_BOOT_LEAVE, 0xFF, {WK_BOOT_LEAVE, 0, false, -1, false}},
    {CMD_BOOT_ENTER, 0xFF, {WK_BOOT_ENTER, 0, false, -1, false}},
    {CMD_CPU_INFO, 0xFF, {WK_CPU_INFO, 0, false, -1, false}},
    {CMD_BOOT_BAUD, 0xFF, {WK_BOOT_BAUD, BAUD_BODY_SIZE, true, -1, false}},      // rate / 100 LE, 0, check
    {CMD_BOOT_BLOCK, 0xFF, {WK_BOOT_BLOCK, BLOCK_FRAME_SIZE, true, -1, false}},  // page, block, 272 bytes, check
};

const RequestShape OTHER = {WK_UNKNOWN, 0, false, -1, false};

}  // namespace

const RequestShape& request_shape(uint8_t cmd) {
    for (const RequestRule& r : RULES)
        if ((cmd & r.mask) == r.value) return r.shape;
    return OTHER;
}

size_t request_length(const uint8_t* p, size_t have) {
    const RequestShape& s = request_shape(p[2]);
    const size_t len = size_t(FRAME_HEAD + s.body);
    if (!s.payload) return len;
    if (have <= size_t(FRAME_COUNT_POS)) return 0;
    const uint8_t count = p[FRAME_COUNT_POS];
    return count >= 2 ? len + count : len;  // count - 1 data bytes and their check
}
