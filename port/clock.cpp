#include "port/clock.h"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

std::atomic<uint32_t> TickMs{0};
std::atomic<uint16_t> Tick16{0};

namespace clock_detail {
// Awake until the thread first parks: a clock that was never started keeps
// its counters where they are, as before.
std::atomic<int> awake{1};
std::atomic<int> was_read{0};
}  // namespace clock_detail

namespace {

struct TimerSlot {
    uint8_t active;
    uint32_t deadline;
};

std::atomic<int> g_running{0};
std::mutex g_clock_lock;
std::thread g_clock_thread;
TimerSlot g_timers[TIMER_SLOTS];
std::atomic<ClockSource> g_source{nullptr};
std::condition_variable g_wake;

// The thread parks after this many samples in a row that nobody read: a
// loop that polls every millisecond keeps it awake, a reader that looks
// every 50 ms does not.
constexpr int IDLE_SAMPLES_BEFORE_PARKING = 3;
// Reads while parked that come this many milliseconds or fewer after the
// previous one (and not within the same millisecond) are a polling loop:
// the thread takes over.
constexpr uint32_t POLLING_GAP_MS = 2;
// The sample of the previous read while parked (under the lock).
bool g_parked_read_seen = false;
uint32_t g_parked_read_ms = 0;

// The application never stops the clock, but a std::thread still running
// when the program returns from main would call std::terminate, and the lock
// would be destroyed under the running thread. Defined after the thread and
// the lock, this is destroyed before them: it ends the thread first.
struct StopAtExit {
    ~StopAtExit() { ClockStop(); }
} g_stop_at_exit;

uint32_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

uint32_t store_sample_locked() {
    ClockSource src = g_source.load(std::memory_order_relaxed);
    uint32_t now = src ? src() : monotonic_ms();
    TickMs.store(now, std::memory_order_relaxed);
    Tick16.store(uint16_t(now), std::memory_order_relaxed);
    return now;
}

void sample() {
    std::lock_guard<std::mutex> hold(g_clock_lock);
    store_sample_locked();
}

void clock_thread_body() {
    using namespace clock_detail;
    int idle = 0;
    while (g_running.load(std::memory_order_relaxed)) {
        SleepMs(1);
        sample();
        if (was_read.exchange(0, std::memory_order_relaxed)) {
            idle = 0;
            continue;
        }
        if (++idle < IDLE_SAMPLES_BEFORE_PARKING) continue;
        // Nobody reads the time: park until a polling reader wakes us.
        std::unique_lock<std::mutex> hold(g_clock_lock);
        awake.store(0, std::memory_order_relaxed);
        g_parked_read_seen = false;
        g_wake.wait(hold, [] {
            return awake.load(std::memory_order_relaxed) || !g_running.load(std::memory_order_relaxed);
        });
        idle = 0;
    }
}

}  // namespace

void clock_detail::read_parked() {
    {
        std::lock_guard<std::mutex> hold(g_clock_lock);
        if (awake.load(std::memory_order_relaxed)) return;  // the thread runs again
        const uint32_t now = store_sample_locked();
        const uint32_t gap = now - g_parked_read_ms;
        const bool polling = g_parked_read_seen && gap >= 1 && gap <= POLLING_GAP_MS;
        g_parked_read_seen = true;
        g_parked_read_ms = now;
        if (!polling) return;
        awake.store(1, std::memory_order_relaxed);
    }
    g_wake.notify_one();
}

void ClockStart() {
    if (g_clock_thread.joinable()) return;  // started once; a second start changes nothing
    g_running.store(1);
    sample();
    for (auto& t : g_timers) t = TimerSlot{0, 0};
    // A thread that cannot be created leaves the counters at their start
    // values (every future deadline then never comes), but must not take the
    // program down.
    try {
        g_clock_thread = std::thread(clock_thread_body);
    } catch (...) {
        g_running.store(0);
    }
}

void ClockStop() {
    {
        std::lock_guard<std::mutex> hold(g_clock_lock);
        g_running.store(0);
    }
    g_wake.notify_all();
    if (g_clock_thread.joinable()) g_clock_thread.join();
    // Stopped, the counters stay where they are: nothing is sampled on read.
    clock_detail::awake.store(1, std::memory_order_relaxed);
}

void ClockSetSource(ClockSource source) {
    g_source.store(source);
    sample();
}

void ClockSample() { sample(); }

int TimerStart(uint32_t ms) {
    for (int i = 0; i < TIMER_SLOTS; ++i) {
        if (!g_timers[i].active) {
            g_timers[i].active = 1;
            g_timers[i].deadline = NowMs() + ms;
            return i;
        }
    }
    return -1;
}

int TimerExpired(int slot) {
    if (slot < 0 || slot >= TIMER_SLOTS || !g_timers[slot].active) return 1;
    if (int32_t(NowMs() - g_timers[slot].deadline) < 0) return 0;
    g_timers[slot].active = 0;
    return 1;
}

int TimerStop(int slot) {
    if (slot >= 0 && slot < TIMER_SLOTS) g_timers[slot].active = 0;
    return slot;
}

int TimerRestart(int slot, uint32_t ms) {
    if (slot >= 0 && slot < TIMER_SLOTS) g_timers[slot].deadline = NowMs() + ms;
    return slot;
}

void SleepMs(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}
