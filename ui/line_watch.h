// Watches the open port for what the line itself tells the user: a converter
// that echoes what the tool sends (said once per open port; the port layer
// skips the echo), and a device that has gone -- a USB adapter pulled out, a
// converter switched off -- which is said once and closes the port, so the
// port button shows it closed and can open it again once the device is back
// (workflow/connection.h watch_line does the looking).
//
// The window looks after every operation (run_operation) and once a second
// while the program is idle, so an adapter pulled out while nobody works is
// noticed too; never while an operation runs.
#pragma once

class xMainForm;

// Starts the idle check of the window; a second call changes nothing.
void start_line_watch(xMainForm* form);
// Ends it.
void stop_line_watch(xMainForm* form);
