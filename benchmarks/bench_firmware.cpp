// Download time of a 64 KiB firmware image against the physical limit of
// the line.
//
// The simulator takes the device's place on a pty, emulating the byte time
// of the line (and following the temporary raise of the rate), with no
// flash-write delay. The limit is what the blocks alone need on the wire:
// blocks x 281 bytes (280 out, the acknowledgement back) x 10 bits / baud.
// The measured time is the whole download as the tool runs it (processor
// query, boot mode, the raise, every block, leaving boot mode), so the ratio
// shows everything the tool adds on top of the wire time. Goal: at most 1.05.
//
//   build/benchmarks/bench_firmware                   # both rates
//   build/benchmarks/bench_firmware --benchmark_filter=38400
//
// One run at 4800 baud takes about two and a half minutes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/boot_frames.h"
#include "port/clock.h"
#include "port/port.h"
#include "simulator/simulator.h"
#include "workflow/firmware_download.h"

namespace {

constexpr size_t IMAGE_SIZE = 64 * 1024;
constexpr int DEVICE_BAUD = 4800;

std::string write_image() {
    char path[] = "/tmp/vx_bench_fw_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    std::vector<uint8_t> data(IMAGE_SIZE);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 8));
    const bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
    close(fd);
    return ok ? path : "";
}

// range(0): the rate the download runs at (raised from 4800 when above it).
void Download(benchmark::State& state) {
    const int baud = int(state.range(0));
    const std::string image = write_image();
    if (image.empty()) {
        state.SkipWithError("cannot write the image file");
        return;
    }
    zsim::Scenario scenario;
    scenario.baud_emulation = DEVICE_BAUD;
    scenario.controllers.resize(1);
    scenario.controllers[0].boot.flash_16k = 8;  // 128 KiB: the image fits behind the boot loader
    scenario.controllers[0].boot.flash_delay_ms = 0;
    zsim::Simulator sim(scenario);
    std::string pty;
    if (sim.start_pty(&pty) != 0) {
        state.SkipWithError("cannot start the simulator");
        unlink(image.c_str());
        return;
    }
    ClockStart();
    PortTableInit();
    PortHandle h = 0;
    if (PortOpen(&h, pty.c_str()) != 0) {
        state.SkipWithError("cannot open the pty");
        unlink(image.c_str());
        return;
    }
    Session session;
    session.zove_device.port = h;
    session.connection_settings = ConnectionSettings{"", DEVICE_BAUD, 8, 'N', 1, baud, 1};
    PortSetLine(h, DEVICE_BAUD, 8, 'N', 1);
    bool alerted = false;
    Callbacks cb;
    cb.on_alert = [&alerted](const char*) { alerted = true; };

    const uint32_t blocks = BlockCount(IMAGE_SIZE);
    const double limit_s = double(blocks) * 281 * 10 / baud;
    for (auto _ : state) {
        sim.set_baud_emulation(DEVICE_BAUD);
        const auto t0 = std::chrono::steady_clock::now();
        workflow::update_firmware(session, cb, 1, image.c_str(), baud, DEVICE_BAUD);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        const size_t got = sim.with_controller(0, [](const zsim::Controller& c) { return c.image.size(); });
        if (got != size_t(blocks) * BLOCK_DATA_SIZE || alerted) {
            state.SkipWithError("the download did not complete");
            break;
        }
        // Rows of the benchmark report (scripts/bench.sh), one per rate.
        const std::string row = "download_" + std::to_string(baud) + "_s:";
        state.counters[row + "value"] = s;
        state.counters[row + "ref"] = limit_s;
        state.counters[row + "goal_ratio"] = 1.05;
    }
    PortClose(h);
    sim.stop();
    unlink(image.c_str());
}

}  // namespace

BENCHMARK(Download)->Arg(38400)->Arg(4800)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
