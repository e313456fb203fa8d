// The "Load" tab's status monitor against the simulator's pump, with the
// real main window on the X server named by DISPLAY:
//
//   * its pace: status requests per second while the tab sits idle, and while
//     a type 0x24 controller reports "Loading" (each cycle then reads the
//     flow block as well), next to what the monitor's 0.05 s timer allows
//     (one timer period per step: 4 steps a cycle idle, 6 while loading);
//   * the program's CPU share while the tab watches, idle and loading (the
//     chart drawing): every thread of the process but the simulator's, the
//     clock thread included, as a percentage of one core (goal: at most
//     0.5 % idle, 1 % loading), beside the share of a bare
//     toolkit window woken by a timer at the monitor's pace
//     (benchmarks/bare_window, a process of its own) over the same seconds.
//
// Each run takes VX_BENCH_SECONDS (default 10). Rows in the report format of
// scripts/bench.sh: "<row>:value", "<row>:ref", "<row>:goal_max".
//
//   scripts/bench.sh Monitor
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Tabs.H>

#include "core/config.h"
#include "core/status_reply.h"
#include "workflow/monitor.h"
#include "simulator/simulator.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"
#include "benchmarks/bench_util.h"
#include "benchmarks/bench_window.h"

namespace {

using namespace bench;

// CPU seconds of every thread of the process except those in `skip`.
double program_cpu_s(const std::set<pid_t>& skip) {
    double sum = 0;
    for (pid_t t : tasks())
        if (!skip.count(t)) sum += task_cpu_s(t);
    return sum;
}

// CPU seconds of every thread of process pid.
double process_cpu_s(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    double sum = 0;
    DIR* d = opendir(path);
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char stat[400];
        snprintf(stat, sizeof stat, "%s/%s/schedstat", path, e->d_name);
        FILE* f = fopen(stat, "r");
        if (!f) continue;
        unsigned long long ns = 0;
        if (fscanf(f, "%llu", &ns) == 1) sum += double(ns) / 1e9;
        fclose(f);
    }
    closedir(d);
    return sum;
}

// The bare window (built next to this program) woken every period seconds.
struct BareWindow {
    pid_t pid = -1;
    explicit BareWindow(double period) {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return;
        exe[n] = 0;
        std::string path(exe);
        path = path.substr(0, path.rfind('/') + 1) + "bare_window";
        const std::string arg = std::to_string(period);
        pid = fork();
        if (pid == 0) {
            execl(path.c_str(), path.c_str(), arg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~BareWindow() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The simulator on a fresh pty and the main window started against it (in a
// temporary working directory), with the "Load" tab in front.
struct LoadTabRun : WindowRun {
    std::set<pid_t> sim_tasks;
    bool ok = false;

    explicit LoadTabRun(bool loading) {
        zsim::ControllerConfig c;
        c.type = 0x24;
        if (loading) {
            zsim::NozzlePreset n;
            n.state.state = STATE_LOADING;
            n.state.flags = STATUS_FLAG_SESSION;
            n.state.counter = 1234;
            c.nozzles.push_back(n);
        }
        zsim::Scenario s;
        s.controllers.push_back(c);
        const std::set<pid_t> before = tasks();
        if (!start_sim(s)) return;
        for (pid_t t : tasks())
            if (!before.count(t)) sim_tasks.insert(t);
        if (!open_window(4800)) return;
        for (int i = 0; i < 20; ++i) Fl::wait(0.01);
        form->tab_bar->value(form->load_tab);
        form->tab_bar->do_callback();
        // Settle: the first cycles run before the measurement starts.
        const double end = monotonic_s() + 1.0;
        while (monotonic_s() < end) Fl::wait(0.1);
        ok = true;
    }
    int statuses() const { return sim->count(zsim::K_PUMP_STATUS); }
};

// Runs the event loop for the measuring time; status requests per second
// and the program's CPU share.
void measure(benchmark::State& state, bool loading, double steps_per_cycle) {
    LoadTabRun run(loading);
    if (!run.ok) {
        state.SkipWithError("no simulator or no window (is DISPLAY set?)");
        return;
    }
    BareWindow bare(workflow::MONITOR_PERIOD_S);
    if (bare.pid <= 0) {
        state.SkipWithError("cannot start bare_window");
        return;
    }
    // Let it come up before its share is taken.
    const double settle = monotonic_s() + 1.0;
    while (monotonic_s() < settle) Fl::wait(0.1);
    for (auto _ : state) {
        const int n0 = run.statuses();
        const double w0 = monotonic_s(), c0 = program_cpu_s(run.sim_tasks);
        const double b0 = process_cpu_s(bare.pid);
        const double end = w0 + run_seconds();
        while (monotonic_s() < end) Fl::wait(0.5);
        const double wall = monotonic_s() - w0;
        // Status requests per second, against one cycle per steps_per_cycle
        // timer periods.
        state.counters["status_per_s:value"] = double(run.statuses() - n0) / wall;
        state.counters["status_per_s:ref"] = 1.0 / (steps_per_cycle * workflow::MONITOR_PERIOD_S);
        // The program's CPU share, percent of one core.
        state.counters["cpu_pct:value"] = 100.0 * (program_cpu_s(run.sim_tasks) - c0) / wall;
        state.counters["cpu_pct:ref"] = 100.0 * (process_cpu_s(bare.pid) - b0) / wall;
        state.counters["cpu_pct:goal_max"] = loading ? 1.0 : 0.5;
    }
}

void BM_MonitorIdleTab(benchmark::State& state) { measure(state, false, 4); }
void BM_MonitorLoading0x24(benchmark::State& state) { measure(state, true, 6); }

BENCHMARK(BM_MonitorIdleTab)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MonitorLoading0x24)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
