// "Show totals" for a pump of 2 sides x 5 nozzles at 4800 baud, against the
// time its bytes need on the line.
//
// The simulator emulates the byte time of the line (8N1: 10 bits a byte), so
// each of the ten reads costs at least the 12 request bytes plus the 77
// reply bytes (72 data, 4 CRC, 1 final) on the wire. The benchmark runs the
// listing the button runs (the totals reads of workflow/service.h) over a real pty and reports the
// row "list_ms" of the benchmark report (scripts/bench.sh): the mean wall
// time of the listing against the line time of the ten exchanges (goal:
// ratio at most 1.2).
//
//   build/benchmarks/bench_show_totals
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/records.h"
#include "core/service_text.h"
#include "port/clock.h"
#include "port/port.h"
#include "simulator/simulator.h"
#include "workflow/service.h"
#include "workflow/settings.h"

namespace {

constexpr int BAUD = 4800;
constexpr int SIDES = 2;
constexpr int NOZZLES = 5;
constexpr int REQUEST_BYTES = 12;
constexpr int REPLY_BYTES = 72 + 4 + 1;

double line_ms() {
    const double byte_ms = 10000.0 / BAUD;
    return SIDES * NOZZLES * (REQUEST_BYTES + REPLY_BYTES) * byte_ms;
}

void BM_ShowTotals_2x5_4800(benchmark::State& state) {
    static bool started = false;
    if (!started) {
        ClockStart();
        PortTableInit();
        started = true;
    }
    zsim::ControllerConfig c;
    c.memory.push_back({0, BLOCK_MAIN.address + 9, {uint8_t(SIDES), uint8_t(NOZZLES)}});
    zsim::Scenario s;
    s.controllers.push_back(c);
    s.baud_emulation = BAUD;
    zsim::Simulator sim(s);
    std::string pty;
    PortHandle port = 0;
    if (sim.start_pty(&pty) != 0 || PortOpen(&port, pty.c_str()) != 0 || port == 0) {
        state.SkipWithError("no simulator on a pty");
        return;
    }
    Session session;
    session.zove_device.port = port;
    Callbacks cb;
    const MainSettings& m = session.main_read;
    if (workflow::read_main(session, cb) != RES_OK || m.side_count != SIDES || m.noz_count != NOZZLES) {
        state.SkipWithError("main settings not read");
        PortClose(port);
        return;
    }

    double total_ms = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        TotalsReading read[TOTALS_RECORD_COUNT];
        const int count = workflow::read_totals(session.pump(), m, read);
        const auto t1 = std::chrono::steady_clock::now();
        int good = 0;
        for (int k = 0; k < count; ++k) good += read[k].result == RES_OK;
        if (good != SIDES * NOZZLES) {
            state.SkipWithError("a totals read failed");
            break;
        }
        total_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        ++runs;
    }
    PortClose(port);
    sim.stop();
    if (runs == 0) return;
    state.counters["list_ms:value"] = total_ms / runs;
    state.counters["list_ms:ref"] = line_ms();
    state.counters["list_ms:goal_ratio"] = 1.2;
}

BENCHMARK(BM_ShowTotals_2x5_4800)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
