// "Search pumps.." with one pump answering, as the user starts it: the real
// main window on the X server named by DISPLAY presses its button against
// the simulator on a pty, emulating the byte time of a 4800 baud line.
//
// The search asks addresses 1..32 in turn; the pump answers at address 1
// only (both its sides are set to 1). Every other address must wait out its
// exchange deadline, so the reference is the sum of those deadlines plus the
// wire time of the one exchange that is answered (request and reply, 10 bits
// a byte). The search ends by identifying the pump address again and reading
// its settings, as "Get identifier" does; that press is timed on its own and
// counts to the reference too. The ratio shows what the search adds on top:
// the steps, the log lines and the repaints between the addresses. Goal: at
// most 1.02.
//
// Median of SEARCHES runs of about 10 s each.
//
//   scripts/bench.sh Search
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>

#include "core/config.h"
#include "workflow/identify.h"
#include "protocol/frame.h"
#include "protocol/zove_device.h"
#include "simulator/simulator.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"
#include "benchmarks/bench_window.h"

namespace {

constexpr int SEARCHES = 3;
constexpr int FIRST = workflow::SEARCH_FIRST, LAST = workflow::SEARCH_LAST;
constexpr int BAUD = 4800;
constexpr int IDENTIFY_LEN = 4;  // request and reply alike

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The simulator's pump on a fresh pty and the main window started against it
// in a temporary working directory.
struct SearchRun : bench::WindowRun {
    bool ok = false;

    SearchRun() {
        zsim::ControllerConfig c;
        c.side_a = 1;
        c.side_b = 1;
        zsim::Scenario s;
        s.controllers.push_back(c);
        s.baud_emulation = BAUD;
        if (!start_sim(s) || !open_window(BAUD)) return;
        const double end = now_ms() + 500;
        while (now_ms() < end) Fl::wait(0.01);
        ok = form->search_pumps_button != nullptr;
    }
    // Identify requests that got a reply since the trace was last cleared.
    int answered() const {
        int n = 0;
        for (const std::string& l : sim->trace())
            if (l.find("reply to identify") != std::string::npos) ++n;
        return n;
    }
};

void BM_SearchPumpsOneAnswering(benchmark::State& state) {
    SearchRun run;
    if (!run.ok) return state.SkipWithError("no simulator or no window (is DISPLAY set?)");
    std::vector<double> took, again;
    for (auto _ : state) {
        for (int i = 0; i < SEARCHES; ++i) {
            run.sim->reset_counters();
            run.sim->clear_trace();
            double t0 = now_ms();
            run.form->search_pumps_button->do_callback();
            took.push_back(now_ms() - t0);
            // Every address once, and the pump's again at the end.
            if (run.sim->count(zsim::K_IDENTIFY) != LAST - FIRST + 2 || run.answered() != 2)
                return state.SkipWithError("the search did not ask every address once, or not one answered");
            t0 = now_ms();
            run.form->get_identifier_button->do_callback();
            again.push_back(now_ms() - t0);
        }
    }
    const int silent = LAST - FIRST;  // every address but the pump's
    const double wire_ms = 2.0 * IDENTIFY_LEN * 10.0 * 1000.0 / BAUD;
    state.counters["search_32_ms:value"] = median(took);
    state.counters["search_32_ms:ref"] =
        silent * double(exchange_deadline_ms(IDENTIFY_LEN, IDENTIFY_LEN)) + wire_ms + median(again);
    state.counters["search_32_ms:goal_ratio"] = 1.02;
}

BENCHMARK(BM_SearchPumpsOneAnswering)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
