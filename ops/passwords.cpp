// The admin password gate, the last-error query and the two "Change" buttons.
#include "ops/passwords.h"

#include <FL/Fl.H>
#include <FL/Fl_Int_Input.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/records.h"
#include "protocol/run.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"

// These hold bits read from the password state block; they stay 0 until a settings read fills
// them.
uint8_t password_flags = 0;
uint8_t password_lock = 0;
// Holds the admin password as typed, reused for every login until it is cleared.
int32_t admin_password_cache = 0;

void reset_password_state() {
    password_flags = 0;
    password_lock = 0;
    admin_password_cache = 0;
}

namespace {

int write_register(uint32_t reg, int32_t value) {
    return write_password_register(zove_device, reg, value);
}

// "Not set" / "Locked" / "****" and red or grey; the colour test does not
// depend on the text test, so a locked but unset password reads "Not set"
// on red.
void show_one(Fl_Int_Input* field, bool set, bool locked) {
    if (!field) return;
    // The locked test is applied only after the password is known to be set.
    field->value(!set ? tr("Not set") : locked ? tr("Locked") : "****");
    field->color(locked ? PW_COLOR_LOCKED : PW_COLOR_NORMAL);
    field->redraw();
}

}  // namespace

void xMainForm::show_password_state() {
    // Admin counts as locked only when all three lock bits are set; 0x03, for example, shows the
    // password as unlocked.
    show_one(admin_password_field, password_flags & PW_ADMIN_SET,
             (password_lock & PW_ADMIN_LOCK) == PW_ADMIN_LOCK);
    show_one(calibration_password_field, password_flags & PW_CAL_SET,
             (password_lock & PW_CAL_LOCK) == PW_CAL_LOCK);
}

int xMainForm::query_last_error() {
    return query_last_error_at(port_handle(), zove_device.address);
}

int xMainForm::ensure_admin_access(int old_prompt) {
    // With no admin password set, access is granted without a login.
    if (!(password_flags & PW_ADMIN_SET)) return 1;
    if (admin_password_cache == 0) {
        const char* text = dlg_password(
            old_prompt ? tr("Please enter OLD password") : tr("Please enter admin password"));
        if (!text) return 0;
        // Only the leading integer of the text is used, clamped to the 32-bit range.
        admin_password_cache = clamp_int32(parse_leading_int(text));
    }
    if (write_register(PW_REG_LOGIN, admin_password_cache) == RES_OK) return 1;
    // The reason is fetched before the cache is cleared, and a cleared cache makes the next call
    // ask for the password again.
    const int code = query_last_error();
    admin_password_cache = 0;
    dlg_alert(login_refusal_text(code));
    return 0;
}

namespace {

void change_password(xMainForm* form, Fl_Int_Input* field, int old_prompt, uint32_t reg) {
    const int32_t v = clamp_int32(parse_leading_int(field ? field->value() : nullptr));
    // The value must lie in 0..PASSWORD_MAX; text that parses negative is refused here.
    if (v < 0 || v > PASSWORD_MAX) {
        dlg_alert(tr("Password must be between 0000 and 9999"));
        return;
    }
    if (form->ensure_admin_access(old_prompt) != 1) return;
    if (write_register(reg, v) == RES_OK) {
        // The settings are re-read so the password flags and their fields show the change; in the
        // boot loader there are no settings to read.
        if (boot_mode == 0) form->read_settings();
        dlg_alert(tr("Ok"));
    } else {
        dlg_alert(tr("Set password error"));
    }
}

}  // namespace

void xMainForm::change_admin_password() {
    change_password(this, admin_password_field, 1, PW_REG_ADMIN);
}

void xMainForm::change_calibration_password() {
    change_password(this, calibration_password_field, 0, PW_REG_CAL);
}
