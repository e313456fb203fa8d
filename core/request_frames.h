// The request frames of the command set: for every command byte its kind,
// its length on the wire (bodies included) and the checks of its body. The
// line trace decoder cuts and names the tool's requests with this table and
// the simulator's frame parser cuts the byte stream with it, so the two can
// never disagree about where a frame ends, and a body that happens to contain
// the frame start byte 0x60 is never taken for a new frame.
#pragma once
#include <cstddef>
#include <cstdint>

// Kinds of request frame, by command byte.
enum WireKind : int {
    WK_UNKNOWN = 0,  // a short frame with a command outside the command set
    WK_TEXT_ID,
    WK_SET_ADDRESS,
    WK_IDENTIFY,
    WK_SET_BAUD,
    WK_READ_CLOCK,
    WK_WRITE_CLOCK,
    WK_ADJUST_CLOCK,
    WK_MEM_READ,
    WK_MEM_WRITE,
    WK_PUMP_COMMAND,
    WK_PRICE,
    WK_STATUS,
    WK_LAST_ERROR,
    WK_BOOT_LEAVE,
    WK_BOOT_BLOCK,
    WK_CPU_INFO,
    WK_BOOT_BAUD,
    WK_BOOT_ENTER,
};

// Every frame starts with a 4-byte head: 0x60, address, command, Check8 of
// the three. What follows the head:
struct RequestShape {
    int kind;         // WireKind
    int body;         // bytes after the head (memory requests: the header's 8)
    bool body_check;  // the body's last byte is Check8 of the bytes before it
    int fixed4;       // >= 0: byte 4 must be this value (no check of its own)
    bool payload;     // memory write: count - 1 data bytes and their Check8 follow when count >= 2
};
constexpr int FRAME_HEAD = 4;
// Offset of a memory request's count byte.
constexpr int FRAME_COUNT_POS = 10;

// The shape of requests with this command byte (a plain short frame of kind
// WK_UNKNOWN for commands outside the command set).
const RequestShape& request_shape(uint8_t cmd);
// Length of the request at p of which have bytes (at least 3) are known; 0
// while more bytes are needed to know it.
size_t request_length(const uint8_t* p, size_t have);
