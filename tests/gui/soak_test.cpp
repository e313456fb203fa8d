// Soak: the status monitor of the "Load" tab runs many cycles against the
// simulated pump, driven as fast as the line answers (its steps are called
// back to back instead of every 0.05 s). After a warm-up that fills every
// bounded store (the simulator's trace and chunk lists, the allocator's
// pools), resident memory and the number of open descriptors do not grow.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "workflow/session.h"
#include "workflow/monitor.h"
#include "port/port.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"
#include "ui/main_form.h"

namespace {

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

int open_descriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;
}

class Soak : public GuiFixture {
protected:
    void TearDown() override {
        GuiFixture::TearDown();
        if (sim) sim->stop();
    }
    // Runs the monitor until n more cycles have ended; false if one stalls.
    bool run_cycles(int n) {
        for (int done = 0; done < n; ++done) {
            const int target = sim->count(zsim::K_PUMP_STATUS) + 1;
            int steps = 0;
            do {
                workflow::status_step(session(), true, nullptr);
                if (++steps > 20000) return false;  // 20 s of 1 ms waits: a stall
                if (session().monitor.state != MON_IDLE) PortWaitInput(session().port(), 1);
            } while (session().monitor.state != MON_IDLE || sim->count(zsim::K_PUMP_STATUS) < target);
        }
        return true;
    }
    std::unique_ptr<zsim::Simulator> sim;
};

}  // namespace

TEST_F(Soak, StatusMonitorCyclesWithoutGrowth) {
    const int CYCLES = soak_cycles();
    const int WARM_UP = CYCLES / 10;
    zsim::Scenario s;
    s.controllers.emplace_back();
    sim = std::make_unique<zsim::Simulator>(s);
    std::string pty;
    ASSERT_EQ(sim->start_pty(&pty), 0);
    start_with_port(pty, "1");
    select_tab(form->load_tab);
    form->arm_monitor(1000.0);  // armed far ahead: the test drives the steps itself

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
    EXPECT_GE(sim->count(zsim::K_PUMP_STATUS), CYCLES);
}
