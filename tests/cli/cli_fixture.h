// Test helpers of the command-line companion: cli_main run in-process with
// its output captured, and a simulator on a pty or a loopback TCP port.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "simulator/simulator.h"
#include "tests/support/files.h"

// This enum is separate from zsim::Transport and picks the simulator's transport per test; PrintTo
// gives gtest a readable parameter.
enum class Transport { Pty, Tcp };
inline void PrintTo(Transport t, std::ostream* os) { *os << (t == Transport::Pty ? "pty" : "tcp"); }

struct CliRun {
    // Stays -1 until cli_main returns.
    int code = -1;
    std::string out;
    std::string err;
};

// Rewinds because the CLI left the position at the end; the FILE is closed here, so it cannot be
// used afterwards.
inline std::string slurp(FILE* f) {
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// args is taken by value and not changed after argv is built, so the char pointers into its
// strings stay valid during cli_main; argv ends with a null pointer.
inline CliRun run_cli(std::vector<std::string> args) {
    args.insert(args.begin(), "vantorix_cli");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    CliRun r;
    r.code = cli_main(int(args.size()), argv.data(), out, err);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

inline bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

using testsupport::TempDir;

// Two controllers: a mass-meter pump at 1/2 and a pulse-meter pump at 5/6.
inline zsim::Scenario two_pumps() {
    zsim::Scenario sc;
    zsim::ControllerConfig a;
    a.side_a = 1;
    a.side_b = 2;
    zsim::ControllerConfig b;
    b.side_a = 5;
    b.side_b = 6;
    // Controller a keeps the default type from ControllerConfig.
    b.type = 0x23;
    sc.controllers = {a, b};
    return sc;
}

class CliFixture : public ::testing::TestWithParam<Transport> {
protected:
    // Tests call this themselves so each one can pass its own scenario. For TCP, port 0 picks a
    // free port, and the port string takes the TCPC_host:port form; an ASSERT failing here returns
    // from start only.
    void start(const zsim::Scenario& sc = two_pumps()) {
        backups = testsupport::keep_backups_in(dir.path);
        sim.reset(new zsim::Simulator(sc));
        if (GetParam() == Transport::Pty) {
            ASSERT_EQ(sim->start_pty(&port), 0);
        } else {
            uint16_t p = 0;
            ASSERT_EQ(sim->start_tcp_listen(0, &p), 0);
            port = "TCPC_127.0.0.1:" + std::to_string(p);
        }
    }
    // sim is null when a test never called start.
    void TearDown() override {
        if (sim) sim->stop();
    }
    CliRun cli(std::vector<std::string> args) {
        // --port goes after the first argument, so args must not be empty.
        args.insert(args.begin() + 1, {"--port", port});
        return run_cli(args);
    }
    // Shorter than asked when the area ends sooner, and empty for an unknown controller.
    std::vector<uint8_t> main_block(int ctrl) { return sim->read_memory(ctrl, 0, 0x3101, 68); }
    std::vector<uint8_t> extra_block(int ctrl) { return sim->read_memory(ctrl, 0, 0x5000, 60); }

    std::unique_ptr<zsim::Simulator> sim;
    std::string port;
    TempDir dir;
    std::string backups;  // where the backups before writes go
};

// Names each instantiated test by its transport.
inline std::string transport_name(const ::testing::TestParamInfo<Transport>& i) {
    return i.param == Transport::Pty ? "Pty" : "Tcp";
}
