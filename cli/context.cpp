/*
 * Carries one subcommand's run: it takes the admin password from the options, a file, the
 * environment or a prompt, fills the line settings from the configuration file overridden by the
 * options, and opens the trace and the port. open must come before any workflow call, and it fixes
 * this order: password, settings, clock, trace, port, then the wait for a TCP peer. Bytes that the
 * port layer taps reach on_bytes, which passes them to a WireTrace; its lines come back through
 * trace_line into the trace file. finish closes everything and turns a failed trace write into a
 * failure exit code, and the destructor closes as well, so an early return still releases the port
 * and the trace.
 */
#include "cli/context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/cli.h"
#include "cli/prompt.h"
#include "core/catalog.h"
#include "core/codepage.h"
#include "core/config.h"
#include "core/file_io.h"
#include "core/passwords.h"
#include "port/clock.h"
#include "port/port.h"
#include "workflow/connection.h"

namespace {

// The port layer's tap; ctx is the context that was registered in open_trace.
void tap(void* ctx, PortHandle, int direction, const uint8_t* data, int n) {
    static_cast<CliContext*>(ctx)->on_bytes(direction, data, n);
}

// The WireTrace's formatted lines come back here and go into the trace file.
void trace_sink(void* ctx, const char* line) { static_cast<CliContext*>(ctx)->trace_line(line); }

// Where an admin password may come from besides the options.
const char PASSWORD_ENV[] = "VANTORIX_ADMIN_PASSWORD";

}  // namespace

// Timeouts and bad checksums count as no answer, and a value that was not kept counts as a
// mismatch. Every other failure counts as refused.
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
    // Every confirmation a workflow asks for is answered yes.
    callbacks.on_ask = [](const char*) { return true; };
    // The window's prompt names no controller; on a line of several, this
    // one does.
    callbacks.on_password = [this](const char*, std::string* typed) {
        // The terminal is asked only while no password is known; after that, each later request
        // reuses it. A negative prompt result means no terminal, and zero means the typed text was
        // not a valid password; both fail the login.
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

// The format is translated before the arguments are applied, so a catalog entry must keep the same
// conversions.
void CliContext::error(const char* fmt, ...) {
    fprintf(err, "vantorix_cli %s: ", command);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(err, tr_format(fmt), ap);
    va_end(ap);
    fputc('\n', err);
}

int CliContext::take_password(const Options& o) {
    // Set first, so that a --password alone is already known when the function returns.
    password_known = o.password_given;
    password = o.password;
    // Both sources together are refused, before the file is opened.
    if (o.password_given && !o.password_file.empty()) {
        error("give either --password or --password-file");
        return CLI_BAD_INPUT;
    }
    if (!o.password_file.empty()) {
        const char* path = o.password_file.c_str();
        int opened = 0, os_error = 0;
        FILE* f = open_input_file(path, &opened, &os_error);
        if (!f) {
            error("cannot read the password file %s: %s", path, file_result_text(opened, os_error).c_str());
            return CLI_BAD_INPUT;
        }
        struct stat st;
        // Checked on the opened descriptor, so the mode belongs to the file that is read.
        const bool others_read = fstat(fileno(f), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
        char line[64] = "";
        // An empty file leaves an empty line, which the parse below rejects.
        if (!fgets(line, sizeof line, f)) line[0] = '\0';
        fclose(f);
        line[strcspn(line, "\r\n")] = '\0';
        long v = 0;
        const bool ok = parse_int_option(line, 0, PASSWORD_MAX, &v);
        memset(line, 0, sizeof line);  // no copy of the password stays behind
        if (!ok) {
            error("the first line of the password file %s is no number from 0 to 9999", path);
            return CLI_BAD_INPUT;
        }
        // The warning comes only after a good parse, and it does not stop the run.
        if (others_read) error("warning: other users can read the password file %s (chmod 600 it)", path);
        password = int32_t(v);
        password_known = true;
        return CLI_OK;
    }
    // Only a command that may need the password looks at the variable.
    const char* env = o.takes_password ? getenv(PASSWORD_ENV) : nullptr;
    // An empty variable is ignored, and --password always takes precedence over it.
    if (!o.password_given && env && *env) {
        long v = 0;
        if (!parse_int_option(env, 0, PASSWORD_MAX, &v)) {
            error("%s is no number from 0 to 9999", PASSWORD_ENV);
            return CLI_BAD_INPUT;
        }
        password = int32_t(v);
        password_known = true;
    }
    return CLI_OK;
}

// The configuration file's values are checked as the same options would be
// on the command line, where no option overrides them. A rate of 0 is the
// window program's own (a rate field that held no number is saved so), and
// means 4800 to the port as it does there.
int CliContext::check_config_values(const Options& o, const ConnectionSettings& f) {
    // A value is checked only when no option replaces it. For example, a file value of data bits 9
    // is refused naming the file, unless --data-bits is given. A file rate of 0 is never checked.
    struct Item {
        OptionId id;
        bool overridden;
        std::string text;
    } items[] = {
        {OPT_BAUD, o.baud != 0 || f.baud_rate == 0, std::to_string(f.baud_rate)},
        {OPT_DATA_BITS, o.data_bits != 0, std::to_string(f.data_bits)},
        {OPT_PARITY, o.parity != 0, std::string(1, f.parity)},
        {OPT_STOP_BITS, o.stop_bits != 0, std::to_string(f.stop_bits)},
        {OPT_MAX_BAUD, o.max_baud >= 0, std::to_string(f.max_baud_rate)},
    };
    for (const Item& it : items) {
        long v = 0;
        const char* wrong = it.overridden ? nullptr : line_value_error(it.id, it.text.c_str(), &v);
        if (!wrong) continue;
        error("%s: %s (in %s)", tr(wrong), escape_controls(it.text.c_str()).c_str(), CONFIG_FILE_NAME);
        return CLI_BAD_INPUT;
    }
    return CLI_OK;
}

int CliContext::open_trace(const Options& o) {
    if (o.trace.empty()) return CLI_OK;
    trace_path_ = o.trace;
    // Appended to, never truncated; without blocking, so a FIFO nobody
    // reads is refused instead of waited for.
    const int fd = ::open(o.trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error("cannot open the trace file %s: %s", o.trace.c_str(), strerror(errno));
        return CLI_FAILURE;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking was needed only for the open itself; writes to the trace then block as usual.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    trace_ = fdopen(fd, "a");
    if (!trace_) {
        error("cannot open the trace file %s: %s", o.trace.c_str(), strerror(errno));
        ::close(fd);
        return CLI_FAILURE;
    }
    const ConnectionSettings& line = session.connection_settings;
    char when[64];
    const time_t now = time(nullptr);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", localtime(&now));
    char head[320];
    snprintf(head, sizeof head, "# vantorix_cli %s, %s, port %s %d %d%c%d; times in ms from the start", command,
             when, line.port_name, int(line.baud_rate), line.data_bits, line.parity, line.stop_bits);
    // The header shows the line settings before the port opens. If it cannot be written, no tap is
    // installed and open fails.
    trace_line(head);
    if (!trace_ok_) return CLI_FAILURE;
    wire_.reset(new WireTrace(trace_sink, this));
    PortSetTap(tap, this);
    return CLI_OK;
}

// Each line is flushed at once, so the file holds everything up to a stop. After the first failure
// it is reported once and writing ends.
void CliContext::trace_line(const char* line) {
    if (!trace_ || !trace_ok_) return;
    errno = 0;
    if (fputs(line, trace_) < 0 || fputc('\n', trace_) == EOF || fflush(trace_) != 0) trace_failed(errno);
}

void CliContext::trace_failed(int os_error) {
    trace_ok_ = false;
    error("cannot write the trace file %s: %s", trace_path_.c_str(), os_error ? strerror(os_error) : tr("write error"));
}

// A TCPS_ port has nobody to talk to until the converter connects, and a
// TCPC_ port nobody until its connect went through: the first request would
// otherwise go nowhere and read as "no answer".
int CliContext::wait_for_line(const Options& o) {
    const PortHandle h = session.port();
    const ConnectionSettings& line = session.connection_settings;
    // A wait_client of 0 or less means no wait. A converter is polled for every 10 ms until the
    // deadline.
    if (PortKindOf(h) == PORT_TCP_SERVER) {
        if (o.wait_client <= 0 || PortClientCount(h) > 0) return CLI_OK;
        fprintf(err, tr_format("vantorix_cli %s: waiting up to %d s for a converter to connect to TCP port %u\n"), command,
                o.wait_client, unsigned(PortTcpLocalPort(h)));
        const uint32_t until = NowMs() + uint32_t(o.wait_client) * 1000u;
        while (PortClientCount(h) == 0) {
            if (DeadlineReached(until)) {
                error("no converter connected to %s within %d s", line.port_name, o.wait_client);
                return CLI_FAILURE;
            }
            SleepMs(10);
        }
        note_clients();
        return CLI_OK;
    }
    if (PortKindOf(h) == PORT_TCP_CLIENT) {
        // The port layer gives a connect that neither succeeds nor fails
        // ten seconds; this bound is only a guard behind it.
        const uint32_t until = NowMs() + 15000;
        for (;;) {
            int os_error = 0;
            // 1 means connected and a negative value means the connect failed with os_error. Other
            // values go on waiting, and running out of time is reported as ETIMEDOUT.
            const int r = PortTcpConnected(h, &os_error);
            if (r == 1) return CLI_OK;
            if (r < 0 || DeadlineReached(until)) {
                // port_name + 5 skips the five-character "TCPC_" prefix in the message.
                error("cannot connect to %s: %s", line.port_name + 5, strerror(r < 0 ? os_error : ETIMEDOUT));
                return CLI_FAILURE;
            }
            SleepMs(10);
        }
    }
    return CLI_OK;
}

// Drains every queued new connection and prints one line for each.
void CliContext::note_clients() {
    PortPeer peer;
    while (PortNextClient(session.port(), &peer) == 1) {
        char who[32];
        PortPeerText(peer, who, sizeof who);
        fprintf(err, tr_format("vantorix_cli %s: converter %s connected to %s\n"), command, who,
                session.connection_settings.port_name);
    }
}

int CliContext::open(const Options& o) {
    int code = take_password(o);
    if (code != CLI_OK) return code;
    // The window program's configuration file gives the defaults, so the
    // two programs talk to the same line without repeating it.
    ConnectionSettings& line = session.connection_settings;
    ConnectionSettings from_file = DEFAULT_CONNECTION_SETTINGS;
    // When no file loads, the line keeps the session's own settings, and options still override
    // them below.
    if (load_config(from_file) == 1) {
        code = check_config_values(o, from_file);
        if (code != CLI_OK) return code;
        line = from_file;
    }
    if (!o.port.empty()) {
        // The check uses >= because port_name also needs room for its terminator.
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
    // The trace is opened before the port, so the tap records the port's first bytes.
    code = open_trace(o);
    if (code != CLI_OK) return code;
    int os_error = 0;
    const int r = workflow::open_configured_port(session, &os_error);
    if (r != PORT_OK) {
        error("cannot open port %s (%s)", line.port_name, PortResultText(r, os_error));
        return CLI_FAILURE;
    }
    return wait_for_line(o);
}

void CliContext::on_bytes(int direction, const uint8_t* data, int n) {
    if (!wire_) return;
    // Times are milliseconds since open; any direction other than TX or RX is recorded as purged
    // bytes.
    const uint32_t ms = NowMs() - t0_;
    if (direction == PORT_TAP_TX) wire_->tx(ms, data, n);
    else if (direction == PORT_TAP_RX) wire_->rx(ms, data, n);
    else wire_->purged(ms, data, n);
}

void CliContext::close() {
    if (session.port()) {
        // Converters that connected during the run are reported before the port closes.
        note_clients();
        PortClose(session.port());
        session.zove_device.port = 0;
    }
    if (wire_) {
        // The tap is removed before the flush, so no bytes arrive while the trace is written out.
        PortSetTap(nullptr, nullptr);
        wire_->flush();
        wire_.reset();
    }
    if (trace_) {
        errno = 0;
        const bool closed = fclose(trace_) == 0;
        // A close failure is reported only when no write failure has been reported already.
        if (!closed && trace_ok_) trace_failed(errno);
        trace_ = nullptr;
    }
}

int CliContext::finish(int code) {
    close();
    // A failed trace turns even a successful run into a failure exit code.
    return trace_ok_ ? code : worse(code, CLI_FAILURE);
}

CliContext::~CliContext() { close(); }
