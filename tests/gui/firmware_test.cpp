// Firmware update end to end: the real main window downloads image files
// into the simulator's boot loader over a fresh pty or loopback TCP. The
// simulator checks every block (boot mode, page and block sequence, check
// byte) and keeps the image it received, so the tests compare it with the
// file byte for byte.
#include <dirent.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Text_Buffer.H>

#include "ui/main_form.h"
#include "core/boot_frames.h"
#include "core/config.h"
#include "workflow/session.h"
#include "port/port_internal.h"
#include "protocol/frame.h"
#include "protocol/zove_device.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

// The file as the device must hold it: whole blocks, the rest 0xFF.
Bytes padded(const Bytes& file) {
    Bytes b = file;
    b.resize(size_t(BlockCount(file.size())) * BLOCK_DATA_SIZE, 0xFF);
    return b;
}

// Whether this process still has the file open.
bool file_is_open(const std::string& path) {
    char real[4096];
    if (!realpath(path.c_str(), real)) return false;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return false;
    bool open = false;
    while (dirent* e = readdir(d)) {
        char link[300], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (strcmp(target, real) == 0) open = true;
    }
    closedir(d);
    return open;
}

// The rate the tool's own serial port runs at.
speed_t port_speed() {
    PortRecord* r = port_record(main_form->session.port());
    termios t;
    if (!r || tcgetattr(r->os_handle, &t) != 0) return 0;
    return cfgetospeed(&t);
}

// Records every progress number the log pane showed, as the event passes of
// the download let it see (a check callback runs on every pass).
struct ProgressProbe {
    std::vector<std::string> seen;
    static void look(void* p) {
        auto* self = static_cast<ProgressProbe*>(p);
        Fl_Text_Buffer* b = main_form ? main_form->log_buffer : nullptr;
        if (!b) return;
        char* t = b->text();
        const std::string log = t ? t : "";
        free(t);
        const size_t at = log.find("Writing data...\n");
        if (at == std::string::npos) return;
        const std::string shown = log.substr(at + 16, 5);
        if (shown.size() == 5 && (self->seen.empty() || self->seen.back() != shown)) self->seen.push_back(shown);
    }
};

class Firmware : public GuiFixture {
public:  // the case tables arrange through it
    void TearDown() override {
        GuiFixture::TearDown();
        if (sim) sim->stop();
    }

    // A simulator with the pump at 1 and, optionally, more devices.
    void start_sim(const zsim::Scenario& s = zsim::Scenario(), bool tcp = false) {
        sim = std::make_unique<zsim::Simulator>(s);
        if (tcp) {
            uint16_t port = 0;
            ASSERT_EQ(sim->start_tcp_listen(0, &port), 0);
            port_name = "TCPC_127.0.0.1:" + std::to_string(port);
        } else {
            ASSERT_EQ(sim->start_pty(&port_name), 0);
        }
    }
    void start_tool(int baud = 4800, int max_baud = 38400) {
        write_config(config_line(port_name, baud, 8, 'N', 1, max_baud));
        start("1");
        ASSERT_NE(form, nullptr);
    }
    std::string write_image(const Bytes& bytes, const std::string& name = "trk_k77_v5_test.bin") {
        const std::string path = dir + "/" + name;
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    void boot(const std::function<void(zsim::BootLoaderConfig&)>& change, int ctrl = 0) {
        sim->with_controller(ctrl, [&](zsim::Controller& c) { change(c.boot); });
    }
    // "Firmware update" with the file chosen and "Yes" to the question.
    void update_with(const std::string& path) {
        dlg_clear_shown();
        answer_text(path.c_str());
        answer_button(1);
        press(form->firmware_update_button);
    }
    Bytes image(int ctrl = 0) const {
        return sim->with_controller(ctrl, [](const zsim::Controller& c) { return c.image; });
    }
    std::vector<uint32_t> blocks(int ctrl = 0) const {
        return sim->with_controller(ctrl, [](const zsim::Controller& c) { return c.blocks_seen; });
    }
    int block_errors(int ctrl = 0) const {
        return sim->with_controller(ctrl, [](const zsim::Controller& c) { return c.block_errors; });
    }
    // The alerts shown since the last clear.
    std::vector<std::string> alerts() const {
        std::vector<std::string> out;
        for (const DialogShown& d : dialogs())
            if (d.kind == DLG_ALERT) out.push_back(d.text);
        return out;
    }
    // The log from "Writing data..." on.
    static std::string log_from(const char* start) {
        const std::string log = log_text();
        const size_t at = log.find(start);
        return at == std::string::npos ? "" : log.substr(at);
    }

    std::unique_ptr<zsim::Simulator> sim;
    std::string port_name;
};

const char* const DONE_TAIL = "\n\nFinished. Returning to a normal mode\nOK\n";

// ---- the download ------------------------------------------------------------

TEST_F(Firmware, PageSizesGiveTheirFirstPagesAndBlocksPerPage) {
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
    start_sim();
    start_tool(4800, 4800);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.page_kib));
        boot([&](zsim::BootLoaderConfig& b) {
            b.page_kib = c.page_kib;
            b.flash_16k = 16;
        });
        const Bytes file = pattern(c.first.size() * BLOCK_DATA_SIZE - 100, c.page_kib);
        update_with(write_image(file));
        EXPECT_EQ(blocks(), c.first);
        EXPECT_EQ(block_errors(), 0);
        EXPECT_EQ(image(), padded(file));
        EXPECT_NE(log_text().find(DONE_TAIL), std::string::npos) << log_text();
        EXPECT_FALSE(sim->boot_loader(0));
        char line[80];
        snprintf(line, sizeof line, "STM32F103, flash=256K, page=%d bytes\n", c.page_kib * 1024);
        EXPECT_NE(log_text().find(line), std::string::npos) << log_text();
    }
}

TEST_F(Firmware, A544ByteImageIsTwoBlocksWithProgressCountingUpInPlace) {
    start_sim();
    start_tool(4800, 4800);
    const Bytes file = pattern(544);
    ProgressProbe probe;
    Fl::add_check(ProgressProbe::look, &probe);
    update_with(write_image(file));
    Fl::remove_check(ProgressProbe::look, &probe);
    EXPECT_EQ(blocks(), (std::vector<uint32_t>{0x400, 0x401}));
    EXPECT_EQ(image(), file);
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"00000", "00100"}));
    EXPECT_EQ(log_from("Writing data..."), std::string("Writing data...\n00100") + DONE_TAIL);
    EXPECT_FALSE(file_is_open(dir + "/trk_k77_v5_test.bin"));
}

TEST_F(Firmware, AnAcknowledgementOfFFCountsAsAccepted) {
    start_sim();
    start_tool(4800, 4800);
    boot([](zsim::BootLoaderConfig& b) { b.ack_byte = 0xFF; });
    const Bytes file = pattern(3 * BLOCK_DATA_SIZE);
    update_with(write_image(file));
    EXPECT_EQ(image(), file);
    EXPECT_NE(log_text().find(std::string("00200") + DONE_TAIL), std::string::npos) << log_text();
    EXPECT_EQ(log_text().find("not finished"), std::string::npos);
}

TEST_F(Firmware, NonAsciiFileNameOverTcp) {
    start_sim(zsim::Scenario(), true);
    start_tool(4800, 4800);
    const Bytes file = pattern(1000, 7);
    update_with(write_image(file, "прошивка ü trk_k77_v5.bin"));
    EXPECT_EQ(image(), padded(file));
    EXPECT_TRUE(alerts().empty());
}

// The acknowledgement wait starts when the frame has left: at the default
// rate a 280-byte frame takes longer on the wire than the 500 ms the device
// has to answer.
TEST_F(Firmware, DefaultRateOnAByteTimedLineCompletes) {
    zsim::Scenario s;
    s.baud_emulation = 4800;
    start_sim(s);
    start_tool(4800, 4800);
    const Bytes file = pattern(544, 3);
    update_with(write_image(file));
    EXPECT_EQ(image(), file);
    EXPECT_TRUE(alerts().empty()) << alerts()[0];
    EXPECT_NE(log_text().find(DONE_TAIL), std::string::npos) << log_text();
}

// ---- the temporary baud raise ------------------------------------------------

TEST_F(Firmware, BaudRaiseOnlyWhenWantedPossibleAndOnASerialPort) {
    const struct {
        const char* label;
        bool tcp;
        int max_baud;
        uint8_t flags;
        bool raised;
        const char* note;  // expected in the log, or nullptr
    } cases[] = {
        {"raise", false, 38400, 0x80, true, "New baud rate is set 38400\n"},
        {"max equals rate", false, 4800, 0x80, false, nullptr},
        {"max zero", false, 0, 0x80, false, nullptr},
        {"no flag", false, 38400, 0x40, false, nullptr},
        {"not a body rate", false, 38450, 0x80, false, "The baud rate stays at 4800\n"},
        {"network port", true, 38400, 0x80, false, "The baud rate stays at 4800\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zsim::Scenario s;
        s.baud_emulation = 4800;
        start_sim(s, c.tcp);
        start_tool(4800, c.max_baud);
        boot([&](zsim::BootLoaderConfig& b) { b.cpu_flags = c.flags; });
        const Bytes file = pattern(600, 5);
        update_with(write_image(file));
        EXPECT_EQ(image(), padded(file));
        EXPECT_EQ(sim->count(zsim::K_BOOT_BAUD), c.raised ? 1 : 0);
        EXPECT_EQ(sim->with_controller(0, [](const zsim::Controller& ct) { return ct.line_baud; }),
                  c.raised ? 38400 : 0);
        if (c.note) {
            EXPECT_NE(log_text().find(c.note), std::string::npos) << log_text();
        }
        if (!c.tcp) {
            EXPECT_EQ(port_speed(), speed_t(B4800)) << "the line is back at its rate";
        }
        EXPECT_NE(log_text().find(DONE_TAIL), std::string::npos) << log_text();
        stop();
        sim->stop();
        sim.reset();
    }
}

// ---- failures ----------------------------------------------------------------

TEST_F(Firmware, FailuresBeforeBootModeLeaveTheDeviceUntouched) {
    const struct {
        const char* label;
        std::function<void(Firmware&)> arrange;
        size_t file_size;
        const char* log;    // expected at the end of the log, or nullptr
        const char* alert;  // expected alert, or nullptr
    } cases[] = {
        {"no processor reply",
         [](Firmware& t) {
             zsim::Fault f;
             f.no_reply = true;
             f.kind = zsim::K_CPU_INFO;
             t.sim->set_fault(f);
         },
         600, "Error detecting CPU type\n", nullptr},
        {"bad processor check",
         [](Firmware& t) {
             zsim::Fault f;
             f.bad_check = true;
             f.kind = zsim::K_CPU_INFO;
             t.sim->set_fault(f);
         },
         600, "CRC error\n", nullptr},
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
         [](Firmware& t) { t.boot([](zsim::BootLoaderConfig& b) { b.refuse_enter = 7; }); }, 600, "Error!\n\n",
         nullptr},
    };
    start_sim();
    start_tool();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->clear_fault();
        boot([](zsim::BootLoaderConfig& b) { b = zsim::BootLoaderConfig(); });
        c.arrange(*this);
        sim->reset_counters();
        form->log_buffer->text("");
        const std::string path = write_image(pattern(c.file_size));
        update_with(path);
        EXPECT_EQ(sim->count(zsim::K_BOOT_BLOCK), 0);
        EXPECT_EQ(sim->count(zsim::K_BOOT_BAUD), 0);
        EXPECT_FALSE(sim->boot_loader(0));
        EXPECT_EQ(sim->count(zsim::K_BOOT), c.log && strcmp(c.log, "Error!\n\n") == 0 ? 7 : 0);
        if (c.log) {
            const std::string log = log_text();
            ASSERT_GE(log.size(), strlen(c.log));
            EXPECT_EQ(log.substr(log.size() - strlen(c.log)), c.log);
        }
        if (c.alert)
            EXPECT_EQ(alerts(), std::vector<std::string>{c.alert});
        else
            EXPECT_TRUE(alerts().empty());
        EXPECT_FALSE(file_is_open(path));
    }
}

TEST_F(Firmware, FileThatCannotBeOpenedSendsNothing) {
    start_sim();
    start_tool();
    for (const std::string& path : {dir + "/missing.bin", dir}) {
        sim->reset_counters();
        update_with(path);
        EXPECT_EQ(alerts(), std::vector<std::string>{"Cannot open file."});
        EXPECT_EQ(sim->count(zsim::K_ANY), 0);
    }
}

// A block left without acknowledgement: the download stops, the file is
// closed, boot mode is left, the line goes back to its rate, and the log
// says so after the "OK" of leaving boot mode.
TEST_F(Firmware, MissingAcknowledgementAtBlockK) {
    for (int k : {0, 2}) {
        for (bool raise : {false, true}) {
            SCOPED_TRACE("block " + std::to_string(k) + (raise ? " raised" : ""));
            start_sim();
            start_tool(4800, raise ? 38400 : 4800);
            boot([&](zsim::BootLoaderConfig& b) { b.missing_ack_block = k; });
            const std::string path = write_image(pattern(5 * BLOCK_DATA_SIZE));
            update_with(path);
            EXPECT_EQ(alerts(), std::vector<std::string>{"Timeout. Operation not finished"});
            EXPECT_EQ(sim->count(zsim::K_BOOT_BLOCK), k + 1) << "nothing is sent after the missing one";
            EXPECT_FALSE(sim->boot_loader(0));
            EXPECT_FALSE(file_is_open(path));
            EXPECT_EQ(port_speed(), speed_t(B4800));
            const std::string log = log_text();
            const std::string tail = std::string(DONE_TAIL) + "Firmware update not finished\n";
            ASSERT_GE(log.size(), tail.size());
            EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
            stop();
            sim->stop();
            sim.reset();
        }
    }
}

// ---- extended update and leaving the boot loader -------------------------------

TEST_F(Firmware, ExtendedUpdateAddressesTheDeviceAndRestoresThePumpAddress) {
    zsim::Scenario s;
    s.controllers.resize(2);
    s.controllers[1].side_a = 0x1A;
    s.controllers[1].side_b = 0x1A;
    s.controllers[1].type = 0x16;
    s.controllers[1].text_id = "PULT-3 v1.4";
    s.controllers.push_back(s.controllers[1]);
    s.controllers[2].side_a = s.controllers[2].side_b = 0x30;
    s.controllers[2].type = 0x31;
    start_sim(s);
    start_tool(4800, 4800);
    const Bytes file = pattern(700, 9);
    const std::string path = write_image(file, "trk_pult_2.bin");

    const struct {
        const char* label;
        const char* address;
        bool chosen;  // a file is chosen
        int answer;   // to "Start updating?"
        bool updated;
        const char* alert;
    } cases[] = {
        {"update", "1A", true, 1, true, nullptr},
        {"cancelled chooser", "1a", false, 0, false, nullptr},
        {"answered No", "0x1A", true, 0, false, nullptr},
        {"nobody there", "1B", true, 1, false, "No connection"},
        {"unknown type", "30", true, 1, false, "Unsupported device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sim->with_controller(1, [](zsim::Controller& ct) { ct.image.clear(); });
        sim->reset_counters();
        dlg_clear_shown();
        answer_text(c.address);
        if (c.chosen)
            answer_text(path.c_str());
        else
            answer_cancel();
        answer_button(c.answer);
        press(form->extended_firmware_update_button);
        EXPECT_EQ(image(1), c.updated ? padded(file) : Bytes());
        EXPECT_EQ(image(0), Bytes()) << "the pump is never written";
        EXPECT_EQ(session().connection_settings.pump_address, 1);
        if (c.alert) {
            EXPECT_EQ(alerts(), std::vector<std::string>{c.alert});
        } else {
            EXPECT_TRUE(alerts().empty());
            ASSERT_GE(dialogs().size(), 2u);
            EXPECT_EQ(dialogs()[1].kind, DLG_FILE_CHOOSER);
            EXPECT_EQ(dialogs()[1].filter, "Binary\ttrk_pult_*.bin\n");
            EXPECT_NE(log_text().find("PULT-3 v1.4\n"), std::string::npos);
        }
        dlg_set_scripted(true);  // drops answers a refused case did not use
        // What follows addresses the pump again.
        const int restarts = sim->restart_count(0);
        press(form->restart_button);
        EXPECT_EQ(sim->restart_count(0), restarts + 1);
    }
}

TEST_F(Firmware, ExtendedUpdateRefusesBroadcastAndReservedAddresses) {
    start_sim();
    start_tool();
    for (const char* typed : {"0", "F0", "FF", "100", "zz"}) {
        SCOPED_TRACE(typed);
        sim->reset_counters();
        dlg_clear_shown();
        answer_text(typed);
        press(form->extended_firmware_update_button);
        EXPECT_EQ(alerts(), std::vector<std::string>{"The device address must be a hexadecimal number from 1 to EF."});
        EXPECT_EQ(sim->count(zsim::K_ANY), 0);
        EXPECT_EQ(session().connection_settings.pump_address, 1);
    }
}

TEST_F(Firmware, FileChooserFilterFollowsTheIdentifiedType) {
    for (uint8_t type : {uint8_t(0x24), uint8_t(0x23)}) {
        zsim::Scenario s;
        s.controllers.resize(1);
        s.controllers[0].type = type;
        start_sim(s);
        start_tool();
        dlg_clear_shown();
        answer_cancel();
        press(form->firmware_update_button);
        ASSERT_EQ(dialogs().size(), 1u);
        EXPECT_EQ(dialogs()[0].text, "Select a file");
        EXPECT_EQ(dialogs()[0].filter, type == 0x24 ? "Binary\ttrk_k77_v5_*.bin\n" : "Binary\ttrk_k77_0*.bin\n");
        stop();
        sim->stop();
        sim.reset();
    }
}

TEST_F(Firmware, LeaveBootloaderWithNoDeviceTriesSevenTimesThenFails) {
    start_sim();
    start_tool();
    boot([](zsim::BootLoaderConfig& b) { b.refuse_leave = 0; });
    session().connection_settings.pump_address = 5;  // nobody answers there
    sim->clear_received();
    sim->reset_counters();
    const auto t0 = std::chrono::steady_clock::now();
    press(form->leave_bootloader_button);
    const double took_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took_ms, 7 * 500.0) << "every attempt waits its 500 ms";
    EXPECT_EQ(sim->count(zsim::K_BOOT), 7);
    const std::vector<zsim::RxChunk> rx = sim->received();
    ASSERT_EQ(rx.size(), 7u);
    for (size_t i = 0; i < rx.size(); ++i) {
        const uint8_t head[3] = {0x60, 0x05, 0xF1};
        EXPECT_EQ(rx[i].bytes, (Bytes{0x60, 0x05, 0xF1, Check8(head, 3)}));
        if (i > 0) {  // as the simulator's thread saw them, which a loaded machine delays
            EXPECT_GE(rx[i].t_ms - rx[i - 1].t_ms, 400.0);
        }
    }
    const std::string log = log_text();
    EXPECT_EQ(log.substr(log.size() - 8), "Error!\n\n");
}

TEST_F(Firmware, LeaveBootloaderAfterRefusals) {
    start_sim();
    start_tool();
    sim->with_controller(0, [](zsim::Controller& c) { c.boot_loader = true; });
    boot([](zsim::BootLoaderConfig& b) { b.refuse_leave = 3; });
    form->log_buffer->text("");
    sim->reset_counters();
    press(form->leave_bootloader_button);
    EXPECT_EQ(sim->count(zsim::K_BOOT), 4);
    EXPECT_FALSE(sim->boot_loader(0));
    EXPECT_EQ(log_text(), "") << "success is silent";
}

}  // namespace
