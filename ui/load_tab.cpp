// The "Load" tab: the status monitor's timer and what its steps found
// (workflow/monitor.h), the filling commands and prices
// (workflow/filling.h), the two operations for the meters on the
// peripheral line (workflow/service.h), and the live view of the watched
// side: its chart and the recording of its samples (core/live_chart.h,
// core/live_sample.h).
//
// While the tab is in front a one-shot toolkit timer ticks the monitor every
// 0.05 s; at most one monitor timer is pending (arming replaces it). The
// chain ends at the first idle step after the tab has left the front, and
// at once when the port is closed. A timer that fires while an operation
// runs (one of its dialogs runs the toolkit's loop) only keeps its place.
//
// A recording writes each sample as it comes. When a write fails (a full
// disk) the recording stops and says why once the step is over; the
// monitor goes on.
#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Tabs.H>

#include <climits>
#include <cstring>
#include <string>

#include "core/catalog.h"
#include "core/identification.h"
#include "core/pump_block.h"
#include "core/service_text.h"
#include "ui/live_chart_view.h"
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

const char CSV_SUFFIX[] = ".csv";

// A display field that already shows the text is left alone: the toolkit
// would draw it again every cycle of an idle pump.
void show_text(Fl_Input* field, const char* text) {
    if (strcmp(field->value(), text) != 0) field->value(text);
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
    if (r.state_shown) show_text(state_field, r.state_line);
    if (r.performance_shown) show_text(performance_field, r.performance);
    if (r.nozzles)
        for (int s = 0; s < SIDE_COUNT; ++s)
            for (int n = 0; n < INDICATOR_NOZZLES; ++n)
                nozzle_indicators[s][n]->value(nozzle_out(session.nozzle_out_mask, s, n) ? 1 : 0);
    if (r.sampled) take_sample(r.sample);
}

void xMainForm::take_sample(const LiveSample& s) {
    live_chart->add(s);
    if (recorder_.recording()) {
        int os_error = 0;
        const int w = recorder_.record(s, &os_error);
        if (w != FILE_OK) stop_recording(file_result_text(w, os_error).c_str());
    }
    if (watched_filling_.ended(s.state)) {
        // The filling has booked its totals: "Counters" shows them. The
        // monitor is idle at the end of its cycle.
        OperationScope running(session);
        char text[512];
        workflow::read_counters_text(session, text, sizeof text);
        counters_field->value(text);
    }
}

void xMainForm::restart_live_view() {
    live_chart->clear();
    watched_filling_ = FillingWatch();
}

void xMainForm::stop_recording(const char* reason) {
    recorder_.stop();
    record_button->label(tr("Record.."));
    if (!reason) {
        log_line(tr("Recording stopped"));
        return;
    }
    char text[PATH_MAX + 256];
    snprintf(text, sizeof text, tr_format("The recording to %s stopped: %s"), recorder_.path().c_str(), reason);
    log_line(text);
    // Told once the monitor's step is over: an alert runs the toolkit's
    // loop, and the monitor goes on meanwhile.
    recording_alert_ = text;
    Fl::add_timeout(0, show_recording_alert, this);
}

void xMainForm::show_recording_alert(void* form) {
    xMainForm* f = static_cast<xMainForm*>(form);
    const std::string text = f->recording_alert_;
    f->callbacks.alert(text.c_str());
}

void xMainForm::end_live_view() {
    Fl::remove_timeout(show_recording_alert, this);
    recorder_.stop();
}

void xMainForm::toggle_recording() {
    if (recorder_.recording()) {
        stop_recording(nullptr);
        return;
    }
    std::string path;
    if (!callbacks.choose_file(tr("Record the samples to"), tr("CSV format\t*.csv\n"), true, &path)) return;
    // A name that contains ".csv" anywhere is taken as it is.
    if (path.find(CSV_SUFFIX) == std::string::npos) path += CSV_SUFFIX;
    int os_error = 0;
    const int r = recorder_.start(path.c_str(), session.last_ident.type == DEVICE_TYPE_MASS, &os_error);
    char text[PATH_MAX + 256];
    if (r != FILE_OK) {
        snprintf(text, sizeof text, tr_format("Cannot record to %s: %s"), path.c_str(),
                 file_result_text(r, os_error).c_str());
        callbacks.alert(text);
        return;
    }
    record_button->label(tr("Stop recording"));
    snprintf(text, sizeof text, tr_format("Recording to %s"), path.c_str());
    log_line(text);
}

void xMainForm::load_tab_activate() {
    char text[512];
    workflow::load_tab_activate(session, side_b_radio->value() != 0, text, sizeof text);
    counters_field->value(text);
    restart_live_view();
    arm_monitor(workflow::MONITOR_START_S);
}

void xMainForm::select_side(int side) {
    workflow::select_side(session, side);
    restart_live_view();
}

void xMainForm::select_nozzle() {
    workflow::select_nozzle(session, nozzle_list->value());
    restart_live_view();
}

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
