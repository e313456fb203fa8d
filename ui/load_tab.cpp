// The "Load" tab: the status monitor's timer and what its steps found
// (workflow/monitor.h), the filling commands and prices
// (workflow/filling.h), and the two operations for the meters on the
// peripheral line (workflow/service.h).
//
// While the tab is in front a one-shot toolkit timer ticks the monitor every
// 0.05 s; at most one monitor timer is pending (arming replaces it). The
// chain ends at the first idle step after the tab has left the front, and
// at once when the port is closed. A timer that fires while an operation
// runs (one of its dialogs runs the toolkit's loop) only keeps its place.
#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Tabs.H>

#include "core/pump_block.h"
#include "core/service_text.h"
#include "ui/main_form.h"
#include "workflow/filling.h"
#include "workflow/monitor.h"
#include "workflow/service.h"

namespace {

void monitor_timer(void* data) {
    xMainForm* f = static_cast<xMainForm*>(data);
    f->stop_monitor_timer();
    // A dialog of an operation lets the toolkit run timers; the monitor must
    // not start an exchange beside the operation's own. It keeps its place.
    if (operation_running(f->session)) {
        f->arm_monitor(workflow::MONITOR_PERIOD_S);
        return;
    }
    f->monitor_tick();
}

}  // namespace

bool xMainForm::load_tab_in_front() const { return tab_bar && tab_bar->value() == load_tab; }

void xMainForm::arm_monitor(double seconds) {
    Fl::remove_timeout(monitor_timer, this);
    Fl::add_timeout(seconds, monitor_timer, this);
    monitor_pending_ = true;
}

void xMainForm::stop_monitor_timer() {
    Fl::remove_timeout(monitor_timer, this);
    monitor_pending_ = false;
}

void xMainForm::monitor_tick() {
    workflow::MonitorReport report;
    const bool again = workflow::status_step(session, load_tab_in_front(), &report);
    show_monitor_report(report);
    if (again) arm_monitor(workflow::MONITOR_PERIOD_S);
}

void xMainForm::show_monitor_report(const workflow::MonitorReport& r) {
    if (r.state_shown) state_field->value(r.state_line);
    if (r.performance_shown) performance_field->value(r.performance);
    if (r.nozzles)
        for (int s = 0; s < SIDE_COUNT; ++s)
            for (int n = 0; n < INDICATOR_NOZZLES; ++n)
                nozzle_indicators[s][n]->value(nozzle_out(session.nozzle_out_mask, s, n) ? 1 : 0);
}

void xMainForm::load_tab_activate() {
    char text[512];
    workflow::load_tab_activate(session, side_b_radio->value() != 0, text, sizeof text);
    counters_field->value(text);
    arm_monitor(workflow::MONITOR_START_S);
}

void xMainForm::select_side(int side) { workflow::select_side(session, side); }

void xMainForm::select_nozzle() { workflow::select_nozzle(session, nozzle_list->value()); }

void xMainForm::load_volume() {
    workflow::pump_command_from_text(session, callbacks, PUMP_LOAD_VOLUME, volume_field->value());
}

void xMainForm::load_amount() {
    workflow::pump_command_from_text(session, callbacks, PUMP_LOAD_AMOUNT, amount_field->value());
}

void xMainForm::set_price() {
    workflow::pump_command_from_text(session, callbacks, PUMP_PRICE, price_field->value());
}

void xMainForm::fulltank() { workflow::send_pump_command(session, callbacks, PUMP_LOAD_VOLUME, FULLTANK_VALUE, 0); }

void xMainForm::finish_filling() { workflow::send_pump_command(session, callbacks, PUMP_FINISH, 0, 0); }

void xMainForm::suspend_filling() { workflow::send_pump_command(session, callbacks, PUMP_SUSPEND, 0, 0); }

void xMainForm::continue_filling() { workflow::send_pump_command(session, callbacks, PUMP_CONTINUE, 0, 0); }

void xMainForm::test_prices() { workflow::test_prices(session, callbacks); }

void xMainForm::sip_diag() {
    char text[SIP_TEXT_SIZE];
    workflow::sip_diag(session, text, sizeof text);
    sip_diag_field->value(text);
}

void xMainForm::sip_set_address() { workflow::sip_set_address(session, callbacks); }
