// The one millisecond clock. A background thread copies the monotonic
// millisecond counter into TickMs (32 bits) and Tick16 (its low 16 bits)
// about once per millisecond while anybody reads them; readers load them
// without a lock. Deadlines are "now + duration" in the counter's own width,
// tested by signed difference, so they survive the wrap of either counter.
//
// An idle program reads no time for seconds on end, and a thread waking a
// thousand times a second for nobody costs a laptop's battery. So every read
// leaves a mark; the thread parks once it has seen no mark for a few
// samples. While it is parked, a read samples the clock itself (under the
// thread's lock): readers therefore always see a counter at most about a
// millisecond old, exactly as with a thread that never sleeps. A reader
// that comes back a millisecond or two later is polling: that read wakes
// the thread, and the loop's reads are plain loads again. The status
// monitor's step every 50 ms reads without waking anybody.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> TickMs;
extern std::atomic<uint16_t> Tick16;

constexpr int TIMER_SLOTS = 512;

void ClockStart();
void ClockStop();

namespace clock_detail {
extern std::atomic<int> awake;     // the thread is sampling (not parked)
extern std::atomic<int> was_read;  // a reader looked since the thread's last sample
void read_parked();                // samples now; wakes the thread for a polling reader
inline void note_read() {
    if (!was_read.load(std::memory_order_relaxed)) was_read.store(1, std::memory_order_relaxed);
    if (!awake.load(std::memory_order_relaxed)) read_parked();
}
}  // namespace clock_detail

inline uint32_t NowMs() {
    clock_detail::note_read();
    return TickMs.load(std::memory_order_relaxed);
}
inline uint16_t Now16() {
    clock_detail::note_read();
    return Tick16.load(std::memory_order_relaxed);
}

inline int DeadlineReached(uint32_t deadline) {
    return int32_t(NowMs() - deadline) >= 0 ? 1 : 0;
}
inline int Deadline16Reached(uint16_t deadline) {
    return (uint16_t(Now16() - deadline) & 0x8000u) == 0 ? 1 : 0;
}

int TimerStart(uint32_t ms);
int TimerExpired(int slot);
int TimerStop(int slot);
int TimerRestart(int slot, uint32_t ms);
void SleepMs(uint32_t ms);

// Test seam: the time source the clock thread samples. nullptr restores the
// monotonic clock. ClockSample() copies the source into the counters at once.
using ClockSource = uint32_t (*)();
void ClockSetSource(ClockSource source);
void ClockSample();
