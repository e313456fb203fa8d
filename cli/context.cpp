#include "cli/context.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/cli.h"
#include "cli/prompt.h"
#include "core/config.h"
#include "port/clock.h"
#include "port/port.h"
#include "workflow/connection.h"

namespace {

void tap(void* ctx, PortHandle, int direction, const uint8_t* data, int n) {
    static_cast<CliContext*>(ctx)->on_bytes(direction, data, n);
}

void trace_line(void* ctx, const char* line) {
    FILE* f = static_cast<FILE*>(ctx);
    fputs(line, f);
    fputc('\n', f);
}

}  // namespace

int exit_code_of(int res) {
    switch (res) {
        case RES_OK: return CLI_OK;
        case RES_TIMEOUT:
        case RES_BAD_CHECK: return CLI_NO_ANSWER;
        case RES_NOT_KEPT: return CLI_MISMATCH;
        default: return CLI_REFUSED;
    }
}

CliContext::CliContext(FILE* o, FILE* e, const char* cmd) : out(o), err(e), command(cmd) {
    callbacks.on_ask = [](const char*) { return true; };
    // The window's prompt names no controller; on a line of several, this
    // one does.
    callbacks.on_password = [this](const char*, std::string* typed) {
        if (!password_known) {
            char text[96];
            snprintf(text, sizeof text, "Admin password of the controller at %u: ",
                     unsigned(session.pump_address()));
            const int p = prompt_password_on_tty(text, &password);
            if (p < 0) password_unavailable = true;
            if (p == 0) password_malformed = true;
            if (p <= 0) return false;
            password_known = true;
            password_typed = true;
        }
        *typed = std::to_string(password);
        return true;
    };
}

void CliContext::error(const char* fmt, ...) {
    fprintf(err, "vantorix_cli %s: ", command);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(err, fmt, ap);
    va_end(ap);
    fputc('\n', err);
}

int CliContext::open(const Options& o) {
    password_known = o.password_given;
    password = o.password;
    // The window program's configuration file gives the defaults, so the
    // two programs talk to the same line without repeating it.
    ConnectionSettings& line = session.connection_settings;
    ConnectionSettings from_file = DEFAULT_CONNECTION_SETTINGS;
    if (load_config(from_file) == 1) line = from_file;
    if (!o.port.empty()) {
        if (o.port.size() >= sizeof line.port_name) {
            error("port name too long");
            return CLI_BAD_INPUT;
        }
        snprintf(line.port_name, sizeof line.port_name, "%s", o.port.c_str());
    }
    if (o.baud) line.baud_rate = o.baud;
    if (o.data_bits) line.data_bits = o.data_bits;
    if (o.parity) line.parity = o.parity;
    if (o.stop_bits) line.stop_bits = o.stop_bits;
    if (o.max_baud >= 0) line.max_baud_rate = o.max_baud;
    if (!line.port_name[0]) {
        error("no port: give --port NAME (or run where vantorix_v3.ini names one)");
        return CLI_BAD_INPUT;
    }

    workflow::start_clock_and_ports();
    t0_ = NowMs();
    if (!o.trace.empty()) {
        trace_ = fopen(o.trace.c_str(), "w");
        if (!trace_) {
            error("cannot create the trace file %s: %s", o.trace.c_str(), strerror(errno));
            return CLI_FAILURE;
        }
        char when[64];
        const time_t now = time(nullptr);
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", localtime(&now));
        fprintf(trace_, "# vantorix_cli %s, %s, port %s %d %d%c%d; times in ms from the start\n",
                command, when, line.port_name, int(line.baud_rate), line.data_bits, line.parity,
                line.stop_bits);
        wire_.reset(new WireTrace(trace_line, trace_));
        PortSetTap(tap, this);
    }
    int os_error = 0;
    const int r = workflow::open_configured_port(session, &os_error);
    if (r != PORT_OK) {
        error("cannot open port %s (%s)", line.port_name, PortResultText(r, os_error));
        return CLI_FAILURE;
    }
    return CLI_OK;
}

void CliContext::on_bytes(int direction, const uint8_t* data, int n) {
    if (!wire_) return;
    const uint32_t ms = NowMs() - t0_;
    if (direction == PORT_TAP_TX) wire_->tx(ms, data, n);
    else if (direction == PORT_TAP_RX) wire_->rx(ms, data, n);
    else wire_->purged(ms, data, n);
}

void CliContext::close() {
    if (session.port()) {
        PortClose(session.port());
        session.zove_device.port = 0;
    }
    if (wire_) {
        PortSetTap(nullptr, nullptr);
        wire_->flush();
        wire_.reset();
    }
    if (trace_) {
        fclose(trace_);
        trace_ = nullptr;
    }
}

CliContext::~CliContext() { close(); }
