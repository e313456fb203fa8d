// The program's start: the main window's construction (its constructor runs
// the start-up, init_main_window in app/startup.cpp), the icon, the event
// loop, and the reset of every process-wide state.
#pragma once

class xMainForm;

// Constructs the main window (996 x 615; its constructor runs the start-up),
// places it at 273, 197 and makes it scale its contents, then builds the
// hidden factory-settings window for it. Not shown yet.
xMainForm* build_main_window();

// The pump address from the start-up prompt's answer: the leading decimal
// integer's low 8 bits; null (cancelled) gives 1.
int pump_address_from_text(const char* text);

// Builds the windows, sets the icon, shows the main window with argc/argv and
// runs the event loop. Returns the exit status.
int run_program(int argc, char** argv);

// Gives every process-wide state of the program the value a fresh process
// starts with: the connection (an open port is closed), the settings copies,
// the password state and the operation interlock. The window tests build
// many main windows in one process and call this before each.
void reset_process_state();
