// Soak: the status monitor runs many cycles against the simulated pump on a
// pty, driven as fast as the line answers (its steps are called back to back
// instead of every 0.05 s). After a warm-up that fills every
// bounded store (the simulator's trace and chunk lists, the allocator's
// pools), resident memory and the number of open descriptors do not grow.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "port/port.h"
#include "simulator/simulator.h"
#include "tests/protocol/sim_link.h"
#include "workflow/identify.h"
#include "workflow/monitor.h"
#include "workflow/session.h"
#include "tests/support/helpers.h"

namespace {

using namespace testsupport;

// A cycle takes 1.5 to 2.5 ms on the line here: the Release build soaks the
// full 100,000 cycles (a few minutes); the several times slower sanitizer
// build runs 4,000, enough for its descriptor and memory-error checks.
// VX_SOAK_CYCLES=N (at least 1000) sets another count.
#if defined(__SANITIZE_ADDRESS__)
constexpr int DEFAULT_CYCLES = 4000;
#else
constexpr int DEFAULT_CYCLES = 100000;
#endif

int soak_cycles() {
    const char* v = getenv("VX_SOAK_CYCLES");
    const long n = v ? strtol(v, nullptr, 10) : 0;
    return n >= 1000 ? int(n) : DEFAULT_CYCLES;
}

long resident_kb() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, nullptr, 10);
    fclose(f);
    return kb;
}

class Soak : public ::testing::Test {
protected:
    // Runs the monitor until n more cycles have ended; false if one stalls.
    bool run_cycles(int n) {
        for (int done = 0; done < n; ++done) {
            const int target = link.sim.count(zsim::K_PUMP_STATUS) + 1;
            int steps = 0;
            do {
                workflow::status_step(s, true, nullptr);
                if (++steps > 20000) return false;  // 20 s of 1 ms waits: a stall
                if (s.monitor.state != MON_IDLE) PortWaitInput(s.port(), 1);
            } while (s.monitor.state != MON_IDLE || link.sim.count(zsim::K_PUMP_STATUS) < target);
        }
        return true;
    }
    zsim::Scenario one_pump() {
        zsim::Scenario sc;
        sc.controllers.emplace_back();
        return sc;
    }
    SimLink link{one_pump()};
    Session s;
};

}  // namespace

TEST_F(Soak, StatusMonitorCyclesWithoutGrowth) {
    const int CYCLES = soak_cycles();
    const int WARM_UP = CYCLES / 10;
    ASSERT_TRUE(link.open(Transport::Pty));
    s.zove_device.port = link.port;
    Callbacks quiet;
    ASSERT_TRUE(workflow::identify_and_read(s, quiet, 1));
    s.side_address = s.main_read.side_a_addr;

    ASSERT_TRUE(run_cycles(WARM_UP));
    const long rss0 = resident_kb();
    const int fds0 = open_descriptors();
    ASSERT_TRUE(run_cycles(CYCLES - WARM_UP));
    const long rss1 = resident_kb();
    EXPECT_EQ(open_descriptors(), fds0) << "descriptors grew";
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in its quarantine (up to 256 MB),
    // so resident memory says nothing there; its build checks descriptors.
    EXPECT_LT(rss1 - rss0, 2048) << "resident memory grew from " << rss0 << " kB to " << rss1 << " kB";
#else
    (void)rss0;
    (void)rss1;
#endif
    EXPECT_GE(link.sim.count(zsim::K_PUMP_STATUS), CYCLES);
}
