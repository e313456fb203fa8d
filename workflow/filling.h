// Filling control of the "Load" tab: test fillings by volume, by amount or
// to a full tank, suspend, continue, finish, nozzle prices, the test prices,
// and the totals text shown when the tab comes to the front.
//
// send_pump_command is the only way these commands go out: it drains the
// status monitor, gives command 0x13 first while bit 7 of status_flags is
// clear (its answer, if any, is not examined), then the announcing short
// frame and the 8-byte block, and waits up to 500 ms for the one-byte answer.
// Nothing is sent to address 0 (no settings read since the identification)
// or with a value that the block cannot carry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

constexpr uint32_t SESSION_ANSWER_MS = 200;
constexpr uint32_t COMMAND_ANSWER_MS = 500;

// code: a command code of core/pump_block.h, or PUMP_PRICE; value in
// hundredths. quiet suppresses every alert. Returns RES_OK (answer 0),
// RES_FAILED (other answer), RES_TIMEOUT (no answer) or RES_REFUSED
// (nothing sent).
int send_pump_command(Session& s, const Callbacks& cb, uint8_t code, uint32_t value, int quiet);
// "Load Volume", "Load Amount", "Set price": the field's text read strictly
// (a value the block cannot carry is refused with the reason), then the
// command.
int pump_command_from_text(Session& s, const Callbacks& cb, uint8_t code, const char* text);

// The Load-tab activation's side choice and totals: side_address from the
// side chosen (1 = B), the counters text of nozzle 1 of both sides into out.
void load_tab_activate(Session& s, bool side_b, char* out, size_t n);
// The "Counters" text alone: the totals of nozzle 1 of both sides read
// again (also when the watched filling has ended and booked its totals).
void read_counters_text(Session& s, char* out, size_t n);
// "Side A" (0) / "Side B" (1).
void select_side(Session& s, int side);
// "Nozzle": the list entry chosen (-1: none).
void select_nozzle(Session& s, int entry);
// "Test prices": side A nozzle n gets n x 1.00, side B n x 11.00; the
// watched side and nozzle are put back.
void test_prices(Session& s, const Callbacks& cb);

}  // namespace workflow
