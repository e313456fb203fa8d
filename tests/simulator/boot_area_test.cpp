// The simulated boot loader without a pty: frames go into the line as bytes,
// replies come out of its output queue with their due times; its scenario
// settings; and zove_sim's boot loader options as a program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "core/boot_frames.h"
#include "protocol/frame.h"
#include "simulator/line.h"
#include "simulator/model.h"
#include "simulator/simulator.h"
#include "tests/protocol/sim_link.h"
#include "tests/simulator/sim_test_util.h"

namespace {

using namespace simtest;

// Builds a boot-block request: the head for address, then the BLOCK_FRAME_SIZE bytes
// BuildBlockFrame makes for page and index. The data bytes count up from fill and wrap in uint8_t,
// so the first data byte of each block is fill itself.
Bytes block_frame(uint8_t address, uint16_t page, uint8_t index, uint8_t fill) {
    Bytes f = head(address, CMD_BOOT_BLOCK);
    uint8_t frame[BLOCK_FRAME_SIZE];
    uint8_t data[BLOCK_DATA_SIZE];
    for (int i = 0; i < BLOCK_DATA_SIZE; ++i) data[i] = uint8_t(fill + i);
    PageLayout l;
    l.first_page = page;
    // The 64 blocks per page only place the cursor. Which indexes a page accepts is up to the
    // simulator: with 1 KiB pages, index 4 of page 4 is refused below.
    l.blocks_per_page = 64;
    BlockCursor at(l);
    at.block = index;
    BuildBlockFrame(at, data, BLOCK_DATA_SIZE, frame);
    f.insert(f.end(), frame, frame + BLOCK_FRAME_SIZE);
    return f;
}

// A rate that BuildBaudBody refuses is recorded as a non-fatal failure, and the frame is still
// returned.
Bytes baud_frame(uint8_t address, uint32_t rate) {
    Bytes f = head(address, CMD_BOOT_BAUD);
    uint8_t body[BAUD_BODY_SIZE];
    EXPECT_TRUE(BuildBaudBody(rate, body));
    f.insert(f.end(), body, body + BAUD_BODY_SIZE);
    return f;
}

// One controller model behind a simulated Line, driven by hand: t is the line's clock in
// milliseconds, and controller 0 carries the boot loader under test.
struct BootLine {
    zsim::ControllerModel model;
    // Declared after model so that model is built first, since the line is constructed from it.
    zsim::Line line{model};
    double t = 0;

    explicit BootLine(const zsim::BootLoaderConfig& boot = zsim::BootLoaderConfig(), int devices = 0)
        : model(build(boot, devices)) {}
    // Controller 0 gets the boot settings. Peripheral i answers at 0x1A + i on both sides with
    // type 0x16, so two devices give controllers 1 and 2 at 0x1A and 0x1B.
    static std::vector<zsim::Controller> build(const zsim::BootLoaderConfig& boot, int devices) {
        zsim::ControllerConfig cfg;
        cfg.boot = boot;
        std::vector<zsim::Controller> v{zsim::make_controller(cfg)};
        for (int i = 0; i < devices; ++i) {
            zsim::ControllerConfig d;
            d.side_a = d.side_b = uint8_t(0x1A + i);
            d.type = 0x16;
            v.push_back(zsim::make_controller(d));
        }
        return v;
    }
    zsim::Controller& c(int i = 0) { return *model.controller(i); }
    // Sends a frame and collects every reply byte with its due time.
    Bytes send(const Bytes& f, std::vector<double>* due = nullptr) {
        line.receive(t, f.data(), f.size());
        Bytes out;
        // Drains the whole output queue whatever the due times. due gets one entry per queued
        // chunk, not per byte, measured from the moment of sending.
        while (!line.output_empty()) {
            if (due) due->push_back(line.next_due() - t);
            out.insert(out.end(), line.front().bytes.begin(), line.front().bytes.end());
            line.pop_front();
        }
        // Keeps successive frames a second apart on the simulated clock, so each request meets a
        // quiet line.
        t += 1000;
        return out;
    }
};

// Each page size and flag byte must come back unchanged through ParseCpuInfo. The fresh BootLine
// for each case keeps the CPU-info count at exactly 1.
TEST(BootArea, ProcessorInformationAsConfigured) {
    const struct {
        uint8_t page_kib, flags;
    } cases[] = {{1, 0x80}, {2, 0x00}, {4, 0xC0}, {16, 0x40}};
    for (const auto& c : cases) {
        zsim::BootLoaderConfig b;
        b.page_kib = c.page_kib;
        b.cpu_flags = c.flags;
        BootLine l(b);
        const Bytes reply = l.send(head(1, CMD_CPU_INFO));
        ASSERT_EQ(reply.size(), size_t(CPU_INFO_SIZE));
        CpuInfo cpu;
        ASSERT_EQ(ParseCpuInfo(reply.data(), &cpu), RES_OK);
        EXPECT_EQ(cpu.page_kib, c.page_kib);
        EXPECT_EQ(cpu.flags, c.flags);
        EXPECT_EQ(cpu.part_number(), 103);
        EXPECT_EQ(l.line.count(zsim::K_CPU_INFO), 1);
    }
}

TEST(BootArea, EnterAndLeaveRefuseTheFirstAttempts) {
    zsim::BootLoaderConfig b;
    // refuse_enter = 2 answers the first two enters with 0xFF and leaves boot mode off; the third
    // is acknowledged with 0x00. refuse_leave = 1 does the same for one leave.
    b.refuse_enter = 2;
    b.refuse_leave = 1;
    BootLine l(b);
    EXPECT_EQ(l.send(head(1, CMD_BOOT_ENTER)), Bytes{0xFF});
    EXPECT_EQ(l.send(head(1, CMD_BOOT_ENTER)), Bytes{0xFF});
    EXPECT_FALSE(l.c().boot_loader);
    EXPECT_EQ(l.send(head(1, CMD_BOOT_ENTER)), Bytes{0x00});
    EXPECT_TRUE(l.c().boot_loader);
    EXPECT_EQ(l.send(head(1, CMD_BOOT_LEAVE)), Bytes{0xFF});
    EXPECT_TRUE(l.c().boot_loader);
    EXPECT_EQ(l.send(head(1, CMD_BOOT_LEAVE)), Bytes{0x00});
    EXPECT_FALSE(l.c().boot_loader);
}

TEST(BootArea, BlocksOnlyInBootModeAndInSequence) {
    BootLine l;  // 1 KiB pages: page 4 blocks 0..3, then page 5
    // A block outside boot mode gets no answer but counts as a block error, the first of the three
    // expected at the end.
    EXPECT_EQ(l.send(block_frame(1, 4, 0, 1)), Bytes()) << "not in boot mode";
    EXPECT_EQ(l.c().block_errors, 1);
    l.send(head(1, CMD_BOOT_ENTER));
    l.send(head(1, CMD_BOOT_ENTER));  // the tool enters twice
    const struct {
        uint16_t page;
        uint8_t index;
        bool acked;
    } cases[] = {
        {4, 0, true}, {4, 1, true}, {4, 3, false}, {4, 2, true}, {4, 3, true}, {4, 4, false}, {5, 0, true},
    };
    for (const auto& c : cases) {
        // fill = page * 16 + index gives each block a distinct first byte, so the image shows
        // which block landed where.
        const Bytes reply = l.send(block_frame(1, c.page, c.index, uint8_t(c.page * 16 + c.index)));
        EXPECT_EQ(reply, c.acked ? Bytes{0x00} : Bytes()) << c.page << "/" << int(c.index);
    }
    // Accepted blocks are recorded as page << 8 | index, in arrival order: 4/0 is 0x400 and 5/0 is
    // 0x500.
    EXPECT_EQ(l.c().blocks_seen, (std::vector<uint32_t>{0x400, 0x401, 0x402, 0x403, 0x500}));
    EXPECT_EQ(l.c().block_errors, 3);
    ASSERT_EQ(l.c().image.size(), 5u * BLOCK_DATA_SIZE);
    EXPECT_EQ(l.c().image[2 * BLOCK_DATA_SIZE], uint8_t(4 * 16 + 2));
    // The fifth accepted block is 5/0 with fill 80, so its second byte is 81, which is 5 * 16 + 1.
    EXPECT_EQ(l.c().image[4 * BLOCK_DATA_SIZE + 1], uint8_t(5 * 16 + 1));
    // Entering again starts a new download.
    l.send(head(1, CMD_BOOT_ENTER));
    // The repeated enter cleared the image, and the sequence restarts at page 4 block 0, which is
    // acked.
    EXPECT_TRUE(l.c().image.empty());
    EXPECT_EQ(l.send(block_frame(1, 4, 0, 9)), Bytes{0x00});
}

TEST(BootArea, DamagedBlockIsDroppedUnanswered) {
    BootLine l;
    l.send(head(1, CMD_BOOT_ENTER));
    Bytes f = block_frame(1, 4, 0, 0);
    // Flips one bit past the 4-byte head. The line discards the frame as bad, with no reply and
    // nothing stored.
    f[100] ^= 0x01;
    EXPECT_EQ(l.send(f), Bytes());
    EXPECT_EQ(l.line.count(zsim::K_BAD_FRAME), 1);
    EXPECT_TRUE(l.c().image.empty());
}

TEST(BootArea, MissingAcknowledgementAckByteAndFlashDelay) {
    zsim::BootLoaderConfig b;
    // Block index 1 goes unanswered and unrecorded, the acknowledgement byte becomes 0xFF, and the
    // default line's reply is due exactly at the 40 ms flash delay.
    b.missing_ack_block = 1;
    b.ack_byte = 0xFF;
    b.flash_delay_ms = 40;
    BootLine l(b);
    l.send(head(1, CMD_BOOT_ENTER));
    std::vector<double> due;
    EXPECT_EQ(l.send(block_frame(1, 4, 0, 0), &due), Bytes{0xFF});
    ASSERT_EQ(due.size(), 1u);
    EXPECT_DOUBLE_EQ(due[0], 40.0);
    EXPECT_EQ(l.send(block_frame(1, 4, 1, 0)), Bytes()) << "block 1 is not acknowledged";
    EXPECT_EQ(l.c().blocks_seen.size(), 1u);
}

TEST(BootArea, BaudBodyMovesTheEmulatedLine) {
    BootLine l;
    l.line.baud_emulation = 4800;
    l.send(baud_frame(1, 38400));
    // Outside boot mode, neither the controller's rate nor the line's emulated rate moves.
    EXPECT_EQ(l.c().line_baud, 0) << "outside boot mode the body is ignored";
    EXPECT_EQ(l.line.baud_emulation, 4800);
    l.send(head(1, CMD_BOOT_ENTER));
    EXPECT_EQ(l.send(baud_frame(1, 38400)), Bytes()) << "the body is not answered";
    EXPECT_EQ(l.c().line_baud, 38400);
    EXPECT_EQ(l.line.baud_emulation, 38400);
    // A block now takes the byte time of the new rate: 280 bytes in, then the
    // acknowledgement.
    std::vector<double> due;
    l.send(block_frame(1, 4, 0, 0), &due);
    ASSERT_EQ(due.size(), 1u);
    // 10 bits a byte at 38400: 280 frame bytes plus the 1 acknowledgement byte give 281 * 10000 /
    // 38400 ≈ 73.18 ms.
    EXPECT_NEAR(due[0], 281 * 10000.0 / 38400, 0.01);
}

TEST(BootArea, PeripheralDevicesAnswerAtTheirAddresses) {
    BootLine l(zsim::BootLoaderConfig(), 2);
    // 0x1B is the second peripheral, so it answers with its own address and the type 0x16 set in
    // build.
    const Bytes id = l.send(head(0x1B, CMD_IDENTIFY));
    ASSERT_EQ(id.size(), 4u);
    EXPECT_EQ(id[0], 0x1B);
    EXPECT_EQ(id[1], 0x16);
    // Only controller 1, the device at 0x1A, enters boot mode; the boot controller and the other
    // device stay out.
    l.send(head(0x1A, CMD_BOOT_ENTER));
    EXPECT_TRUE(l.c(1).boot_loader);
    EXPECT_FALSE(l.c(0).boot_loader);
    EXPECT_FALSE(l.c(2).boot_loader);
}

}  // namespace

namespace {

TEST(BootScenario, BootObjectConfiguresTheBootLoader) {
    const char* json = R"({"controllers":[{"boot":{"page_kib":2,"flash_kib":128,"cpu_part":"0x15",
        "cpu_flags":"0xC0","refuse_enter":1,"refuse_leave":2,"flash_delay_ms":20,
        "missing_ack_block":5,"ack_byte":"0xFF"}}]})";
    zsim::Scenario s;
    std::string error;
    ASSERT_TRUE(zsim::parse_scenario(json, &s, &error)) << error;
    const zsim::BootLoaderConfig& b = s.controllers.at(0).boot;
    EXPECT_EQ(b.page_kib, 2);
    // flash_kib 128 is stored in 16 KiB units: 128 / 16 = 8.
    EXPECT_EQ(b.flash_16k, 8);
    EXPECT_EQ(b.cpu_part, 0x15);
    EXPECT_EQ(b.cpu_flags, 0xC0);
    EXPECT_EQ(b.refuse_enter, 1);
    EXPECT_EQ(b.refuse_leave, 2);
    EXPECT_EQ(b.flash_delay_ms, 20);
    EXPECT_EQ(b.missing_ack_block, 5);
    EXPECT_EQ(b.ack_byte, 0xFF);
    // Each of these must be refused with a message: a flash size of 20 KiB, an ack byte of 256,
    // which does not fit in a byte, and a boot entry that is not an object.
    for (const char* bad : {R"({"controllers":[{"boot":{"flash_kib":20}}]})",
                            R"({"controllers":[{"boot":{"ack_byte":256}}]})",
                            R"({"controllers":[{"boot":3}]})"}) {
        // Cleared so that a non-empty message can only have come from this input.
        error.clear();
        EXPECT_FALSE(zsim::parse_scenario(bad, &s, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace

namespace {

// zove_sim as a program: a peripheral device given on the command line takes
// a block in boot mode, and the image lands in the capture file.
TEST(BootProgram, DeviceOptionAndCaptureFile) {
    // The clock and port table must be set up before SleepMs and PortOpen. The helper does that
    // once per process.
    start_clock_and_ports();
    // mkstemp creates a unique file. Only its name goes to the program, so the descriptor is
    // closed at once, and the file is unlinked after the program stops.
    char capture[] = "/tmp/zsim_capture_XXXXXX";
    const int cfd = mkstemp(capture);
    ASSERT_GE(cfd, 0);
    close(cfd);
    SimProgram sim;
    // A listen port of 0 lets the system pick one, which tcp_port() reads back. A page size of 16
    // makes the block at page 0 the first of the image.
    ASSERT_TRUE(sim.start({"--tcp-listen", "0", "--quiet", "--capture", capture, "--device", "0x25@0x1A:QEL",
                           "--page-size", "16"}));
    const int port_no = sim.tcp_port();
    EXPECT_GT(port_no, 0) << sim.line;
    PortHandle port = 0;
    Bytes got;
    const Bytes block = block_frame(0x1A, 0, 0, 7);  // 16 KiB pages start at page 0
    // When there is no port or the open fails, the exchange is skipped, and the empty capture then
    // fails the final comparison.
    if (port_no > 0 && PortOpen(&port, ("TCPC_127.0.0.1:" + std::to_string(port_no)).c_str()) == 0) {
        // Preset to a value other than both answers, so a read that stores nothing cannot pass as
        // 0x00.
        uint8_t ack = 0xEE;
        EXPECT_EQ(SendShortCommand(port, 0x1A, CMD_BOOT_ENTER), 1);
        EXPECT_EQ(PortReadByte(port, &ack, 2000), 1);
        EXPECT_EQ(ack, 0x00);
        EXPECT_EQ(PortWrite(port, block.data(), int(block.size())), 1);
        ack = 0xEE;
        EXPECT_EQ(PortReadByte(port, &ack, 2000), 1);
        EXPECT_EQ(ack, 0x00);
        // The program writes the file within its 50 ms loop.
        for (int i = 0; i < 500 && got.size() < size_t(BLOCK_DATA_SIZE); ++i) {
            SleepMs(10);
            FILE* f = fopen(capture, "rb");
            if (!f) continue;
            uint8_t buf[1024];
            got.assign(buf, buf + fread(buf, 1, sizeof buf, f));
            fclose(f);
        }
        PortClose(port);
    }
    // The program is stopped before the file is unlinked and before the checks, so it never
    // outlives the test.
    const bool exited_well = sim.stop();
    unlink(capture);
    // The expected image is the data part of the frame as BuildBlockFrame laid it out: past the
    // 4-byte head, from BLOCK_DATA_POS, BLOCK_DATA_SIZE bytes.
    EXPECT_EQ(got, Bytes(block.begin() + 4 + BLOCK_DATA_POS, block.begin() + 4 + BLOCK_DATA_POS + BLOCK_DATA_SIZE));
    EXPECT_TRUE(exited_well);
}

}  // namespace
