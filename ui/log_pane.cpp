// The log pane: one text buffer for the whole run, shown by the main
// window's log pane and copied line by line to standard output.
#include "ui/log_pane.h"

#include <cstdio>

#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include "ui/main_form.h"

namespace {

// The window tests build many windows in one process; each new log pane is
// attached to the same buffer.
Fl_Text_Buffer* g_log_buffer = nullptr;

}  // namespace

void attach_log_pane(Fl_Text_Editor* pane) {
    if (!g_log_buffer) g_log_buffer = new Fl_Text_Buffer(1024, 1024);
    g_log_buffer->text("");
    pane->buffer(g_log_buffer);
}

Fl_Text_Buffer* log_buffer() { return g_log_buffer; }

void log_clear() {
    if (g_log_buffer) g_log_buffer->text("");
}

void log_line(const char* text) {
    if (!text) text = "";
    // The copy goes out line by line, so a pipe or a log file sees every
    // line as it happens.
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    if (!g_log_buffer) return;
    g_log_buffer->append(text);
    g_log_buffer->append("\n");
    if (main_form && main_form->log_pane && main_form->log_pane->buffer() == g_log_buffer) {
        int lines = g_log_buffer->count_lines(0, g_log_buffer->length());
        main_form->log_pane->scroll(lines, 0);
    }
}

