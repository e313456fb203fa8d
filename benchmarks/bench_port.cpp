// Cost of the port layer's hot path and of the clock thread, each figure
// beside a bare reference measured in the same run (rows of the report of
// scripts/bench.sh: "<row>:value", "<row>:ref" and the goal):
//
//   * PortAvailable / PortRead on an idle pty, TCP server and TCP client
//     port, per call, against a bare FIONREAD on a descriptor of the same
//     kind (goal: at most 1000 ns above it, which at the exchange loops' one
//     call a millisecond is 0.1 points of a core);
//   * a 64-byte reply taken by stepping PortAvailable until it is all there
//     and one PortRead, against FIONREAD steps and one read() on a bare
//     descriptor pair of the same kind: time per reply (at most 200 us above
//     it, the exchange overhead allowed) and steps per reply (no more than
//     the bare loop's);
//   * the CPU share of a loop stepping PortAvailable every 1 ms, against a
//     bare FIONREAD + 1 ms sleep loop (the GUI's exchange loops look like
//     this), run one after the other and run side by side (goal: at most
//     0.5 points above);
//   * the CPU share of the clock thread, against a bare thread that samples
//     CLOCK_MONOTONIC every 1 ms, one after the other and side by side
//     (goal: no more than the bare thread).
//
// The share runs take VX_BENCH_SECONDS each (default 10). CPU time of a
// thread is read from /proc/self/task/<tid>/schedstat (nanoseconds on the
// CPU), the same way for ours and for the bare reference. Per-call and
// per-reply figures are medians of repeated runs.
//
//   build-bench/benchmarks/bench_port                       # everything
//   build-bench/benchmarks/bench_port --benchmark_filter=Share
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "port/clock.h"
#include "port/port.h"
#include "benchmarks/bench_util.h"

namespace {

using namespace bench;

pid_t gettid_() { return pid_t(syscall(SYS_gettid)); }

// --- line set-ups -------------------------------------------------------------------


double now_ns() {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void make_raw(int fd) {
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

int loopback_listen() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    return fd;
}

uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int loopback_connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// The references' own descriptors, of the kind the line's port uses: `near`
// is where the tool reads, `far` where the controller writes.
struct BarePty {
    int near = -1, far = -1;
    BarePty() {
        openpty(&far, &near, nullptr, nullptr, nullptr);
        make_raw(near);
    }
    ~BarePty() {
        close(near);
        close(far);
    }
};

struct BareSocket {
    int near = -1, far = -1;
    BareSocket() {
        int l = loopback_listen();
        far = loopback_connect(port_of(l));
        near = accept(l, nullptr, nullptr);
        close(l);
    }
    ~BareSocket() {
        close(near);
        close(far);
    }
};

struct PtyLine {
    int master = -1, slave = -1;
    char name[128] = {};
    PortHandle h = 0;
    BarePty bare;
    PtyLine() {
        openpty(&master, &slave, name, nullptr, nullptr);
        make_raw(slave);
        PortOpen(&h, name);
    }
    ~PtyLine() {
        PortClose(h);
        close(master);
        close(slave);
    }
    int far() const { return master; }
};

struct ServerLine {
    PortHandle h = 0;
    int peer = -1;
    BareSocket bare;
    ServerLine() {
        PortOpen(&h, "TCPS_0");
        peer = loopback_connect(PortTcpLocalPort(h));
        // Until the port has accepted, a byte sent by the peer cannot arrive.
        send(peer, "!", 1, MSG_NOSIGNAL);
        uint8_t b;
        for (int i = 0; i < 5000 && PortAvailable(h) < 1; ++i) SleepMs(1);
        PortRead(h, &b, 1);
    }
    ~ServerLine() {
        PortClose(h);
        close(peer);
    }
    int far() const { return peer; }
};

struct ClientLine {
    PortHandle h = 0;
    int listener = -1, peer = -1;
    BareSocket bare;
    ClientLine() {
        listener = loopback_listen();
        std::string name = "TCPC_127.0.0.1:" + std::to_string(port_of(listener));
        PortOpen(&h, name.c_str());
        PortWrite(h, "!", 1);  // waits for the connect
        peer = accept(listener, nullptr, nullptr);
        uint8_t b;
        recv(peer, &b, 1, 0);
    }
    ~ClientLine() {
        PortClose(h);
        close(peer);
        close(listener);
    }
    int far() const { return peer; }
};

void far_write(int fd, const uint8_t* d, int n) {
    int done = 0;
    while (done < n) {
        ssize_t k = write(fd, d + done, size_t(n - done));
        if (k > 0) done += int(k);
    }
}

int bare_available(int fd) {
    int q = 0;
    ioctl(fd, FIONREAD, &q);
    return q;
}

// --- per-call cost -----------------------------------------------------------------

constexpr int REPEATS = 15;
constexpr int CALLS = 20000;   // per repeat
constexpr int REPLIES = 200;   // per repeat
constexpr int REPLY_LEN = 64;

// ns per call of `ours` on an idle line, against a bare FIONREAD on an idle
// descriptor of the same kind.
template <class Line, class Ours>
void idle_call(benchmark::State& state, Ours ours) {
    Line line;
    std::vector<double> a, b;
    for (auto _ : state) {
        for (int r = 0; r < REPEATS; ++r) {
            double t0 = now_ns();
            for (int i = 0; i < CALLS; ++i) ours(line);
            a.push_back((now_ns() - t0) / CALLS);
            t0 = now_ns();
            for (int i = 0; i < CALLS; ++i) benchmark::DoNotOptimize(bare_available(line.bare.near));
            b.push_back((now_ns() - t0) / CALLS);
        }
    }
    state.counters["call_ns:value"] = median(a);
    state.counters["call_ns:ref"] = median(b);
    state.counters["call_ns:goal_diff"] = 1000;
}

template <class Line>
void BM_AvailableIdle(benchmark::State& state) {
    idle_call<Line>(state, [](Line& l) { benchmark::DoNotOptimize(PortAvailable(l.h)); });
}

template <class Line>
void BM_ReadIdle(benchmark::State& state) {
    uint8_t buf[16];
    idle_call<Line>(state, [&](Line& l) { benchmark::DoNotOptimize(PortRead(l.h, buf, 16)); });
}

// Busy: the far end sends a 64-byte reply; the port is stepped with
// PortAvailable until all of it is there, then it is taken with PortRead.
// The reference does the same with FIONREAD steps and read() on its bare
// pair. Rows: time per reply and steps per reply.
template <class Line>
void BM_AvailableReadBusy(benchmark::State& state) {
    Line line;
    uint8_t reply[REPLY_LEN], buf[REPLY_LEN];
    for (int i = 0; i < REPLY_LEN; ++i) reply[i] = uint8_t(i);
    std::vector<double> a, b;
    double a_steps = 0, b_steps = 0;
    for (auto _ : state) {
        for (int r = 0; r < REPEATS; ++r) {
            double t0 = now_ns();
            for (int k = 0; k < REPLIES; ++k) {
                far_write(line.far(), reply, REPLY_LEN);
                do ++a_steps;
                while (PortAvailable(line.h) < REPLY_LEN);
                benchmark::DoNotOptimize(PortRead(line.h, buf, REPLY_LEN));
            }
            a.push_back((now_ns() - t0) / REPLIES / 1000);
            t0 = now_ns();
            for (int k = 0; k < REPLIES; ++k) {
                far_write(line.bare.far, reply, REPLY_LEN);
                do ++b_steps;
                while (bare_available(line.bare.near) < REPLY_LEN);
                for (int got = 0; got < REPLY_LEN;) {
                    ssize_t n = read(line.bare.near, buf + got, size_t(REPLY_LEN - got));
                    if (n > 0) got += int(n);
                }
            }
            b.push_back((now_ns() - t0) / REPLIES / 1000);
        }
    }
    const double replies = double(REPEATS) * REPLIES;
    state.counters["reply_us:value"] = median(a);
    state.counters["reply_us:ref"] = median(b);
    state.counters["reply_us:goal_diff"] = 200;
    state.counters["steps_per_reply:value"] = a_steps / replies;
    state.counters["steps_per_reply:ref"] = b_steps / replies;
    state.counters["steps_per_reply:goal_ratio"] = 1;
}

BENCHMARK_TEMPLATE(BM_AvailableIdle, PtyLine)->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AvailableIdle, ServerLine)->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AvailableIdle, ClientLine)->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ReadIdle, PtyLine)->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ReadIdle, ServerLine)->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ReadIdle, ClientLine)->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AvailableReadBusy, PtyLine)->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AvailableReadBusy, ServerLine)->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AvailableReadBusy, ClientLine)->Iterations(1)->UseRealTime();

// --- CPU shares over VX_BENCH_SECONDS ---------------------------------------------------

// The CPU share of the calling thread, percent of one core, while it runs
// `step` then a 1 ms sleep until the time is up.
template <class Step>
double share_of_loop(Step step) {
    pid_t me = gettid_();
    double w0 = monotonic_s(), c0 = task_cpu_s(me);
    double end = w0 + run_seconds();
    while (monotonic_s() < end) {
        step();
        SleepMs(1);
    }
    return 100.0 * (task_cpu_s(me) - c0) / (monotonic_s() - w0);
}

void share_rows(benchmark::State& state, double ours, double bare, bool clock) {
    state.counters["cpu_pct:value"] = ours;
    state.counters["cpu_pct:ref"] = bare;
    if (clock) state.counters["cpu_pct:goal_ratio"] = 1;
    else state.counters["cpu_pct:goal_diff"] = 0.5;
}

// One after the other: our loop, then the bare loop on the same kind of
// descriptor.
template <class Line>
void BM_ShareAvailableSleep(benchmark::State& state) {
    Line line;
    for (auto _ : state) {
        const double ours = share_of_loop([&] { benchmark::DoNotOptimize(PortAvailable(line.h)); });
        const double bare = share_of_loop([&] { benchmark::DoNotOptimize(bare_available(line.bare.near)); });
        share_rows(state, ours, bare, false);
    }
}

// Starts the clock thread afresh and returns its thread id: the one task of
// the process that was not there before.
pid_t restart_clock_thread() {
    ClockStop();
    std::set<pid_t> before = tasks();
    ClockStart();
    pid_t clock_tid = 0;
    for (pid_t t : tasks())
        if (!before.count(t)) clock_tid = t;
    return clock_tid;
}

// The reference for the clock thread: a bare thread that samples
// CLOCK_MONOTONIC every 1 ms and stores it, and nothing else.
std::thread bare_sampling_thread(std::atomic<bool>& run, std::atomic<pid_t>& tid,
                                 std::atomic<uint32_t>& sink) {
    return std::thread([&] {
        tid = gettid_();
        while (run.load(std::memory_order_relaxed)) {
            timespec d{0, 1000000};
            nanosleep(&d, nullptr);
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            sink.store(uint32_t(ts.tv_sec * 1000 + ts.tv_nsec / 1000000), std::memory_order_relaxed);
        }
    });
}

// The CPU share of thread tid while this one sleeps for the measuring time.
double share_while_asleep(pid_t tid) {
    double w0 = monotonic_s(), c0 = task_cpu_s(tid);
    std::this_thread::sleep_for(std::chrono::seconds(run_seconds()));
    return 100.0 * (task_cpu_s(tid) - c0) / (monotonic_s() - w0);
}

// One after the other: the clock thread's own CPU share while the process
// otherwise sleeps, then a bare sampling thread's with the clock stopped.
void BM_ShareClockThread(benchmark::State& state) {
    for (auto _ : state) {
        const double ours = share_while_asleep(restart_clock_thread());
        ClockStop();
        std::atomic<bool> run{true};
        std::atomic<pid_t> tid{0};
        std::atomic<uint32_t> sink{0};
        std::thread t = bare_sampling_thread(run, tid, sink);
        while (tid == 0) SleepMs(1);
        const double bare = share_while_asleep(tid);
        run = false;
        t.join();
        ClockStart();
        share_rows(state, ours, bare, true);
    }
}

// Side by side: the bare reference and ours run at the same time, so both
// see the same machine load (the figures of separate runs move by several
// tenths of a point on a busy two-core machine).
template <class Line>
void BM_SharePairedAvailable(benchmark::State& state) {
    Line line;
    for (auto _ : state) {
        double bare = 0, ours = 0;
        std::thread t([&] { bare = share_of_loop([&] { benchmark::DoNotOptimize(bare_available(line.bare.near)); }); });
        ours = share_of_loop([&] { benchmark::DoNotOptimize(PortAvailable(line.h)); });
        t.join();
        share_rows(state, ours, bare, false);
    }
}

void BM_SharePairedClockThread(benchmark::State& state) {
    const pid_t clock_tid = restart_clock_thread();
    for (auto _ : state) {
        std::atomic<bool> go{true};
        std::atomic<pid_t> tid{0};
        std::atomic<uint32_t> sink{0};
        std::thread t = bare_sampling_thread(go, tid, sink);
        while (tid == 0) SleepMs(1);
        double w0 = monotonic_s(), b0 = task_cpu_s(tid), c0 = task_cpu_s(clock_tid);
        std::this_thread::sleep_for(std::chrono::seconds(run_seconds()));
        double wall = monotonic_s() - w0;
        double bare = 100.0 * (task_cpu_s(tid) - b0) / wall;
        double ours = 100.0 * (task_cpu_s(clock_tid) - c0) / wall;
        go = false;
        t.join();
        share_rows(state, ours, bare, true);
    }
}

BENCHMARK_TEMPLATE(BM_ShareAvailableSleep, PtyLine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ShareAvailableSleep, ServerLine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ShareAvailableSleep, ClientLine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ShareClockThread)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SharePairedAvailable, PtyLine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SharePairedAvailable, ServerLine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SharePairedAvailable, ClientLine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SharePairedClockThread)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ClockStart();
    PortTableInit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
