/*
 * Opens the session's port with line settings layered as the options over the window program's
 * configuration file over the defaults. When a trace is asked for, it passes every byte through
 * the port tap into a WireTrace that writes decoded frames to the trace file. open must succeed
 * before port and dev are used. close, which the destructor also runs, undoes the opening in
 * order.
 */
#include "cli/session.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "cli/cli.h"
#include "core/config.h"
#include "port/clock.h"
#include "port/port.h"

namespace {

void start_clock_and_ports() {
    // Runs once per process, so a second open in the same process does not start the clock or the
    // port table again.
    static bool started = false;
    if (started) return;
    ClockStart();
    PortTableInit();
    started = true;
}

void tap(void* ctx, PortHandle, int direction, const uint8_t* data, int n) {
    static_cast<Session*>(ctx)->on_bytes(direction, data, n);
}

void trace_line(void* ctx, const char* line) {
    FILE* f = static_cast<FILE*>(ctx);
    fputs(line, f);
    fputc('\n', f);
}

}  // namespace

// Any other result, such as a refusal or an unexpected status, counts as refused.
int exit_code_of(int res) {
    switch (res) {
        case RES_OK: return CLI_OK;
        case RES_TIMEOUT:
        case RES_BAD_CHECK: return CLI_NO_ANSWER;
        default: return CLI_REFUSED;
    }
}

void Session::error(const char* fmt, ...) {
    fprintf(err, "vantorix_cli %s: ", command);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(err, fmt, ap);
    va_end(ap);
    fputc('\n', err);
}

int Session::open(const Options& o) {
    // The window program's configuration file gives the defaults, so the
    // two programs talk to the same line without repeating it.
    ConnectionSettings saved = connection_settings;
    // Whatever load_config puts into connection_settings is copied into line, and
    // connection_settings then gets its earlier value back, so only line carries the file's
    // values.
    if (load_config() == 1) line = connection_settings;
    connection_settings = saved;
    if (!o.port.empty()) {
        if (o.port.size() >= sizeof line.port_name) {
            error("port name too long");
            return CLI_BAD_INPUT;
        }
        snprintf(line.port_name, sizeof line.port_name, "%s", o.port.c_str());
    }
    // A zero means the option was not given and keeps the file's value. --max-baud uses -1 for
    // that instead, because 0 is a real value that keeps the line rate.
    if (o.baud) line.baud_rate = o.baud;
    if (o.data_bits) line.data_bits = o.data_bits;
    if (o.parity) line.parity = o.parity;
    if (o.stop_bits) line.stop_bits = o.stop_bits;
    if (o.max_baud >= 0) line.max_baud_rate = o.max_baud;
    if (!line.port_name[0]) {
        error("no port: give --port NAME (or run where vantorix_v3.ini names one)");
        return CLI_BAD_INPUT;
    }

    start_clock_and_ports();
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
        // The header shows the line settings compactly; for example, "port ttyUSB0 4800 8N1" means
        // 4800 baud, 8 data bits, parity N and 1 stop bit.
        fprintf(trace_, "# vantorix_cli %s, %s, port %s %d %d%c%d; times in ms from the start\n",
                command, when, line.port_name, int(line.baud_rate), line.data_bits, line.parity,
                line.stop_bits);
        wire_.reset(new WireTrace(trace_line, trace_));
        PortSetTap(tap, this);
    }
    PortHandle h = 0;
    const int r = PortOpen(&h, line.port_name);
    // A positive r is an errno and is spelled out; any other code is shown as its number only.
    if (r != 0 || h == 0) {
        error("cannot open port %s (%d%s%s)", line.port_name, r, r > 0 ? ": " : "",
              r > 0 ? strerror(r) : "");
        return CLI_FAILURE;
    }
    port = h;
    PortSetLine(port, line.baud_rate, uint8_t(line.data_bits), line.parity, uint8_t(line.stop_bits));
    dev = ZOVEDevice(port);
    return CLI_OK;
}

void Session::on_bytes(int direction, const uint8_t* data, int n) {
    if (!wire_) return;
    const uint32_t ms = NowMs() - t0_;
    // Times are milliseconds since open. Bytes that are neither sent nor received go to purged.
    if (direction == PORT_TAP_TX) wire_->tx(ms, data, n);
    else if (direction == PORT_TAP_RX) wire_->rx(ms, data, n);
    else wire_->purged(ms, data, n);
}

void Session::close() {
    if (port) {
        PortClose(port);
        port = 0;
    }
    // The tap is removed and the decoder flushed before the file is closed, because the decoder
    // writes its lines into that file.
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

Session::~Session() { close(); }
