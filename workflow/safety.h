// The guards around what cannot be taken back: the question asked before a
// controller is changed, and whether the program may end now.
//
// Every question that changes a controller names the controller on a second
// line, so the user sees which pump the "Yes" is for; its default answer is
// "No" (Callbacks::ask).
//
// The program may not end while a firmware download is under way (the
// device would stay in its boot loader), while any other operation runs, or
// while a test filling runs on the watched nozzle: that is asked of the
// controller itself, so a filling the "Load" tab no longer shows still counts.
#pragma once
#include <cstdint>

#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

// question, then "Pump address %d" of the pump; true only for "Yes".
bool ask_about_pump(const Session& s, const Callbacks& cb, const char* question);
// question, then second_line; true only for "Yes".
bool ask_with_second_line(const Callbacks& cb, const char* question, const char* second_line);

enum QuitVerdict {
    QUIT_ALLOWED = 0,
    QUIT_DOWNLOAD_RUNS,   // a firmware download is under way
    QUIT_OPERATION_RUNS,  // another operation runs (it may be waiting in a dialog)
    QUIT_FILLING_RUNS,    // the watched nozzle is in a filling
};

// Whether the program may end now. With no operation running it asks the
// watched side for its status (the monitor's exchange in progress finished
// first); no port, no side watched yet, or no answer: nothing known to run.
QuitVerdict quit_verdict(Session& s);
// Why the program does not end now, translated ("" for QUIT_ALLOWED).
std::string quit_refusal_text(const Session& s, QuitVerdict v);

}  // namespace workflow
