// The request frames of the whole command set as the simulator counts them,
// and the parser's length and check rules over the command set's table
// (core/request_frames.h): a body that happens to contain the frame start
// byte 0x60 is never taken for a new frame, whether or not the model answers
// that command yet.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/request_frames.h"

namespace zsim {

// Kinds of request, for counters, for the trace and for limiting faults.
enum Kind : int {
    K_ANY = -1,
    K_IDENTIFY = 0,
    K_TEXT_ID,
    K_MEM_READ,
    K_MEM_WRITE,
    K_SET_ADDRESS,
    K_SET_BAUD,
    K_READ_CLOCK,
    K_WRITE_CLOCK,
    K_ADJUST_CLOCK,
    K_LAST_ERROR,
    K_BOOT,          // 0xFA enter / 0xF1 leave the boot loader
    K_OTHER,         // a valid short frame with a command the simulator does not know
    K_BAD_FRAME,     // a frame whose check byte did not match (no reply)
    K_PUMP_STATUS,   // 0x80 | nozzle: status of a nozzle
    K_PUMP_COMMAND,  // 0x10 | nozzle + 8-byte command block
    K_PRICE,         // 0x50 | nozzle + 8-byte price block
    K_CPU_INFO,      // 0xF4: processor information
    K_BOOT_BAUD,     // 0xF5 + 4-byte baud body
    K_BOOT_BLOCK,    // 0xF3 + 276-byte firmware block
    K_COUNT
};
const char* kind_name(int kind);
// "identify", "text_id", "mem_read", ... or "any"; -2 when unknown.
int kind_from_name(const char* name);

// The kind of requests with this command byte (K_OTHER for commands outside
// the command set). Frame lengths and body checks are the command set's
// table, core/request_frames.h, shared with the tool's line trace.
int frame_kind(uint8_t cmd);
constexpr int HEAD = FRAME_HEAD;

// Length of the frame at p given 'have' bytes of it (at least the head);
// 0 while more bytes are needed to know it.
size_t frame_length(const uint8_t* p, size_t have);
// The checks after the head of a complete frame of length len all match.
bool frame_body_ok(const uint8_t* p, size_t len);
// A memory write's 12-byte header whose check does not match: its count
// cannot be trusted, so the parser must not wait for a payload.
bool frame_header_bad(const uint8_t* p, size_t have);

}  // namespace zsim
