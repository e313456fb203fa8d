// One run's connection: the port opened with the line settings (options over
// vantorix_v3.ini over the defaults), a controller object on it, and the
// decoded trace of the line when --trace was given.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "cli/options.h"
#include "core/connection.h"
#include "core/wire_trace.h"
#include "protocol/zove_device.h"

struct Session {
    FILE* out = stdout;
    FILE* err = stderr;
    const char* command = "";
    ConnectionSettings line = DEFAULT_CONNECTION_SETTINGS;
    PortHandle port = 0;
    ZOVEDevice dev{0};

    Session(FILE* o, FILE* e, const char* cmd) : out(o), err(e), command(cmd) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Settles the line settings, opens the trace file and the port. Returns
    // CLI_OK, or reports the reason and returns the exit code.
    int open(const Options& o);
    void close();

    // "vantorix_cli <command>: " and the message, on err.
    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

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
