// One command's run: its streams, the session of the workflows (the port
// opened with the line settings -- options over vantorix_v3.ini over the
// defaults -- and everything known about the controller at hand), the
// callbacks the workflows reach it through, and the decoded trace of the
// line when --trace was given.
//
// The workflows report through callbacks with the window program's texts;
// vantorix_cli prints its own lines from the outcomes they return, so its
// callbacks say nothing. A question is answered "Yes" (running the command
// is the answer); the admin password comes from --password, else from the
// terminal, typed once per run.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "cli/options.h"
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

    // Settles the line settings, opens the trace file and the port. Returns
    // CLI_OK, or reports the reason and returns the exit code.
    int open(const Options& o);
    void close();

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

    // For the tap.
    void on_bytes(int direction, const uint8_t* data, int n);

private:
    FILE* trace_ = nullptr;
    std::unique_ptr<WireTrace> wire_;
    uint32_t t0_ = 0;
};

// Exit code of a final protocol result: time-out and bad check values are
// no answer, refusals and unexpected status bytes are refusals.
int exit_code_of(int res);
inline int worse(int a, int b) { return a > b ? a : b; }
