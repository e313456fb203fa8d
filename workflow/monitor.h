// The live status monitor of a pump side, as a step function its caller
// ticks: the window's timer every 0.05 s while the "Load" tab is in front,
// vantorix_cli's loop.
//
// One cycle: a status request (short frame 0x80 | nozzle to side_address)
// and its raw 8-byte reply, for a type 0x24 controller that is loading the
// flow block, then the nozzle block, and back to idle. A step never blocks:
// it sends at most one short frame, reads only bytes already received, or
// advances a memory read by one step. What a step found comes back in a
// report for the caller to show; at the end of a cycle that had a reply
// about the watched nozzle, the report carries the cycle's sample (the
// state and counter, and the flow block's values when the cycle read it).
//
// The monitor shares the port and the controller object with every
// operation, so it never runs beside one: every operation drains it first
// (OperationScope), so no exchange of the monitor is half done when the
// operation sends its first byte.
#pragma once
#include <cstdint>

#include "core/status_reply.h"
#include "workflow/session.h"

namespace workflow {

constexpr double MONITOR_PERIOD_S = 0.05;
constexpr double MONITOR_START_S = 0.1;
constexpr uint32_t STATUS_WAIT_MS = 150;

// What one step found.
struct MonitorReport {
    // A status reply came. It is about nozzle_number when `about_nozzle`;
    // then state_line is the "State" line and status_flags were taken.
    bool status = false;
    bool about_nozzle = false;
    StatusReply reply = {};
    // The "State" field's new text ("Timeout!", "Wrong reply" or the line).
    bool state_shown = false;
    char state_line[160] = {};
    // Flow and pressure (tenths) of the watched side, or "Timeout!" when the
    // flow block did not come.
    bool flow = false;
    uint16_t mass_flow = 0;
    uint16_t pressure = 0;
    bool performance_shown = false;
    char performance[160] = {};
    // nozzle_out_mask was read.
    bool nozzles = false;
    // The status request got no reply in time, or a damaged one.
    bool no_answer = false;
    // A cycle with a reply about nozzle_number ended: what it found.
    bool sampled = false;
    LiveSample sample;
};

// One step of the machine. watching: the side is watched (the "Load" tab is
// in front); without it no new cycle starts. Returns true when the caller
// must step again MONITOR_PERIOD_S later, false when the chain ends.
bool status_step(Session& s, bool watching, MonitorReport* report);

// Finishes the cycle in progress: bounded, also on a clock that stands
// still (the request is then given up). The next step starts a new cycle.
void pause_status_monitor(Session& s);
// The same, for anything about to use the port or the controller: does
// nothing while the machine is idle.
void drain_status_monitor(Session& s);
// Gives up at once: machine idle, a request of the controller object given
// up. For a closed port.
void stop_status_monitor(Session& s);

}  // namespace workflow
