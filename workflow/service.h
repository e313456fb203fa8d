// The service commands: diagnostics dump, every nozzle's totals, display
// test patterns, the pump imitator, controller clear, the side's wrong-clear
// counter, and the two operations for the meters on the peripheral line.
// The registers and the texts made of them are core/service_text.h.
//
// Writes of a single byte get a reply the controller does not use to say
// whether it took them, so the two that change the controller on a plain
// click -- "Imitator" and the side "Clear" buttons -- pass the admin
// password gate first and then look at the controller again: the mode byte
// is read back, the side records are re-read. Success is reported only when
// the controller shows the change.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/service_text.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

// Every register and array in the order of "Read diagnostics", from dev.
void read_diagnostics_dump(ZOVEDevice& dev, DiagnosticsDump* d);
// The totals of every nozzle of m in the order of "Show totals", from dev;
// returns their number. The session's table is left alone.
int read_totals(ZOVEDevice& dev, const MainSettings& m, TotalsReading out[TOTALS_RECORD_COUNT]);

// Everything a service visit keeps of one controller, each part with the
// result of its read (a part is valid only with RES_OK).
struct ControllerRecord {
    int main_result = RES_PENDING;
    MainSettings main = {};
    int extra_result = RES_PENDING;
    ExtraSettings extra = {};
    int password_result = RES_PENDING;
    uint8_t password_state[2] = {};
    int counts_result = RES_PENDING;
    ServiceCounts counts = {};
    int meter_count = 0;  // the meters the main block's nozzle count covers
    int meter_result[METER_RECORD_COUNT] = {};
    MeterRecord meters[METER_RECORD_COUNT] = {};
    int totals_count = 0;
    TotalsReading totals[TOTALS_RECORD_COUNT] = {};
    DiagnosticsDump diag = {};
};
// Reads the pump's main and extra blocks, password state, service counts,
// the meter records and totals its nozzle count covers, and the diagnostics.
void read_controller_record(Session& s, ControllerRecord* r);

// "Read diagnostics": the dump, line by line, into the log.
void read_diagnostics(Session& s, const Callbacks& cb);
// "Show totals": every nozzle's totals into the log and the session's
// table; "Please read device id first" before the settings are read.
void show_totals(Session& s, const Callbacks& cb);
// The five display test buttons: the mode written, "Display mode result=%d".
int set_display_mode(Session& s, const Callbacks& cb, int mode);
// "Imitator": the gate, bit 6 of the mode byte flipped and read back.
int toggle_imitator(Session& s, const Callbacks& cb);
// "Controller clear": the gate, "This will set all pump totals to 0", the
// clear, the restart.
void controller_clear(Session& s, const Callbacks& cb);
// The side "Clear" buttons (0 = A, 1 = B): the gate, the clear, the side
// records read again; "Ok" only when the counter shows 0.
void clear_side(Session& s, const Callbacks& cb, int side);
// "SIP diag": the SIP text of the watched side into out ("Read error" when
// it cannot be read).
void sip_diag(Session& s, char* out, size_t n);
// "SIP set address": the meter whose nozzle is the only one out takes its
// address.
void sip_set_address(Session& s, const Callbacks& cb);

}  // namespace workflow
