// One command's run: its streams, the session of the workflows (the port
// opened with the line settings -- options over vantorix_v3.ini over the
// defaults -- and everything known about the controller at hand), the
// callbacks the workflows reach it through, and the decoded trace of the
// line when --trace was given.
//
// The workflows report through callbacks with the window program's texts;
// vantorix_cli prints its own lines from the outcomes they return, so its
// callbacks say nothing. A question is answered "Yes" (running the command
// is the answer); the admin password comes from --password, --password-file
// or the environment variable VANTORIX_ADMIN_PASSWORD, else from the
// terminal, typed once per run.
//
// Every output is checked: the trace file is appended to and flushed frame
// by frame, so an interrupted run leaves every frame up to then, and a
// trace that cannot be written makes the run fail with the reason.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/options.h"
#include "core/config.h"
#include "core/wire_trace.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

struct CliContext {
    FILE* out = stdout;
    FILE* err = stderr;
    const char* command = "";
    Session session;
    Callbacks callbacks;

    CliContext(FILE* o, FILE* e, const char* cmd);
    ~CliContext();
    CliContext(const CliContext&) = delete;
    CliContext& operator=(const CliContext&) = delete;

    // Settles the admin password and the line settings, opens the trace
    // file and the port (on a TCPS_ port waits for the first converter, on
    // a TCPC_ port for the connection). Returns CLI_OK, or reports the
    // reason and returns the exit code.
    int open(const Options& o);
    void close();
    // The end of a command that opened: closes the port and the trace, and
    // returns code, made CLI_FAILURE at least when the trace could not be
    // written whole (the reason has been told).
    int finish(int code);
    // Tells on err every converter that connected to a TCPS_ port since
    // the last look.
    void note_clients();

    // The controller at address is the one the next workflows talk to.
    void target(uint8_t address) { session.connection_settings.pump_address = address; }

    // "vantorix_cli <command>: " and the message, on err.
    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // The admin password, for the gate: given (--password), typed once on
    // the terminal, or none (then the gate is cancelled with a message).
    bool password_known = false;
    int32_t password = 0;
    bool password_typed = false;  // it came from the terminal: ask again after a refusal
    bool password_unavailable = false;  // no terminal to ask on
    bool password_malformed = false;    // typed, but no number from 0 to 9999

    // For the tap and the trace decoder.
    void on_bytes(int direction, const uint8_t* data, int n);
    void trace_line(const char* line);

private:
    int take_password(const Options& o);
    int check_config_values(const Options& o, const ConnectionSettings& from_file);
    int open_trace(const Options& o);
    int wait_for_line(const Options& o);
    // The trace file failed: says why once, writes no more of it.
    void trace_failed(int os_error);

    FILE* trace_ = nullptr;
    std::string trace_path_;
    bool trace_ok_ = true;
    std::unique_ptr<WireTrace> wire_;
    uint32_t t0_ = 0;
};

// Exit code of a final protocol result: time-out and bad check values are
// no answer, refusals and unexpected status bytes are refusals.
int exit_code_of(int res);
inline int worse(int a, int b) { return a > b ? a : b; }
