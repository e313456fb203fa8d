// firmware against the simulator's boot loader, over a pty and TCP. The
// simulator checks every block (boot mode, page and block sequence, check
// byte) and keeps the image it received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/boot_frames.h"
#include "cli_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each step of a linear congruential sequence keeps bits 16 to 23 of the state as a byte. The same
// n always gives the same bytes, so the device's image can be compared byte for byte.
Bytes pattern(size_t n) {
    Bytes b(n);
    uint32_t x = 2654435761u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

// sim is made public because the case table's arrange functions take a CliFirmware& and use sim
// directly.
class CliFirmware : public CliFixture {
public:  // the case table arranges through it
    using CliFixture::sim;
    // The default name fits trk_k77_v5_*.bin, the pattern the firmware command accepts without
    // --any-name.
    std::string write_image(const Bytes& bytes, const char* name = "trk_k77_v5_test.bin") {
        const std::string path = dir.file(name);
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    Bytes image() const {
        // Returns a copy of the image controller 0 received, taken inside with_controller.
        return sim->with_controller(0, [](const zsim::Controller& c) { return c.image; });
    }
    void boot(const std::function<void(zsim::BootLoaderConfig&)>& change) {
        // Lets a test change how controller 0's boot loader behaves.
        sim->with_controller(0, [&](zsim::Controller& c) { change(c.boot); });
    }
};

// Keeps the lines whose first prefix.size() characters equal prefix.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

TEST_P(CliFirmware, ADownloadLeavesTheImageInTheDeviceWithAProgressLineEveryTenth) {
    start();
    // The file is 10 bytes short of 25 full blocks, so the last block is partial.
    const Bytes file = pattern(25 * BLOCK_DATA_SIZE - 10);
    CliRun r = cli({"firmware", "-a", "1", write_image(file), "--trace", dir.file("t.txt")});
    ASSERT_EQ(r.code, CLI_OK) << r.err << r.out;
    Bytes want = file;
    // The device keeps 25 whole blocks, with the 10 missing bytes of the last block filled with
    // 0xFF.
    want.resize(25 * BLOCK_DATA_SIZE, 0xFF);
    EXPECT_EQ(image(), want);
    // After the last block the device has been sent out of boot mode.
    EXPECT_FALSE(sim->boot_loader(0));
    EXPECT_TRUE(contains(r.out, "STM32F103, flash=64K, page=1024 bytes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Writing data...\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "block 25 of 25\nFinished. Returning to a normal mode\nOK\n")) << r.out;
    // The last line: the time the download took.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nOK\naddress 1: the download took \\d+\\.\\d s\n$"))) << r.out;
    const auto progress = lines_starting(r.out, "block ");
    // When not on a terminal, a progress line is printed each tenth of the way. With 25 blocks a
    // tenth is 2.5 blocks, so the first line is at block 3, and there are ten lines, ending at
    // block 25.
    ASSERT_EQ(progress.size(), 10u) << r.out;
    EXPECT_EQ(progress[0], "block 3 of 25");
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::string t = read_file(dir.file("t.txt"));
    EXPECT_TRUE(contains(t, "firmware block addr=1, head check ok, page 4 block 0, block check ok")) << t;
    EXPECT_TRUE(contains(t, "leave boot mode addr=1")) << t;
}

TEST_P(CliFirmware, OnATerminalTheProgressIsABarRedrawnInPlace) {
    start();
    const std::string path = write_image(pattern(5 * BLOCK_DATA_SIZE));
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Standard output is the pty slave, so the command sees a terminal and draws a bar. Standard
    // error goes to a temporary file.
    FILE* out = fdopen(slave, "w");
    FILE* err = tmpfile();
    std::vector<std::string> args = {"vantorix_cli", "firmware", "--port", port, path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    EXPECT_EQ(cli_main(int(argv.size()), argv.data(), out, err), CLI_OK) << slurp(err);
    // The slave is closed before the master is drained, so the master already holds everything
    // written.
    fclose(out);
    std::string shown;
    char buf[4096];
    ssize_t n;
    fcntl(master, F_SETFL, O_NONBLOCK);
    while ((n = read(master, buf, sizeof buf)) > 0) shown.append(buf, size_t(n));
    close(master);
    // The bar is 40 cells wide, and each redraw starts with \r. At 2 of 5 blocks, 40% gives 16 '#'
    // and 24 '.'. Only the finished bar is followed by a line end.
    const std::string bar = "\r[" + std::string(40, '#') + "] 100%  block 5 of 5\r\n";
    EXPECT_TRUE(contains(shown, bar + "Finished. Returning to a normal mode")) << shown;
    EXPECT_TRUE(contains(shown, "\r[" + std::string(16, '#') + std::string(24, '.') + "]  40%  block 2 of 5")) << shown;
    EXPECT_FALSE(contains(shown, "block 2 of 5\r\n")) << "one line, redrawn";
}

TEST_P(CliFirmware, AFileThatIsNoImageIsRefusedBeforeTheLine) {
    start();
    const std::string empty = write_image({}, "empty.bin");
    const std::string good = write_image(pattern(600));
    // The cases are a missing file, a directory, an empty file, no file at all, two files, and the
    // address list "any". Each is refused before any frame goes out.
    const std::vector<std::vector<std::string>> cases = {
        {"firmware", dir.file("missing.bin")},
        {"firmware", dir.path},
        {"firmware", empty},
        {"firmware"},
        {"firmware", good, good},
        {"firmware", "-a", "any", good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size() > 1 ? c[1] : "no file");
        sim->reset_counters();
        CliRun r = cli(c);
        EXPECT_EQ(r.code, CLI_BAD_INPUT) << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(sim->count(zsim::K_ANY), 0);
    }
}

// A file named for another board is not sent unless the caller says so: the
// device is identified and nothing else goes out.
TEST_P(CliFirmware, AFileNamedForAnotherBoardNeedsAnyName) {
    start();
    const Bytes file = pattern(2 * BLOCK_DATA_SIZE);
    // trk_pult_2.bin does not fit the trk_k77_v5_*.bin pattern.
    const std::string other = write_image(file, "trk_pult_2.bin");
    CliRun r = cli({"firmware", "-a", "1", other});
    EXPECT_EQ(r.code, CLI_BAD_INPUT) << r.out;
    EXPECT_TRUE(contains(r.err, "(trk_k77_v5_*.bin); --any-name")) << r.err;
    // Before the refusal, identify frames are the only ones sent.
    EXPECT_EQ(sim->count(zsim::K_ANY), sim->count(zsim::K_IDENTIFY));
    EXPECT_TRUE(image().empty());

    r = cli({"firmware", "-a", "1", "--any-name", other});
    ASSERT_EQ(r.code, CLI_OK) << r.err << r.out;
    EXPECT_EQ(image(), file);
}

// Each way the device stops answering ends with the no-answer code, in
// bounded time, and the device out of boot mode.
TEST_P(CliFirmware, NoAnswerIsToldAndTheDeviceIsLeftOutOfBootMode) {
    const struct {
        const char* label;
        const char* address;
        std::function<void(CliFirmware&)> arrange;
        int blocks;  // 0xF3 frames that reach the device
        bool not_finished;
    } cases[] = {
        {"nobody at the address", "9", [](CliFirmware&) {}, 0, false},
        {"no processor reply", "1",
         [](CliFirmware& t) {
             zsim::Fault f;
             f.no_reply = true;
             f.kind = zsim::K_CPU_INFO;
             t.sim->set_fault(f);
         },
         0, false},
        {"block 2 not acknowledged", "1",
         [](CliFirmware& t) { t.boot([](zsim::BootLoaderConfig& b) { b.missing_ack_block = 2; }); }, 3, true},
    };
    start();
    const std::string path = write_image(pattern(5 * BLOCK_DATA_SIZE));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The fault and the boot loader settings are reset before each case, so no case inherits
        // another's arrangement.
        sim->clear_fault();
        boot([](zsim::BootLoaderConfig& b) { b = zsim::BootLoaderConfig(); });
        c.arrange(*this);
        sim->reset_counters();
        const auto t0 = std::chrono::steady_clock::now();
        CliRun r = cli({"firmware", "-a", c.address, path});
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(r.code, CLI_NO_ANSWER) << r.err << r.out;
        // Twenty seconds bounds each case, including the timed-out download.
        EXPECT_LT(took, std::chrono::seconds(20)) << "every wait is bounded";
        // With block 2 never acknowledged, three block frames reach the device before the wait
        // runs out. The other two cases stop before any block is sent.
        EXPECT_EQ(sim->count(zsim::K_BOOT_BLOCK), c.blocks);
        // In every case the device ends out of boot mode.
        EXPECT_FALSE(sim->boot_loader(0));
        EXPECT_EQ(contains(r.out, "Firmware update not finished"), c.not_finished) << r.out;
        if (c.not_finished) {
            EXPECT_TRUE(contains(r.err, "Timeout. Operation not finished")) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, CliFirmware, ::testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

}  // namespace
