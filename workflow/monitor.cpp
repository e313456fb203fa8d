#include "workflow/monitor.h"

#include <cstdio>
#include <cstring>

#include "core/catalog.h"
#include "core/identification.h"
#include "port/clock.h"
#include "port/port.h"
#include "protocol/run.h"
#include "protocol/zove_device.h"

namespace workflow {

namespace {

// The ending rules of a step: whether the caller steps again.
bool rule_d(const Session& s, bool watching) { return watching || s.monitor.state != MON_IDLE; }
bool rule_a(const Session& s, bool watching) { return s.monitor.monitor_stop ? true : rule_d(s, watching); }
bool rule_b(const Session& s, bool watching) { return s.monitor.monitor_stop ? false : rule_d(s, watching); }
bool rule_c(const Session& s, bool watching) {
    if (s.monitor.monitor_stop) return s.monitor.state != MON_IDLE;
    return rule_d(s, watching);
}

void show_state(MonitorReport* r, const char* text) {
    r->state_shown = true;
    snprintf(r->state_line, sizeof r->state_line, "%s", text);
}

void show_performance(MonitorReport* r, const char* text) {
    r->performance_shown = true;
    snprintf(r->performance, sizeof r->performance, "%s", text);
}

// A finished cycle's sample goes to the caller.
void deliver_sample(MonitorMachine& m, MonitorReport* r) {
    if (!m.cycle_sampled) return;
    m.cycle_sampled = false;
    r->sampled = true;
    r->sample = m.cycle_sample;
}

// The cycle is over. Its sample goes to the caller, or, when a pause
// finished the cycle (nobody looks at those steps), with the next step.
void end_cycle(Session& s, MonitorReport* r) {
    s.monitor.state = MON_IDLE;
    if (!s.monitor.monitor_stop) deliver_sample(s.monitor, r);
}

// One step of a memory read of the side being watched.
int read_step(Session& s, uint32_t address, uint8_t count, void* dest, uint8_t check_mode) {
    return s.device_at(s.side_address).ReadMemory(address, PUMP_AREA, count, dest, check_mode, 0);
}

bool step_idle(Session& s, bool watching, MonitorReport* r) {
    MonitorMachine& m = s.monitor;
    if (m.monitor_stop) return false;
    deliver_sample(m, r);
    // A pause re-arms whatever tab is in front; the chain must not start a
    // new cycle for a side nobody watches.
    if (!watching) return false;
    SendShortCommand(s.port(), s.side_address, uint8_t(CMD_STATUS | s.nozzle_number));
    m.state = MON_WAIT_STATUS;
    m.reply_deadline = NowMs() + STATUS_WAIT_MS;
    return rule_a(s, watching);
}

bool step_wait_status(Session& s, bool watching, MonitorReport* r) {
    MonitorMachine& m = s.monitor;
    if (PortAvailable(s.port()) < STATUS_REPLY_LEN) {
        if (DeadlineReached(m.reply_deadline)) {
            show_state(r, tr("Timeout!"));
            r->no_answer = true;
            m.state = MON_IDLE;
            return rule_b(s, watching);
        }
        return rule_c(s, watching);
    }
    uint8_t raw[STATUS_REPLY_LEN];
    PortRead(s.port(), raw, STATUS_REPLY_LEN);
    StatusReply reply;
    if (decode_status_reply(raw, &reply) != RES_OK) {
        show_state(r, tr("Wrong reply"));
        r->no_answer = true;
        m.state = MON_IDLE;
        return rule_b(s, watching);
    }
    r->status = true;
    r->reply = reply;
    if (reply.nozzle == s.nozzle_number) {
        r->about_nozzle = true;
        s.status_flags = reply.flags;
        char line[160];
        format_state_line(reply, line, sizeof line);
        show_state(r, line);
        LiveSample& sample = m.cycle_sample;
        sample = LiveSample();
        sample.at_ms = NowMs();
        sample.address = s.side_address;
        sample.nozzle = reply.nozzle;
        sample.state = reply.state;
        sample.counter_valid = status_counter(reply, &sample.counter);
        sample.mass_meter = s.last_ident.type == DEVICE_TYPE_MASS;
        m.cycle_sampled = true;
    }
    if (reply.state == STATE_LOADING && s.last_ident.type == DEVICE_TYPE_MASS) {
        if (m.monitor_stop) {
            end_cycle(s, r);
            return false;
        }
        m.state = MON_READ_FLOW;
        return rule_d(s, watching);
    }
    m.state = MON_READ_NOZZLES;
    return rule_a(s, watching);
}

bool step_read_nozzles(Session& s, bool watching, MonitorReport* r) {
    MonitorMachine& m = s.monitor;
    const int res = read_step(s, NOZZLE_BLOCK_ADDR, NOZZLE_BLOCK_LEN, m.nozzle_block, NOZZLE_BLOCK_CHECK);
    if (res == RES_PENDING) return rule_c(s, watching);
    if (res == RES_OK) {
        memcpy(s.nozzle_out_mask, m.nozzle_block, 2);
        r->nozzles = true;
    }
    end_cycle(s, r);
    return rule_b(s, watching);
}

bool step_read_flow(Session& s, bool watching, MonitorReport* r) {
    MonitorMachine& m = s.monitor;
    const int res = read_step(s, FLOW_BLOCK_ADDR, FLOW_BLOCK_LEN, m.flow_block, FLOW_BLOCK_CHECK);
    if (res == RES_PENDING) return rule_c(s, watching);
    if (res == RES_OK) {
        const int k = s.side_address == s.main_read.side_a_addr ? 0 : 1;
        r->flow = true;
        r->mass_flow = flow_word(m.flow_block, FLOW_WORD_MASS_FLOW + k);
        r->pressure = flow_word(m.flow_block, FLOW_WORD_PRESSURE + k);
        char line[160];
        format_performance(r->mass_flow, r->pressure, line, sizeof line);
        show_performance(r, line);
        if (m.cycle_sampled) {
            m.cycle_sample.flow = true;
            m.cycle_sample.mass_flow = r->mass_flow;
            m.cycle_sample.pressure = r->pressure;
        }
    } else {
        show_performance(r, tr("Timeout!"));
    }
    m.state = MON_READ_NOZZLES;
    return rule_c(s, watching);
}

}  // namespace

bool status_step(Session& s, bool watching, MonitorReport* report) {
    MonitorReport scratch;
    MonitorReport* r = report ? report : &scratch;
    *r = MonitorReport();
    if (!s.port()) {
        // The port is gone: nothing can answer any more; a timing-out loop
        // would only fill the "State" field with "Timeout!" forever.
        stop_status_monitor(s);
        return false;
    }
    switch (s.monitor.state) {
        case MON_IDLE: return step_idle(s, watching, r);
        case MON_WAIT_STATUS: return step_wait_status(s, watching, r);
        case MON_READ_FLOW: return step_read_flow(s, watching, r);
        case MON_READ_NOZZLES: return step_read_nozzles(s, watching, r);
        default: s.monitor.state = MON_IDLE; return false;
    }
}

void pause_status_monitor(Session& s) {
    // The longest regular drain is one status wait and two memory reads,
    // under a second; the step bound of the one request loop only matters
    // for a clock that stands.
    const int r = run_steps(
        [&] {
            if (s.monitor.state == MON_IDLE) return RES_OK;
            s.monitor.monitor_stop = 1;
            status_step(s, false, nullptr);
            return s.monitor.state == MON_IDLE ? RES_OK : RES_PENDING;
        },
        [&] { PortWaitInput(s.port(), 1); });
    if (r != RES_OK) stop_status_monitor(s);
    s.monitor.monitor_stop = 0;
}

void drain_status_monitor(Session& s) {
    if (s.monitor.state != MON_IDLE) pause_status_monitor(s);
}

void stop_status_monitor(Session& s) {
    if (s.monitor.state != MON_IDLE && s.zove_device.IsBusy()) s.zove_device.Abort();
    s.monitor.state = MON_IDLE;
    s.monitor.monitor_stop = 0;
    s.monitor.cycle_sampled = false;
}

}  // namespace workflow
