// Filling control on the "Load" tab: test fillings by volume, by amount or
// to a full tank, suspend, continue, finish, nozzle prices, and the totals
// text shown when the tab comes to the front.
//
// send_pump_command is the only way these commands go out: it drains the
// status monitor, gives command 0x13 first while bit 7 of status_flags is
// clear (its answer, if any, is not examined), then the announcing short
// frame and the 8-byte block, and waits up to 500 ms for the one-byte answer.
// Nothing is sent to address 0 (no settings read since the identification)
// or with a value that the block cannot carry.
#pragma once
#include <cstdint>

constexpr int SESSION_ANSWER_MS = 200;
constexpr int COMMAND_ANSWER_MS = 500;

// code: a command code of core/pump_block.h, or PUMP_PRICE; value in
// hundredths. quiet suppresses every message box. Returns RES_OK (answer 0),
// RES_FAILED (other answer), RES_TIMEOUT (no answer) or RES_REFUSED
// (nothing sent).
int send_pump_command(uint8_t code, uint32_t value, int quiet);
