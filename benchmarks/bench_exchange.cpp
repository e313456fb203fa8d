// Exchange overhead: how long an operation takes to hand back its result
// once the controller's reply is on the line, over a pty and over loopback
// TCP, against the simulator in this process.
//
// Each sample runs one identification through the operations' run loop
// (purge, write, wait, read, decode). The reference is the bare minimum on
// the same descriptor and the same simulator: write the same request, poll()
// until the 4 reply bytes are read. The difference of the two medians (and
// of the two 99th percentiles) is what the tool adds to the line's own time.
//
//   build/benchmarks/bench_exchange
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "port/clock.h"
#include "port/port.h"
#include "port/port_internal.h"
#include "protocol/frame.h"
#include "protocol/run.h"
#include "protocol/zove_device.h"
#include "simulator/simulator.h"

namespace {

constexpr int SAMPLES = 400;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The bare reference: the request written and the 4-byte reply read with
// nothing but write() and poll() on the port's own descriptor.
bool bare_identify(int fd) {
    uint8_t frame[4] = {FRAME_START, 1, CMD_IDENTIFY, 0};
    frame[3] = Check8(frame, 3);
    if (write(fd, frame, 4) != 4) return false;
    uint8_t reply[4];
    size_t got = 0;
    while (got < 4) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        ssize_t k = read(fd, reply + got, 4 - got);
        if (k <= 0) return false;
        got += size_t(k);
    }
    return true;
}

void exchange_overhead(benchmark::State& state, bool tcp) {
    ClockStart();
    PortTableInit();
    zsim::Simulator sim;
    std::string name;
    if (tcp) {
        uint16_t p = 0;
        if (sim.start_tcp_listen(0, &p) != 0) return state.SkipWithError("no listen");
        name = "TCPC_127.0.0.1:" + std::to_string(p);
    } else if (sim.start_pty(&name) != 0) {
        return state.SkipWithError("no pty");
    }
    PortHandle h = 0;
    if (PortOpen(&h, name.c_str()) != 0) return state.SkipWithError("no port");
    ZOVEDevice dev(h);
    dev.address = 1;
    DeviceIdent id{};
    // The first identification also brings a TCP connection up.
    if (run_to_completion(dev, [&] { return dev.Identify(&id, 1); }) != RES_OK)
        return state.SkipWithError("no controller");
    std::vector<double> ours, bare;
    for (auto _ : state) {
        ours.clear();
        bare.clear();
        for (int i = 0; i < SAMPLES; ++i) {
            double t0 = now_ms();
            if (run_to_completion(dev, [&] { return dev.Identify(&id, 1); }) != RES_OK)
                return state.SkipWithError("identify failed");
            ours.push_back(now_ms() - t0);
            PortPurge(h);
            t0 = now_ms();
            if (!bare_identify(port_record(h)->os_handle)) return state.SkipWithError("bare failed");
            bare.push_back(now_ms() - t0);
        }
    }
    // Rows of the benchmark report (scripts/bench.sh): value, reference,
    // and the goal for the difference of the two.
    const double om = percentile(ours, 0.5), bm = percentile(bare, 0.5);
    const double o99 = percentile(ours, 0.99), b99 = percentile(bare, 0.99);
    state.counters["median_ms:value"] = om;
    state.counters["median_ms:ref"] = bm;
    state.counters["median_ms:goal_diff"] = 0.2;
    state.counters["p99_ms:value"] = o99;
    state.counters["p99_ms:ref"] = b99;
    state.counters["p99_ms:goal_diff"] = 1.0;
    PortClose(h);
    sim.stop();
}

void BM_ExchangeOverheadPty(benchmark::State& state) { exchange_overhead(state, false); }
void BM_ExchangeOverheadTcp(benchmark::State& state) { exchange_overhead(state, true); }

}  // namespace

BENCHMARK(BM_ExchangeOverheadPty)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExchangeOverheadTcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
