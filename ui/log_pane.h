// The log pane of the main window, where every operation reports.
#pragma once

class Fl_Text_Buffer;
class Fl_Text_Editor;

// Appends text and a newline to the log pane, copies both to standard output
// (flushed per line) and scrolls the pane so the newest line is in view.
void log_line(const char* text);
// The log pane's buffer, reachable by every operation (null before the main
// window exists). log_clear() empties it, as every identification does.
Fl_Text_Buffer* log_buffer();
void log_clear();
// Shows the one buffer of the run, emptied, in a new window's log pane.
void attach_log_pane(Fl_Text_Editor* pane);
