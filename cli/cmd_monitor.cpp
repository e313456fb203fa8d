// monitor: the window program's status monitor of one pump side, run from
// the command line. It steps the same monitor (workflow/monitor.h) at the
// same pace as the window's timer and prints each sample in the written
// form the window's recording uses (core/live_sample.h): CSV with a header,
// or one JSON object a line. Every line is flushed as it is printed, so a
// pipe or a file holds every sample taken when the run ends, however it
// ends.
//
// With --start-volume or --start-amount it first starts a test filling, as
// "Load Volume" and "Load Amount" do (after the admin-password gate), once
// the first sample has shown the nozzle's state; the run ends when that
// filling, seen running, has ended. Ctrl-C (or SIGTERM) ends a run between
// two steps: the exchange in progress is finished, nothing is sent after it.
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "core/catalog.h"
#include "core/fixed_point.h"
#include "core/identification.h"
#include "core/pump_block.h"
#include "core/status_reply.h"
#include "port/clock.h"
#include "workflow/filling.h"
#include "workflow/monitor.h"
#include "workflow/settings.h"

using namespace workflow;

namespace {

// Status requests in a row without a valid reply after which the side
// counts as gone (about half a second of silence).
constexpr int NO_ANSWER_LIMIT = 3;

volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

// Ctrl-C and SIGTERM end the run between two steps; the handlers before
// are put back when the command returns.
class StopSignals {
public:
    StopSignals() {
        g_stop = 0;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_int_);
        sigaction(SIGTERM, &sa, &old_term_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction old_int_, old_term_;
};

// The pause between two steps, cut short by a stop signal.
void pause_between_steps() {
    const long ns = long(MONITOR_PERIOD_S * 1e9);
    timespec ts{0, ns};
    nanosleep(&ts, nullptr);
}

// The filling to start: code and value in hundredths, checked as the
// window checks its fields. Returns an exit code.
int start_value(CliContext& c, const Options& o, uint8_t* code, uint32_t* value) {
    const std::string& text = o.start_volume.empty() ? o.start_amount : o.start_volume;
    *code = o.start_volume.empty() ? PUMP_LOAD_AMOUNT : PUMP_LOAD_VOLUME;
    switch (check_fixed(text.c_str(), 2, PUMP_VALUE_DIGITS, value)) {
        case FIXED_OK: break;
        case FIXED_NEGATIVE: c.error("%s", tr("The value must not be negative")); return CLI_BAD_INPUT;
        case FIXED_TOO_MANY_DIGITS: c.error("%s", tr("The value must be below 1000000")); return CLI_BAD_INPUT;
        default: c.error("%s", tr("The value is not a plain decimal number")); return CLI_BAD_INPUT;
    }
    if (*value == 0) {
        c.error("a test filling needs a value above 0");
        return CLI_BAD_INPUT;
    }
    return CLI_OK;
}

// Prints one line and hands it on at once.
bool print_line(FILE* out, const std::string& line) {
    return fputs(line.c_str(), out) != EOF && fflush(out) == 0 && !ferror(out);
}

class Run {
public:
    Run(CliContext& c, const Options& o) : c_(c), o_(o) {}

    // The filling command, sent once the first sample has come.
    void start_filling(uint8_t code, uint32_t value) {
        start_pending_ = true;
        code_ = code;
        value_ = value;
    }

    int run() {
        // Installed only now: until here Ctrl-C ends the program as
        // everywhere (a password prompt puts the terminal back first).
        StopSignals signals;
        Session& s = c_.session;
        const bool mass = s.last_ident.type == DEVICE_TYPE_MASS;
        if (!o_.json && !print_line(c_.out, sample_csv_header(mass))) return output_failed();
        const uint32_t begin = NowMs();
        int code = CLI_OK;
        for (;;) {
            if (g_stop) {
                interrupted_ = true;
                break;
            }
            if (o_.duration_s && NowMs() - begin >= uint32_t(o_.duration_s) * 1000u) break;
            MonitorReport r;
            status_step(s, true, &r);
            if (r.status) silent_ = 0;
            if (r.no_answer && ++silent_ >= NO_ANSWER_LIMIT) {
                c_.error("address %u: no answer (%d status requests in a row)", unsigned(s.side_address),
                         NO_ANSWER_LIMIT);
                code = CLI_NO_ANSWER;
                break;
            }
            if (r.sampled) {
                bool done = false;
                code = take(r.sample, &done);
                if (code != CLI_OK || done) break;
            }
            pause_between_steps();
        }
        // The exchange in progress is finished; nothing more is asked.
        pause_status_monitor(s);
        if (interrupted_ && started_ && watch_.running)
            c_.error("interrupted: the filling on nozzle %d goes on", int(s.nozzle_number));
        return code;
    }

private:
    int output_failed() {
        c_.error("cannot write the output: %s", strerror(errno ? errno : EIO));
        return CLI_FAILURE;
    }

    // One sample: printed, then the filling started after the first one.
    // *done when the run has what it was asked for.
    int take(const LiveSample& sample, bool* done) {
        if (samples_++ == 0) t0_ = sample.at_ms;
        const std::string line = o_.json ? sample_json_line(sample, t0_) : sample_csv_line(sample, t0_, sample.mass_meter);
        errno = 0;
        if (!print_line(c_.out, line)) return output_failed();
        const bool ended = watch_.ended(sample.state);
        if (started_ && ended) *done = true;
        if (o_.sample_count && samples_ >= o_.sample_count) *done = true;
        if (start_pending_ && !*done) {
            start_pending_ = false;
            const int code = send_start();
            if (code != CLI_OK) return code;
            started_ = true;
            watch_ = FillingWatch();  // what counts is the filling started now
        }
        return CLI_OK;
    }

    int send_start() {
        Session& s = c_.session;
        const int r = send_pump_command(s, c_.callbacks, code_, value_, 1);
        if (r == RES_OK) return CLI_OK;
        if (r == RES_TIMEOUT) {
            c_.error("address %u: the filling command got no answer", unsigned(s.side_address));
            return CLI_NO_ANSWER;
        }
        c_.error("address %u: the controller refused the filling", unsigned(s.side_address));
        return CLI_REFUSED;
    }

    CliContext& c_;
    const Options& o_;
    bool start_pending_ = false;
    bool started_ = false;
    bool interrupted_ = false;
    uint8_t code_ = 0;
    uint32_t value_ = 0;
    long samples_ = 0;
    uint32_t t0_ = 0;
    int silent_ = 0;
    FillingWatch watch_;
};

}  // namespace

int cmd_monitor(const Options& o, FILE* out, FILE* err) {
    CliContext c(out, err, "monitor");
    if (o.addresses.size() > 1) {
        c.error("the monitor watches one side: give one address");
        return CLI_BAD_INPUT;
    }
    if (!o.start_volume.empty() && !o.start_amount.empty()) {
        c.error("give --start-volume or --start-amount, not both");
        return CLI_BAD_INPUT;
    }
    const bool start = !o.start_volume.empty() || !o.start_amount.empty();
    uint8_t start_code = 0;
    uint32_t start_hundredths = 0;
    if (start) {
        const int code = start_value(c, o, &start_code, &start_hundredths);
        if (code != CLI_OK) return code;
    }
    int code = c.open(o);
    if (code != CLI_OK) return code;
    IdentifyInfo info;
    code = identify_target(c, o.addresses.empty() ? 1 : o.addresses[0], true, &info);
    if (code != CLI_OK) return code;
    const uint8_t address = info.ident.address;
    Session& s = c.session;
    // The flow block holds both sides' words: which are this side's follows
    // from the side addresses of the main settings.
    const int r = read_main(s, c.callbacks);
    if (r != RES_OK) {
        c.error("address %u: the main settings could not be read (result %d)", address, r);
        return exit_code_of(r);
    }
    // The flow block's words belong to a side; an address that is neither
    // side would read the other side's flow as its own.
    if (address != s.main_read.side_a_addr && address != s.main_read.side_b_addr) {
        c.error("address %u is no side of the controller (its sides are %u and %u)", address,
                unsigned(s.main_read.side_a_addr), unsigned(s.main_read.side_b_addr));
        return CLI_BAD_INPUT;
    }
    s.side_address = address;
    s.nozzle_number = uint8_t(o.nozzle);
    Run run(c, o);
    if (start) {
        code = admin_login(c, address);
        if (code != CLI_OK) return code;
        run.start_filling(start_code, start_hundredths);
    }
    return run.run();
}
