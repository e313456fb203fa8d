#include "ops/status_monitor.h"

#include <cstdio>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Tabs.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/operation.h"
#include "core/status_reply.h"
#include "ops/identify.h"
#include "port/clock.h"
#include "port/port.h"
#include "protocol/run.h"
#include "protocol/zove_device.h"
#include "core/records.h"
#include "ui/main_form.h"

uint8_t side_address = 0;
uint8_t nozzle_number = 1;
uint8_t nozzle_out_mask[2] = {0, 0};
uint8_t status_flags = 0;

namespace {

int mon_state = MON_IDLE;
int monitor_stop = 0;
uint16_t reply_deadline = 0;
bool timer_pending = false;
uint8_t nozzle_block[NOZZLE_BLOCK_LEN];
uint8_t flow_block[FLOW_BLOCK_LEN];

void monitor_timer(void*);

// Replacing a pending timeout keeps one monitor timer at most: only the
// newly armed time counts.
void arm(double seconds) {
    Fl::remove_timeout(monitor_timer);
    Fl::add_timeout(seconds, monitor_timer);
    timer_pending = true;
}

bool load_tab_in_front() {
    return main_form && main_form->tab_bar && main_form->tab_bar->value() == main_form->load_tab;
}

void show_state(const char* text) {
    if (main_form && main_form->state_field) main_form->state_field->value(text);
}

void show_performance(const char* text) {
    if (main_form && main_form->performance_field) main_form->performance_field->value(text);
}

// One step of a memory read of the side being watched. The controller
// object's address is the pump's; it is put back after every step so other
// operations keep theirs.
int read_step(uint32_t address, uint8_t count, void* dest, uint8_t check_mode) {
    ZOVEDevice& dev = zove_device;
    uint8_t saved = dev.address;
    dev.address = side_address;
    int r = dev.ReadMemory(address, PUMP_AREA, count, dest, check_mode, 0);
    dev.address = saved;
    return r;
}

// The ending rules; the only places that arm the timer.
void rule_d() {
    if (load_tab_in_front() || mon_state != MON_IDLE) arm(MONITOR_PERIOD_S);
}
void rule_a() {
    if (monitor_stop)
        arm(MONITOR_PERIOD_S);
    else
        rule_d();
}
void rule_b() {
    if (!monitor_stop) rule_d();
}
void rule_c() {
    if (monitor_stop) {
        if (mon_state != MON_IDLE) arm(MONITOR_PERIOD_S);
        return;
    }
    rule_d();
}

void step_idle() {
    if (monitor_stop) return;
    // A pause re-arms whatever tab is in front; the chain must not start a
    // new cycle for a tab that does not show it.
    if (!load_tab_in_front()) return;
    SendShortCommand(port_handle(), side_address, uint8_t(CMD_STATUS | nozzle_number));
    mon_state = MON_WAIT_STATUS;
    reply_deadline = uint16_t(Now16() + STATUS_WAIT_MS);
    rule_a();
}

void step_wait_status() {
    if (PortAvailable(port_handle()) < STATUS_REPLY_LEN) {
        if (Deadline16Reached(reply_deadline)) {
            show_state(tr("Timeout!"));
            mon_state = MON_IDLE;
            rule_b();
        } else {
            rule_c();
        }
        return;
    }
    uint8_t raw[STATUS_REPLY_LEN];
    PortRead(port_handle(), raw, STATUS_REPLY_LEN);
    StatusReply reply;
    if (decode_status_reply(raw, &reply) != RES_OK) {
        show_state(tr("Wrong reply"));
        mon_state = MON_IDLE;
        rule_b();
        return;
    }
    if (reply.nozzle == nozzle_number) {
        status_flags = reply.flags;
        char line[160];
        format_state_line(reply, line, sizeof line);
        show_state(line);
    }
    if (reply.state == STATE_LOADING && last_ident.type == DEVICE_TYPE_MASS) {
        if (monitor_stop) {
            mon_state = MON_IDLE;
            return;
        }
        mon_state = MON_READ_FLOW;
        rule_d();
        return;
    }
    mon_state = MON_READ_NOZZLES;
    rule_a();
}

void step_read_nozzles() {
    int r = read_step(NOZZLE_BLOCK_ADDR, NOZZLE_BLOCK_LEN, nozzle_block, NOZZLE_BLOCK_CHECK);
    if (r == RES_PENDING) {
        rule_c();
        return;
    }
    if (r == RES_OK) {
        memcpy(nozzle_out_mask, nozzle_block, 2);
        if (main_form)
            for (int s = 0; s < SIDE_COUNT; ++s)
                for (int n = 0; n < INDICATOR_NOZZLES; ++n)
                    if (Fl_Check_Button* b = main_form->nozzle_indicators[s][n])
                        b->value(nozzle_out(nozzle_out_mask, s, n) ? 1 : 0);
    }
    mon_state = MON_IDLE;
    rule_b();
}

void step_read_flow() {
    int r = read_step(FLOW_BLOCK_ADDR, FLOW_BLOCK_LEN, flow_block, FLOW_BLOCK_CHECK);
    if (r == RES_PENDING) {
        rule_c();
        return;
    }
    if (r == RES_OK) {
        int k = side_address == main_read.side_a_addr ? 0 : 1;
        char line[160];
        format_performance(flow_word(flow_block, FLOW_WORD_MASS_FLOW + k),
                           flow_word(flow_block, FLOW_WORD_PRESSURE + k), line, sizeof line);
        show_performance(line);
    } else {
        show_performance(tr("Timeout!"));
    }
    mon_state = MON_READ_NOZZLES;
    rule_c();
}

void monitor_timer(void*) {
    timer_pending = false;
    if (!main_form) return;
    // A modal dialog of an operation, the pump search and the firmware
    // download let the toolkit run timers; the monitor must not start an
    // exchange beside the operation's own. It only keeps its place.
    if (operation_running()) {
        arm(MONITOR_PERIOD_S);
        return;
    }
    status_step();
}

}  // namespace

void status_step() {
    if (!port_handle()) {
        // The port is gone: nothing can answer any more; a timing-out loop
        // would only fill the "State" field with "Timeout!" forever.
        stop_status_monitor();
        return;
    }
    switch (mon_state) {
    case MON_IDLE: step_idle(); break;
    case MON_WAIT_STATUS: step_wait_status(); break;
    case MON_READ_FLOW: step_read_flow(); break;
    case MON_READ_NOZZLES: step_read_nozzles(); break;
    default: mon_state = MON_IDLE; break;
    }
}

void pause_status_monitor() {
    // The longest regular drain is one status wait and two memory reads,
    // under a second; the step bound only matters for a clock that stands.
    int steps = 0;
    while (mon_state != MON_IDLE) {
        monitor_stop = 1;
        status_step();
        if (mon_state == MON_IDLE) break;
        if (++steps >= RUN_STEP_LIMIT) {
            if (zove_device.IsBusy()) zove_device.Abort();
            mon_state = MON_IDLE;
            break;
        }
        SleepMs(1);
    }
    monitor_stop = 0;
    arm(MONITOR_PERIOD_S);
}

void drain_status_monitor() {
    if (mon_state == MON_IDLE && !timer_pending) return;
    pause_status_monitor();
}

void start_status_monitor(double seconds) {
    monitor_stop = 0;
    arm(seconds);
}

void stop_status_monitor() {
    Fl::remove_timeout(monitor_timer);
    timer_pending = false;
    if (mon_state != MON_IDLE && zove_device.IsBusy()) zove_device.Abort();
    mon_state = MON_IDLE;
    monitor_stop = 0;
}

void reset_status_monitor() {
    stop_status_monitor();
    set_operation_start_hook(drain_status_monitor);
    main_window_closing_hook = stop_status_monitor;
    side_address = 0;
    nozzle_number = 1;
    nozzle_out_mask[0] = nozzle_out_mask[1] = 0;
    status_flags = 0;
}

int monitor_state() { return mon_state; }
bool monitor_timer_pending() { return timer_pending; }
