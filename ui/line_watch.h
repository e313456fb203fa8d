// Watches the open port for what the line itself tells the user: a converter
// that echoes what the tool sends (said once per open port; the port layer
// skips the echo), and a device that has gone -- a USB adapter pulled out, a
// converter switched off -- which is said once and closes the port, so the
// port button shows it closed and can open it again once the device is back.
//
// The check runs after every operation and once a second while the program
// is idle (an adapter pulled out while nobody works is noticed too); never
// while an operation runs.
#pragma once

// Looks at the line now (does nothing while an operation runs).
void watch_line();
// Hooks watch_line() to the end of every operation and starts the idle
// check; a second call changes nothing.
void start_line_watch();
// Ends the idle check and unhooks watch_line() (a fresh process has neither).
void stop_line_watch();
// Whether the idle check is armed.
bool line_watch_running();
