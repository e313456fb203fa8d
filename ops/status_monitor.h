// The pump status monitor of the "Load" tab: while that tab is in front, a
// one-shot toolkit timer steps a small non-blocking machine that watches one
// pump side (the selected nozzle's state and counter, the nozzles out of
// their holders, the mass flow and pressure). Operations that talk to the
// watched side pause it first. Its state lives in ops/status_monitor.cpp.
#pragma once

// One step of the monitor; the callback of the monitor timer.
void status_step();
// Blocks until the monitor is idle, then arms the monitor timer again.
void pause_status_monitor();
