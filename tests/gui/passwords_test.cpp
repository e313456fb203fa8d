// The password state as the "Main" tab shows it; the gate and the changes
// themselves are tests/workflow/passwords_test.cpp.
#include <memory>
#include <string>

#include <FL/Fl_Button.H>
#include <FL/Fl_Int_Input.H>

#include "core/records.h"
#include "workflow/passwords.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

// Fixture whose start_pump runs one simulated pump with the given admin and calibration passwords
// and lock byte. It then opens the window on the simulator's port.
class Passwords : public PumpWindowTest {
protected:
    // The cases below show how the arguments appear: -1 leaves a password shown as "Not set", and
    // a nonzero lock byte changes the fields' colours. The defaults leave the calibration password
    // unset and the lock byte 0.
    void start_pump(int admin, int calibration = -1, uint8_t lock = 0) {
        start_sim(one_pump(password_pump(admin, calibration, lock)));
        start_with_port(pty);
        // Stops the test with the log printed if the tab is inactive, so a failed start is not
        // reported as wrong texts.
        ASSERT_TRUE(form->main_settings_tab->active()) << log_text();
    }
};

TEST_F(Passwords, StateTextsAndColours) {
    struct { int admin, cal; uint8_t lock; const char* a_text; unsigned a_col;
             const char* c_text; unsigned c_col; } cases[] = {
        {-1, -1, 0x00, "Not set", 49, "Not set", 49},
        {1234, 5555, 0x00, "****", 49, "****", 49},
        {1234, 5555, 0x3F, "Locked", 88, "Locked", 88},
        {-1, 5555, 0x07, "Not set", 88, "****", 49},  // locked but unset: "Not set" on red
    };
    for (auto& c : cases) {
        start_pump(c.admin, c.cal, c.lock);
        EXPECT_EQ(text_of(form->admin_password_field), c.a_text);
        EXPECT_EQ(form->admin_password_field->color(), c.a_col);
        EXPECT_EQ(text_of(form->calibration_password_field), c.c_text);
        EXPECT_EQ(form->calibration_password_field->color(), c.c_col);
        // Both the window and the simulator stop, so the next case starts its own pump from a
        // fresh scenario.
        stop();
        sim->stop();
    }
}

}  // namespace
