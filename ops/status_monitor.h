// The live status monitor of the "Load" tab.
//
// While the tab is in front, a one-shot toolkit timer steps a small
// non-blocking machine every 0.05 s: a status request (short frame
// 0x80 | nozzle to side_address) and its raw 8-byte reply, for a type 0x24
// controller that is loading the flow block, then the nozzle block, and
// back to idle. A step never blocks: it sends at most one short frame, reads
// only bytes already received, or advances a memory read by one step.
//
// The monitor shares the port and the one controller object with every
// operation, so it never runs beside one: a timer step that finds an
// operation running does nothing but re-arm, and every operation drains the
// monitor first (drain_status_monitor) so no exchange of the monitor is half
// done when the operation sends its first byte. At most one monitor timer is
// pending at any time. The chain ends at the first idle step after the "Load"
// tab has left the front, and at once when the port is closed.
#pragma once
#include <cstdint>

enum MonitorState : int { MON_IDLE = 0, MON_WAIT_STATUS, MON_READ_FLOW, MON_READ_NOZZLES };

// Side and nozzle being watched and commanded (nozzle 1-based).
extern uint8_t side_address;
extern uint8_t nozzle_number;
// Bit n set: nozzle n + 1 of side A (byte 0) / side B (byte 1) is out.
extern uint8_t nozzle_out_mask[2];
// Flags byte of the last status reply about nozzle_number (bit 7 read by the
// filling commands).
extern uint8_t status_flags;

constexpr double MONITOR_PERIOD_S = 0.05;
constexpr double MONITOR_START_S = 0.1;
constexpr int STATUS_WAIT_MS = 150;

// One step of the machine (the work of the monitor timer).
void status_step();
// Finishes the cycle in progress (bounded: a clock that stands still cannot
// hang the window -- the cycle is then given up), then arms the timer.
void pause_status_monitor();
// The same for every operation that is about to use the port or the
// controller: drains a monitor that is running; does nothing otherwise.
void drain_status_monitor();
// Clears the stop request and arms the timer (the "Load" tab came to the
// front with a port open).
void start_status_monitor(double seconds);
// Ends the chain at once: no timer pending, machine idle, a request of the
// controller object given up. For a closed port and a window going away.
void stop_status_monitor();

// stop_status_monitor and the initial values of the shared state (a new
// main window, the reset of the process state); also hooks
// stop_status_monitor to the main window's going away.
void reset_status_monitor();

int monitor_state();
// Whether a monitor timer is pending.
bool monitor_timer_pending();
