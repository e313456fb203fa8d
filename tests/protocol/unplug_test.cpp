// The line goes away (a USB converter unplugged, the far end of a pty
// closed): before a request, after it, and halfway through the reply. Each
// time the operation ends with its error within its deadline, the port says
// it was lost, and the waits sleep rather than spin.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "port/clock.h"
#include "port/port.h"
#include "protocol/run.h"
#include "protocol/zove_device.h"
#include "tests/protocol/pty_port.h"
#include "tests/protocol/sim_link.h"

namespace {

enum class HangUp { WhileIdle, AfterTheRequest, MidReply };

struct UnplugCase {
    const char* name;
    HangUp when;
};

double process_cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Reads from the far end until n bytes came (bounded).
bool far_end_receives(int master, size_t n) {
    size_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got < n && std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        uint8_t buf[64];
        ssize_t k = read(master, buf, sizeof buf);
        if (k > 0) got += size_t(k);
    }
    return got >= n;
}

class Unplug : public ::testing::TestWithParam<UnplugCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(open_port_on_pty(&master, &slave, &port));
        // The test keeps no descriptor of the slave: once the master closes,
        // the port's is the only one left, as with an unplugged adapter.
        close(slave);
        slave = -1;
    }
    void TearDown() override {
        if (far_end.joinable()) far_end.join();
        PortClose(port);
        if (master >= 0) close(master);
    }
    int master = -1;
    int slave = -1;
    PortHandle port = 0;
    std::thread far_end;
};

}  // namespace

TEST_P(Unplug, OperationEndsWithItsErrorWithoutSpinning) {
    const UnplugCase& c = GetParam();
    ZOVEDevice dev(port);
    dev.address = 1;
    // A 24-byte read with a CRC: 29 reply bytes, a deadline of
    // 300 + 3 * (12 + 29) = 423 ms.
    constexpr uint32_t DEADLINE_MS = 423;
    uint8_t block[24];
    if (c.when == HangUp::WhileIdle) {
        close(master);
        master = -1;
    } else {
        far_end = std::thread([this, c] {
            if (!far_end_receives(master, 12)) return;
            if (c.when == HangUp::MidReply) {
                const uint8_t part[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
                (void)!write(master, part, sizeof part);
            }
            close(master);
            master = -1;
        });
    }

    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = process_cpu_ms();
    int r = run_to_completion(dev, [&] { return dev.ReadMemory(0x29, 2, 24, block, 2, 0); });
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = process_cpu_ms() - cpu0;
    if (far_end.joinable()) far_end.join();

    EXPECT_EQ(r, RES_TIMEOUT) << "the operation ends with its error";
    EXPECT_FALSE(dev.IsBusy());
    EXPECT_LT(wall, DEADLINE_MS + 1000.0) << "within its deadline";
    EXPECT_LT(cpu, wall / 4 + 20.0) << "the wait sleeps, it does not spin";
    EXPECT_EQ(PortLost(port), 1) << "the port says it was lost";

    // The next operation on the lost port fails the same way, just as calmly.
    const double cpu1 = process_cpu_ms();
    DeviceIdent id;
    EXPECT_EQ(run_to_completion(dev, [&] { return dev.Identify(&id, 1); }), RES_TIMEOUT);
    EXPECT_LT(process_cpu_ms() - cpu1, 150.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unplug,
    ::testing::Values(UnplugCase{"WhileIdle", HangUp::WhileIdle},
                      UnplugCase{"AfterTheRequest", HangUp::AfterTheRequest},
                      UnplugCase{"MidReply", HangUp::MidReply}),
    [](const ::testing::TestParamInfo<UnplugCase>& i) { return std::string(i.param.name); });
