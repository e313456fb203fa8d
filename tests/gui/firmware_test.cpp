// The firmware update as the window shows it: the progress number counting
// up in place in the log pane, the typed address of the extended update,
// and "Leave bootloader"'s own callback. The download itself is
// tests/workflow/firmware_test.cpp.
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
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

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
        const std::string rest = log.substr(at + 16);
        const std::string shown = rest.substr(0, rest.find('\n'));
        if (!shown.empty() && (self->seen.empty() || self->seen.back() != shown)) self->seen.push_back(shown);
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
        return write_file(dir + "/" + name, bytes);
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

// The offset counts up in place with the share done beside it; the last
// acknowledgement shows the whole image done.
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
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"00000 (0 %)", "00100 (50 %)", "00100 (100 %)"}));
    EXPECT_EQ(log_from("Writing data..."), std::string("Writing data...\n00100 (100 %)") + DONE_TAIL);
    EXPECT_FALSE(file_is_open(dir + "/trk_k77_v5_test.bin"));
}

// ---- extended update and leaving the boot loader -------------------------------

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

// "Leave bootloader" has its own callback: a failure is logged, success is
// silent.
TEST_F(Firmware, LeaveBootloaderWithNoDeviceLogsItsFailure) {
    start_sim();
    start_tool();
    session().connection_settings.pump_address = 5;  // nobody answers there
    press(form->leave_bootloader_button);
    EXPECT_EQ(sim->count(zsim::K_BOOT), 7);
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
