// The one reset of every process-wide state returns what a window and its
// operations left behind to what a fresh process has, so no test sees the
// state of the test before it.
#include <FL/Fl.H>

#include "app/startup.h"
#include "core/records.h"
#include "ops/passwords.h"
#include "ops/status_monitor.h"
#include "tests/gui/gui_fixture.h"
#include "ui/factory_set.h"
#include "ui/line_watch.h"

namespace {

using ProcessState = GuiFixture;

TEST_F(ProcessState, ResetGivesAFreshProcessState) {
    start();
    // What a window and its operations leave behind: timers armed, the
    // factory-settings window built, the watched nozzle and records changed.
    ASSERT_TRUE(line_watch_running());
    ASSERT_NE(factory_window, nullptr);
    start_status_monitor(60.0);
    ASSERT_TRUE(monitor_timer_pending());
    side_address = 1;
    nozzle_number = 4;
    nozzle_out_mask[0] = 0x05;
    nozzle_out_mask[1] = 0x02;
    status_flags = 0x80;
    mode_byte = 7;
    extra_settings.dens_mult = 1234;
    password_flags = 3;

    reset_process_state();

    EXPECT_FALSE(line_watch_running());
    EXPECT_EQ(factory_window, nullptr);
    EXPECT_FALSE(monitor_timer_pending());
    EXPECT_EQ(monitor_state(), MON_IDLE);
    EXPECT_EQ(side_address, 0);
    EXPECT_EQ(nozzle_number, 1);
    EXPECT_EQ(nozzle_out_mask[0], 0);
    EXPECT_EQ(nozzle_out_mask[1], 0);
    EXPECT_EQ(status_flags, 0);
    EXPECT_EQ(mode_byte, 0);
    EXPECT_EQ(extra_settings.dens_mult, 0u);
    EXPECT_EQ(password_flags, 0);
}

}  // namespace
