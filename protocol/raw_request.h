// The one request of a short frame and a raw reply: the exchanges that do
// not go through the controller object's engine -- the status poll, the
// filling commands with their 8-byte blocks, the last-error query and the
// boot loader's commands -- all send and wait here.
//
// A request drops what is pending on the port, sends the 4-byte short frame
// (0x60, address, command, Check8) and, when given, a body right after it,
// then waits for reply_len raw bytes. The wait runs on the one millisecond
// clock's deadline and is stepped like every exchange (protocol/run.h), so it
// ends as soon as the bytes are there and can never hang on a clock that
// stands still.
#pragma once
#include <cstdint>

#include "port/port.h"

// Sends the short frame and the body (body_len bytes; none when 0) to
// address, then waits up to wait_ms for reply_len bytes into reply.
// RES_OK with the bytes taken; RES_TIMEOUT when they did not all come in
// time (bytes that did come stay on the port for the next request to drop).
// reply_len 0 sends only and returns RES_OK at once; RES_FAILED when the
// port did not take the bytes.
int RawRequest(PortHandle port, uint8_t address, uint8_t command, const uint8_t* body, int body_len,
               uint8_t* reply, int reply_len, uint32_t wait_ms);

// Waits up to wait_ms for reply_len raw bytes of a request already sent:
// RES_OK with them taken, or RES_TIMEOUT.
int RawReply(PortHandle port, uint8_t* reply, int reply_len, uint32_t wait_ms);
