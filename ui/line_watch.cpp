/*
 * Calls watch_line once a second through a repeating toolkit timeout, and skips it while an
 * operation runs. Starting removes any pending timeout first, so each window has at most one.
 */
#include "ui/line_watch.h"

#include <FL/Fl.H>

#include "ui/main_form.h"
#include "workflow/connection.h"

namespace {

constexpr double IDLE_CHECK_S = 1.0;

void idle_check(void* data) {
    static_cast<xMainForm*>(data)->watch_line();
    Fl::repeat_timeout(IDLE_CHECK_S, idle_check, data);
}

}  // namespace

void xMainForm::watch_line() {
    if (operation_running(session)) return;
    workflow::watch_line(session, callbacks);
}

void start_line_watch(xMainForm* form) {
    Fl::remove_timeout(idle_check, form);
    Fl::add_timeout(IDLE_CHECK_S, idle_check, form);
}

void stop_line_watch(xMainForm* form) { Fl::remove_timeout(idle_check, form); }
