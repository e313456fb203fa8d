// Firmware downloads without a window: image files go into the simulator's
// boot loader over a fresh pty or loopback TCP. The simulator checks every
// block (boot mode, page and block sequence, check byte) and keeps the image
// it received, so the tests compare it with the file byte for byte.
#include <dirent.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/boot_frames.h"
#include "port/port_internal.h"
#include "protocol/frame.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/firmware_download.h"
#include "workflow/identify.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

// The last two log lines of a completed update; log_ends_with compares the end of the log with
// them, and the missing-acknowledgement test expects "Firmware update not finished" after these
// two.
const std::vector<std::string> DONE_TAIL = {"\n\nFinished. Returning to a normal mode", "OK"};

// Keeps one temporary folder across every start_tool call of a test, so tests that restart the
// link in a loop keep writing their images into the same place.
class Firmware : public WorkflowTest {
public:  // the case tables arrange through it
    using WorkflowTest::sim;
    // The base teardown runs first, then the folder and every image written into it are removed;
    // dir stays empty when start_tool failed before mkdtemp.
    void TearDown() override {
        WorkflowTest::TearDown();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // The simulator (the pump at 1 and, optionally, more devices) and the
    // tool's line at 4800 baud, identified.
    void start_tool(const zsim::Scenario& sc = zsim::Scenario()) {
        start(sc);
        // The port and connection_settings are both set to 4800 so the session's idea of the rate
        // matches the real line, which the baud-raise test later checks is restored.
        PortSetLine(s.port(), 4800, 8, 'N', 1);
        s.connection_settings.baud_rate = 4800;
        // Identification must come first: the chooser filter the update offers follows the
        // identified type, as TheFileFilterFollowsTheIdentifiedType shows.
        ASSERT_TRUE(workflow::identify_controller(s, cb, 1, false));
        // Forgets what identification recorded, so every check sees only the update's alerts, log
        // and questions.
        user.clear();
        // Only the first call makes a folder; later calls in the same test reuse it and overwrite
        // files of the same name.
        if (dir.empty()) {
            // mkdtemp fills in the trailing X's in place, which is why the template is a writable
            // array and not a string literal.
            char tmpl[] = "/tmp/vx_fw_XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dir = tmpl;
        }
    }
    // The default name fits the filter "trk_k77_v5_*.bin", though update_with hands the path over
    // directly and the chooser never matches it.
    std::string write_image(const Bytes& bytes, const std::string& name = "trk_k77_v5_test.bin") {
        return write_file(dir + "/" + name, bytes);
    }
    // Edits controller ctrl's boot loader settings in place inside the simulator, under the same
    // with_controller access the readers below use.
    void boot(const std::function<void(zsim::BootLoaderConfig&)>& change, int ctrl = 0) {
        sim().with_controller(ctrl, [&](zsim::Controller& c) { change(c.boot); });
    }
    // "Firmware update" with the file chosen and "Yes" to the question.
    void update_with(const std::string& path, int max_baud = 4800) {
        // A fresh user record: one file for the chooser and a single Yes for "Start updating?"; an
        // empty files list would stand for a cancelled chooser.
        user.clear();
        user.files = {path};
        user.answers = {true};
        workflow::start_firmware_update(s, cb, max_baud, 4800);
    }
    // The image the simulated boot loader kept from accepted blocks, copied out; empty when
    // nothing was written.
    Bytes image(int ctrl = 0) {
        return sim().with_controller(ctrl, [](const zsim::Controller& c) { return c.image; });
    }
    // Each received block as page << 8 | block, in arrival order; for example 0x401 is page 4,
    // block 1.
    std::vector<uint32_t> blocks(int ctrl = 0) {
        return sim().with_controller(ctrl, [](const zsim::Controller& c) { return c.blocks_seen; });
    }
    int block_errors(int ctrl = 0) {
        return sim().with_controller(ctrl, [](const zsim::Controller& c) { return c.block_errors; });
    }
    // The rate the tool's own serial port runs at.
    speed_t port_speed() {
        // cfgetospeed gives a termios speed constant such as B4800, not a number of baud; 0 stands
        // for no port record or a failed tcgetattr, so a comparison with B4800 fails instead of
        // crashing.
        PortRecord* r = port_record(s.port());
        termios t;
        if (!r || tcgetattr(r->os_handle, &t) != 0) return 0;
        return cfgetospeed(&t);
    }
    bool log_ends_with(const std::vector<std::string>& tail) const {
        // The size check comes first so end() minus the tail length never points before begin();
        // the tail must match the last entries in order.
        return user.log.size() >= tail.size() &&
               std::equal(tail.begin(), tail.end(), user.log.end() - long(tail.size()));
    }
    std::string dir;
};

// ---- the download ------------------------------------------------------------

TEST_P(Firmware, PageSizesGiveTheirFirstPagesAndBlocksPerPage) {
    // Each case sets the page size and expects the first blocks: with 1 KiB pages four blocks fill
    // page 4 before page 5 begins, with 2 KiB eight blocks fill page 2, with 4 KiB sixteen, and 16
    // KiB pages start at page 0.
    const struct {
        uint8_t page_kib;
        std::vector<uint32_t> first;  // page << 8 | block of the first blocks
    } cases[] = {
        {1, {0x400, 0x401, 0x402, 0x403, 0x500}},
        {2, {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207, 0x300}},
        {4, {0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207, 0x208, 0x209, 0x20A, 0x20B, 0x20C, 0x20D,
             0x20E, 0x20F, 0x300}},
        {16, {0x000, 0x001, 0x002}},
    };
    start_tool();
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.page_kib));
        boot([&](zsim::BootLoaderConfig& b) {
            b.page_kib = c.page_kib;
            // With flash_16k at 16 the processor line reads "flash=256K", 16 × 16 KiB, which the
            // log check below expects.
            b.flash_16k = 16;
        });
        // The file needs exactly as many blocks as the case lists, the last one 100 bytes short,
        // so the kept image is the file padded out to whole blocks.
        const Bytes file = pattern(c.first.size() * BLOCK_DATA_SIZE - 100, c.page_kib);
        update_with(write_image(file));
        EXPECT_EQ(blocks(), c.first);
        EXPECT_EQ(block_errors(), 0);
        EXPECT_EQ(image(), padded(file));
        EXPECT_TRUE(log_ends_with(DONE_TAIL)) << testing::PrintToString(user.log);
        // After a successful download the device has left boot mode again.
        EXPECT_FALSE(sim().boot_loader(0));
        char line[80];
        snprintf(line, sizeof line, "STM32F103, flash=256K, page=%d bytes", c.page_kib * 1024);
        EXPECT_TRUE(user.logged(line)) << testing::PrintToString(user.log);
        // Filter text is the description, a tab, the pattern and a newline.
        EXPECT_EQ(user.filters, std::vector<std::string>{"Binary\ttrk_k77_v5_*.bin\n"});
        EXPECT_EQ(user.questions, std::vector<std::string>{"Start updating?\nPump address 1"});
    }
}

TEST_P(Firmware, EveryBlockIsShownSentAndAcknowledgedAndTheFileClosed) {
    start_tool();
    // 544 bytes give exactly two blocks here, so the kept image equals the file with no padding.
    const Bytes file = pattern(544);
    const std::string path = write_image(file);
    update_with(path);
    EXPECT_EQ(blocks(), (std::vector<uint32_t>{0x400, 0x401}));
    EXPECT_EQ(image(), file);
    // Offsets shown to the user step by 0x100 per block, as the two values show.
    EXPECT_EQ(user.offsets_sent, (std::vector<uint32_t>{0x000, 0x100}));
    EXPECT_EQ(user.acknowledged, 2);
    EXPECT_FALSE(file_is_open(path));
}

TEST_P(Firmware, AnyAcknowledgementCountsAndAnyFileNameWorks) {
    start_tool();
    // An acknowledgement byte of 0xFF still counts, so the download must accept any reply byte,
    // not one fixed value.
    boot([](zsim::BootLoaderConfig& b) { b.ack_byte = 0xFF; });
    const Bytes file = pattern(1000, 7);
    // A name with Cyrillic letters, a space and a non-ASCII Latin letter; the chooser is bypassed,
    // so it need not match the filter.
    update_with(write_image(file, "прошивка ü trk_k77_v5.bin"));
    EXPECT_EQ(image(), padded(file));
    EXPECT_TRUE(user.alerts.empty());
    EXPECT_TRUE(log_ends_with(DONE_TAIL));
    EXPECT_FALSE(user.logged("Firmware update not finished"));
}

// The acknowledgement wait starts when the frame has left: at the default
// rate a 280-byte frame takes longer on the wire than the 500 ms the device
// has to answer.
TEST_P(Firmware, DefaultRateOnAByteTimedLineCompletes) {
    zsim::Scenario sc;
    // Bytes move at the real 4800-baud pace; at 10 bits per byte with 8N1, a 280-byte frame needs
    // 2800 / 4800 ≈ 583 ms on the wire.
    sc.baud_emulation = 4800;
    start_tool(sc);
    const Bytes file = pattern(544, 3);
    update_with(write_image(file));
    EXPECT_EQ(image(), file);
    // gtest evaluates the streamed alerts[0] only when the check fails, that is when alerts is not
    // empty.
    EXPECT_TRUE(user.alerts.empty()) << user.alerts[0];
    EXPECT_TRUE(log_ends_with(DONE_TAIL));
}

// ---- the temporary baud raise ------------------------------------------------

TEST_P(Firmware, BaudRaiseOnlyWhenWantedPossibleAndOnASerialPort) {
    // Over TCP there is no serial rate to change, so a raise never happens there, whatever the
    // case says.
    const bool tcp = GetParam() == Transport::Tcp;
    const struct {
        const char* label;
        int max_baud;
        uint8_t flags;
        bool raised;       // on a serial port; never over TCP
        const char* note;  // expected in the log, or nullptr
    } cases[] = {
        {"raise", 38400, 0x80, true, "New baud rate is set 38400"},
        {"max equals rate", 4800, 0x80, false, nullptr},
        {"max zero", 0, 0x80, false, nullptr},
        {"no flag", 38400, 0x40, false, nullptr},
        {"not a body rate", 38450, 0x80, false, "The baud rate stays at 4800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Drops the previous case's link so start_tool opens a fresh one.
        link.reset();
        zsim::Scenario sc;
        sc.baud_emulation = 4800;
        start_tool(sc);
        boot([&](zsim::BootLoaderConfig& b) { b.cpu_flags = c.flags; });
        const Bytes file = pattern(600, 5);
        update_with(write_image(file), c.max_baud);
        // Example: the "raise" case over a pty gives true, so one baud command is expected and the
        // simulated line ends at 38400.
        const bool raised = c.raised && !tcp;
        EXPECT_EQ(image(), padded(file));
        EXPECT_EQ(sim().count(zsim::K_BOOT_BAUD), raised ? 1 : 0);
        EXPECT_EQ(sim().with_controller(0, [](const zsim::Controller& ct) { return ct.line_baud; }),
                  raised ? 38400 : 0);
        // Over TCP the "raise" case logs that the rate stays at 4800 instead of the new rate.
        const char* note = tcp && c.raised ? "The baud rate stays at 4800" : c.note;
        if (note) {
            EXPECT_TRUE(user.logged(note)) << testing::PrintToString(user.log);
        }
        if (!tcp) {
            // Whether raised or not, the tool's own port is back at 4800 when the download ends.
            EXPECT_EQ(port_speed(), speed_t(B4800)) << "the line is back at its rate";
        }
        EXPECT_TRUE(log_ends_with(DONE_TAIL));
    }
}

// ---- failures ----------------------------------------------------------------

TEST_P(Firmware, FailuresBeforeBootModeLeaveTheDeviceUntouched) {
    const struct {
        const char* label;
        std::function<void(Firmware&)> arrange;
        size_t file_size;
        const char* log;    // the last log line, or nullptr
        const char* alert;  // the alert, or nullptr
    } cases[] = {
        {"no processor reply",
         [](Firmware& t) {
             zsim::Fault f;
             f.no_reply = true;
             f.kind = zsim::K_CPU_INFO;
             t.sim().set_fault(f);
         },
         600, "Error detecting CPU type", nullptr},
        {"bad processor check",
         [](Firmware& t) {
             zsim::Fault f;
             f.bad_check = true;
             f.kind = zsim::K_CPU_INFO;
             t.sim().set_fault(f);
         },
         600, "CRC error", nullptr},
        {"empty image", [](Firmware&) {}, 0, nullptr, "The image file is empty."},
        {"page size 0", [](Firmware& t) { t.boot([](zsim::BootLoaderConfig& b) { b.page_kib = 0; }); }, 600,
         nullptr, "The device reports a page size the download cannot use."},
        {"larger than flash",
         [](Firmware& t) {
             // 16 KiB flash from page 4 of 1 KiB: 48 blocks.
             t.boot([](zsim::BootLoaderConfig& b) { b.flash_16k = 1; });
         },
         48 * 272 + 1, nullptr, "The image is larger than the device's flash."},
        {"boot mode refused seven times",
         [](Firmware& t) { t.boot([](zsim::BootLoaderConfig& b) { b.refuse_enter = 7; }); }, 600, "Error!\n",
         nullptr},
        {"a file that cannot be opened", [](Firmware&) {}, 0, nullptr, "Cannot open file."},
    };
    start_tool();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Fault and boot settings go back to defaults so no earlier case's arrange leaks into this
        // one.
        sim().clear_fault();
        boot([](zsim::BootLoaderConfig& b) { b = zsim::BootLoaderConfig(); });
        c.arrange(*this);
        // Counters reset after arranging, so only frames sent by the update are counted.
        sim().reset_counters();
        // The missing-file case uses a path never written; its file_size is not used.
        const std::string path = std::string(c.label) == "a file that cannot be opened" ? dir + "/missing.bin"
                                                                                      : write_image(pattern(c.file_size));
        update_with(path);
        EXPECT_EQ(sim().count(zsim::K_BOOT_BLOCK), 0);
        EXPECT_EQ(sim().count(zsim::K_BOOT_BAUD), 0);
        EXPECT_FALSE(sim().boot_loader(0));
        // Only the refused case sends boot-mode requests, exactly seven; every other case stops
        // before asking for boot mode.
        EXPECT_EQ(sim().count(zsim::K_BOOT), c.log && strcmp(c.log, "Error!\n") == 0 ? 7 : 0);
        if (c.log) {
            ASSERT_FALSE(user.log.empty());
            EXPECT_EQ(user.log.back(), c.log);
        }
        if (c.alert)
            EXPECT_EQ(user.alerts, std::vector<std::string>{c.alert});
        else
            EXPECT_TRUE(user.alerts.empty());
        // The image file is closed on every failure path as well.
        EXPECT_FALSE(file_is_open(path));
    }
}

// A block left without acknowledgement: the download stops, the file is
// closed, boot mode is left, the line goes back to its rate, and the log
// says so after the "OK" of leaving boot mode.
TEST_P(Firmware, MissingAcknowledgementAtBlockK) {
    for (int k : {0, 2}) {
        for (int max_baud : {4800, 38400}) {
            SCOPED_TRACE("block " + std::to_string(k) + " max " + std::to_string(max_baud));
            link.reset();
            start_tool();
            boot([&](zsim::BootLoaderConfig& b) { b.missing_ack_block = k; });
            // Five full blocks, so blocks remain after a missing acknowledgement at block 0 or 2.
            const std::string path = write_image(pattern(5 * BLOCK_DATA_SIZE));
            update_with(path, max_baud);
            EXPECT_EQ(user.alerts, std::vector<std::string>{"Timeout. Operation not finished"});
            // Blocks 0 through k are sent and none after: for k = 2 that is three.
            EXPECT_EQ(sim().count(zsim::K_BOOT_BLOCK), k + 1) << "nothing is sent after the missing one";
            EXPECT_FALSE(sim().boot_loader(0));
            EXPECT_FALSE(file_is_open(path));
            // Only the pty has a serial rate to check.
            if (GetParam() == Transport::Pty) {
                EXPECT_EQ(port_speed(), speed_t(B4800));
            }
            // Leaving boot mode logs the normal tail first; the failure note comes after it.
            EXPECT_TRUE(log_ends_with({DONE_TAIL[0], DONE_TAIL[1], "Firmware update not finished"}))
                << testing::PrintToString(user.log);
        }
    }
}

// ---- choosing the file, the extended update, leaving the boot loader ----------

TEST_P(Firmware, TheFileFilterFollowsTheIdentifiedTypeAndACancelSendsNothing) {
    for (uint8_t type : {uint8_t(0x24), uint8_t(0x23)}) {
        zsim::Scenario sc;
        sc.controllers.resize(1);
        sc.controllers[0].type = type;
        link.reset();
        start_tool(sc);
        // Identification frames are not counted, so K_ANY checks that the cancelled update sent
        // nothing at all.
        sim().reset_counters();
        // start_tool cleared user.files, so the chooser returns no file.
        workflow::start_firmware_update(s, cb, 4800, 4800);  // no file chosen
        EXPECT_EQ(user.filters,
                  std::vector<std::string>{type == 0x24 ? "Binary\ttrk_k77_v5_*.bin\n" : "Binary\ttrk_k77_0*.bin\n"});
        EXPECT_TRUE(user.questions.empty());
        EXPECT_EQ(sim().count(zsim::K_ANY), 0);
    }
}

TEST_P(Firmware, TheExtendedUpdateAddressesTheDeviceAndLeavesThePumpAddress) {
    zsim::Scenario sc;
    sc.controllers.resize(2);
    // Controller 1 answers at 0x1A on both sides with its own type and text identifier.
    sc.controllers[1].side_a = sc.controllers[1].side_b = 0x1A;
    sc.controllers[1].type = 0x16;
    sc.controllers[1].text_id = "PULT-3 v1.4";
    // The copy keeps controller 1's text identifier; only its addresses and type are changed
    // after.
    sc.controllers.push_back(sc.controllers[1]);
    sc.controllers[2].side_a = sc.controllers[2].side_b = 0x30;
    sc.controllers[2].type = 0x31;
    start_tool(sc);
    const Bytes file = pattern(700, 9);
    const std::string path = write_image(file, "trk_pult_2.bin");
    const struct {
        const char* label;
        uint8_t address;
        bool chosen;  // a file is chosen
        bool yes;     // to "Start updating?"
        bool updated;
        const char* alert;
    } cases[] = {
        {"update", 0x1A, true, true, true, nullptr},
        {"cancelled chooser", 0x1A, false, false, false, nullptr},
        {"answered No", 0x1A, true, false, false, nullptr},
        {"nobody there", 0x1B, true, true, false, "No connection"},
        {"unknown type", 0x30, true, true, false, "Unsupported device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from an empty image on controller 1 so "updated" can be judged from the
        // image alone.
        sim().with_controller(1, [](zsim::Controller& ct) { ct.image.clear(); });
        user.clear();
        if (c.chosen) user.files = {path};
        user.answers = {c.yes};
        workflow::start_extended_update(s, cb, c.address, 4800, 4800);
        EXPECT_EQ(image(1), c.updated ? padded(file) : Bytes());
        EXPECT_EQ(image(0), Bytes()) << "the pump is never written";
        // The extended update leaves the session's pump address at 1.
        EXPECT_EQ(s.pump_address(), 1);
        if (c.alert) {
            EXPECT_EQ(user.alerts, std::vector<std::string>{c.alert});
            // An alert comes before the chooser: the address is checked before a file is asked
            // for.
            EXPECT_TRUE(user.filters.empty());
        } else {
            EXPECT_TRUE(user.alerts.empty());
            EXPECT_EQ(user.filters, std::vector<std::string>{"Binary\ttrk_pult_*.bin\n"});
            EXPECT_TRUE(user.logged("PULT-3 v1.4"));
        }
        // What follows addresses the pump again.
        const int restarts = sim().restart_count(0);
        workflow::restart_controller(s, cb);
        EXPECT_EQ(sim().restart_count(0), restarts + 1);
    }
}

TEST_P(Firmware, LeavingTheBootLoaderTriesSevenTimesOfHalfASecond) {
    start_tool();
    // No simulated controller is at address 5, so every leave request goes unanswered.
    s.connection_settings.pump_address = 5;  // nobody answers there
    sim().clear_received();
    sim().reset_counters();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(workflow::leave_bootloader(s, cb));
    const double took_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Seven attempts of 500 ms each: at least 3500 ms.
    EXPECT_GE(took_ms, 7 * 500.0) << "every attempt waits its 500 ms";
    EXPECT_EQ(sim().count(zsim::K_BOOT), 7);
    const std::vector<zsim::RxChunk> rx = sim().received();
    ASSERT_EQ(rx.size(), 7u);
    for (size_t i = 0; i < rx.size(); ++i) {
        const uint8_t head[3] = {0x60, 0x05, 0xF1};
        // Every attempt is the same four bytes, the last one Check8 over the first three.
        EXPECT_EQ(rx[i].bytes, (Bytes{0x60, 0x05, 0xF1, Check8(head, 3)}));
        if (i > 0) {  // as the simulator's thread saw them, which a loaded machine delays
            // 400 ms rather than 500 leaves room for the simulator thread's own timing.
            EXPECT_GE(rx[i].t_ms - rx[i - 1].t_ms, 400.0);
        }
    }
    // One screen pass per attempt.
    EXPECT_EQ(user.passes, 7) << "the screen follows between the attempts";

    // A device that refuses three times leaves it at the fourth.
    s.connection_settings.pump_address = 1;
    // Puts controller 0 straight into boot mode so there is something to leave.
    sim().with_controller(0, [](zsim::Controller& c) { c.boot_loader = true; });
    // Three refusals, so the fourth attempt succeeds and four requests are counted.
    boot([](zsim::BootLoaderConfig& b) { b.refuse_leave = 3; });
    sim().reset_counters();
    EXPECT_TRUE(workflow::leave_bootloader(s, cb));
    EXPECT_EQ(sim().count(zsim::K_BOOT), 4);
    EXPECT_FALSE(sim().boot_loader(0));
}

// Runs each test once per transport; GetParam gives Transport::Pty or Transport::Tcp.
WORKFLOW_SUITE(Firmware);

}  // namespace
