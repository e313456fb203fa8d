// The main and extra settings writes, without a window: unchanged writes,
// the restart and the move to a new side A address, refusals explained, and
// the read-back that says "Write ok" only for what the controller kept.
#include <algorithm>
#include <cstring>

#include "core/records.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/identify.h"
#include "workflow/settings.h"
#include "tests/support/helpers.h"

namespace {

using namespace testsupport;

class Settings : public WorkflowTest {
protected:
    void start_pump(const zsim::Scenario& sc = zsim::Scenario()) {
        start(sc);
        ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
        user.clear();
        sim().reset_counters();
    }
    MainSettings sim_main() {
        MainSettings m;
        const auto b = memory(0, BLOCK_MAIN.address, sizeof m);
        memcpy(&m, b.data(), sizeof m);
        return m;
    }
    // The controller keeps these bytes whatever is written over them.
    void keep(uint32_t address, std::vector<uint8_t> bytes) {
        sim().with_controller(0, [&](zsim::Controller& c) { c.kept.push_back({0, address, bytes}); });
    }
};

TEST_P(Settings, AnUnchangedRecordIsNotWrittenAChangedOneIsWrittenAndRestarted) {
    start_pump();
    s.main_edit = s.main_read;
    workflow::write_main(s, cb);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Settings did not change"});
    EXPECT_EQ(sim().count(zsim::K_MEM_WRITE), 0);

    s.main_edit.noz_count = 3;
    workflow::write_main(s, cb);
    EXPECT_EQ(user.alerts.back(), "Write ok");
    EXPECT_EQ(user.log.back(), "Reset result=1") << "the restart comes after the verdict";
    EXPECT_EQ(sim().restart_count(0), 1);
    EXPECT_EQ(sim_main().noz_count, 3);
    EXPECT_EQ(bytes_of(s.main_read), bytes_of(s.main_edit)) << "the written record is the copy now";
    workflow::write_main(s, cb);
    EXPECT_EQ(user.alerts.back(), "Settings did not change");
}

TEST_P(Settings, AMovedSideAAddressIsFollowed) {
    start_pump();
    s.main_edit = s.main_read;
    s.main_edit.side_a_addr = 3;
    workflow::write_main(s, cb);
    EXPECT_EQ(user.alerts.back(), "Write ok");
    EXPECT_EQ(sim().side_a(0), 3);
    EXPECT_EQ(sim().restart_count(0), 1) << "the restart still reached the old address";
    EXPECT_EQ(s.pump_address(), 3);
    EXPECT_TRUE(s.main_valid) << "identified and read at the new address";
    EXPECT_EQ(s.main_read.side_a_addr, 3);
}

TEST_P(Settings, AFailedMainReadKeepsTheCopyAndInvalidatesIt) {
    start_pump();
    zsim::Fault f;
    f.bad_check = true;
    f.kind = zsim::K_MEM_READ;
    sim().set_fault(f);
    const MainSettings before = s.main_read;
    EXPECT_EQ(workflow::read_main(s, cb), RES_BAD_CHECK);
    EXPECT_FALSE(s.main_valid);
    EXPECT_EQ(bytes_of(s.main_read), bytes_of(before)) << "an unverified block is not taken";
    EXPECT_EQ(user.changes, std::vector<SessionChange>{CHANGE_MAIN_SETTINGS});
}

TEST_P(Settings, ARefusedMainWriteIsExplained) {
    start_pump();
    sim().set_config_key(0, false);
    s.main_edit = s.main_read;
    s.main_edit.side_b_addr = 9;
    workflow::write_main(s, cb);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Turn the configuration key on"});
    // No answer to the last-error query: the plain text.
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_LAST_ERROR;
    sim().set_fault(f);
    workflow::write_main(s, cb);
    EXPECT_EQ(user.alerts.back(), "Write error");
    EXPECT_EQ(sim().side_b(0), 2);
    EXPECT_EQ(s.main_read.side_b_addr, 2) << "a refused write leaves the copy as read";
    EXPECT_EQ(sim().restart_count(0), 0);
}

TEST_P(Settings, WhatTheControllerDidNotKeepIsNamedAndNeverCalledOk) {
    struct Case {
        const char* name;
        uint32_t kept_at;
        std::vector<uint8_t> kept;
        const char* alert;
    } cases[] = {
        {"nozzle count", BLOCK_MAIN.address + 10, {2}, "The controller did not keep these settings:\nNozzle count"},
        {"an AZT address of each side", BLOCK_MAIN.address + 11, {7, 8},
         "The controller did not keep these settings:\nAZT2.0 side A addresses\nAZT2.0 side B addresses"},
        {"a field no form shows", BLOCK_MAIN.address + 29, {9},
         "The controller did not keep these settings:\nnozzle_wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        start_pump();
        keep(c.kept_at, c.kept);
        s.main_edit = s.main_read;
        s.main_edit.noz_count = 3;
        s.main_edit.zivu_addr[0] = 41;
        s.main_edit.zivu_addr[1] = 42;
        s.main_edit.nozzle_wait = 0;
        workflow::write_main(s, cb);
        EXPECT_EQ(user.alerts, std::vector<std::string>{c.alert});
        EXPECT_EQ(sim().restart_count(0), 0) << "a controller that did not take its settings is not restarted";
        EXPECT_EQ(bytes_of(s.main_read), bytes_of(sim_main())) << "the copy is what the controller holds";
    }
    // The extra block the same way.
    link.reset();
    start_pump();
    keep(BLOCK_EXTRA.address + 52, {0x34, 0x12});
    workflow::read_extra(s, cb);
    s.extra_settings.w_port = 502;
    workflow::write_extra(s, cb);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"The controller did not keep these settings:\nmodbus listen port"});
}

TEST_P(Settings, AWriteWhoseReadBackDoesNotComeIsNoSuccess) {
    start_pump();
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_MEM_READ;
    sim().set_fault(f);
    s.main_edit = s.main_read;
    s.main_edit.noz_count = 3;
    workflow::WriteReport report;
    EXPECT_EQ(workflow::store_main_edit(s, cb, true, &report), RES_TIMEOUT);
    EXPECT_TRUE(report.written);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"The settings were written, but could not be read back"});
    EXPECT_EQ(sim().restart_count(0), 0);
}

TEST_P(Settings, ExtraSettingsAreWrittenOrTheRefusalToldAndReadAgain) {
    start_pump();
    workflow::read_extra(s, cb);
    s.extra_settings.pressure_top = 0xFFFF;
    workflow::write_extra(s, cb);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Write extra settings ok"});
    EXPECT_EQ(memory(0, BLOCK_EXTRA.address + 24, 2), (std::vector<uint8_t>{0xFF, 0xFF}));

    sim().set_config_key(0, false);
    s.extra_settings.dens_mult = 4242;
    workflow::write_extra(s, cb);
    EXPECT_EQ(user.alerts.back(), "Write extra settings error");
    EXPECT_EQ(bytes_of(s.extra_settings), memory(0, BLOCK_EXTRA.address, 60))
        << "the read after a refusal brings back the controller's values";
    EXPECT_EQ(user.changes.back(), CHANGE_EXTRA_SETTINGS);
}

WORKFLOW_SUITE(Settings);

}  // namespace
