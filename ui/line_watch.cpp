#include "ui/line_watch.h"

#include <FL/Fl.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/operation.h"
#include "port/port.h"
#include "ui/log_pane.h"
#include "ui/main_form.h"

namespace {

constexpr double IDLE_CHECK_S = 1.0;

void idle_check(void*) {
    watch_line();
    Fl::repeat_timeout(IDLE_CHECK_S, idle_check);
}

}  // namespace

void watch_line() {
    if (operation_running() || !main_form) return;
    const PortHandle h = port_handle();
    if (!h) return;
    if (PortEchoNotice(h)) log_line(tr("The converter echoes what the tool sends: the echo is skipped"));
    if (PortLost(h)) {
        log_line(tr("The port is lost (adapter unplugged or converter switched off) and was closed. "
                    "Open it again when the device is back."));
        main_form->close_port();
    }
}

void start_line_watch() {
    set_operations_done_hook(watch_line);
    Fl::remove_timeout(idle_check);
    Fl::add_timeout(IDLE_CHECK_S, idle_check);
}

void stop_line_watch() {
    Fl::remove_timeout(idle_check);
    set_operations_done_hook(nullptr);
}

bool line_watch_running() { return Fl::has_timeout(idle_check) != 0; }
