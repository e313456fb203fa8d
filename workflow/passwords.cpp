/*
 * Handles the pump's passwords: register writes in the password area, the last-error query, the
 * password state and the admin gate that protected writes call first. The gate keeps the typed
 * password in the session and clears it on a refused login, so the next call asks again. A
 * password change checks the range, passes the gate and then writes the new value.
 */
#include "workflow/passwords.h"

#include <string>

#include "core/catalog.h"
#include "core/numbers.h"
#include "protocol/raw_request.h"
#include "protocol/run.h"
#include "workflow/blocks.h"
#include "workflow/settings.h"

namespace workflow {

int write_password_register(Session& s, uint32_t reg, int32_t value) {
    // The value is sent low byte first and cut to 16 bits: 1234 (0x04D2) goes as {0xD2, 0x04}.
    const uint8_t b[2] = {uint8_t(value), uint8_t(uint32_t(value) >> 8)};
    ZOVEDevice& dev = s.pump();
    return run_to_completion(dev, [&] { return dev.WriteMemory(reg, PW_AREA, b, 2); });
}

int query_last_error(Session& s) {
    uint8_t reply[LAST_ERROR_REPLY_LEN] = {};
    if (RawRequest(s.port(), s.pump_address(), CMD_LAST_ERROR, nullptr, 0, reply, LAST_ERROR_REPLY_LEN,
                   LAST_ERROR_WAIT_MS) != RES_OK)
        return 0;
    return reply[LAST_ERROR_REASON_BYTE];
}

int read_password_state(Session& s, const Callbacks& cb) {
    uint8_t pw[2];
    const int r = read_block(s.pump(), BLOCK_PASSWORD_STATE, pw);
    if (r == RES_OK) {
        // The flags keep their old values unless the read succeeded.
        s.password_flags = pw[0];
        s.password_lock = pw[1];
    }
    cb.changed(CHANGE_PASSWORD_STATE);
    return r;
}

bool ensure_admin_access(Session& s, const Callbacks& cb, bool old_prompt, AdminAccess* detail) {
    AdminAccess local;
    AdminAccess& d = detail ? *detail : local;
    d = AdminAccess();
    // Without an admin password no prompt and no login happen, and needed stays false.
    if (!admin_password_set(s.password_flags)) return true;
    d.needed = true;
    // A cache of 0 means nothing is cached, so the user is asked.
    if (s.admin_password_cache == 0) {
        std::string typed;
        if (!cb.password(old_prompt ? tr("Please enter OLD password") : tr("Please enter admin password"), &typed))
            return false;
        s.admin_password_cache = clamp_int32(parse_leading_int(typed.c_str()));
    }
    d.login_result = write_password_register(s, PW_REG_LOGIN, s.admin_password_cache);
    if (d.login_result == RES_OK) return true;
    d.last_error = query_last_error(s);
    // The cache is dropped so the next gate asks again instead of repeating a refused password.
    s.admin_password_cache = 0;
    cb.alert(login_refusal_text(d.last_error));
    return false;
}

namespace {

void change_password(Session& s, const Callbacks& cb, const char* text, bool old_prompt, uint32_t reg) {
    const int32_t v = clamp_int32(parse_leading_int(text));
    // The range is checked before the gate, so a bad value never leads to a password prompt.
    if (v < 0 || v > PASSWORD_MAX) {
        cb.alert(tr("Password must be between 0000 and 9999"));
        return;
    }
    if (!ensure_admin_access(s, cb, old_prompt)) return;
    if (write_password_register(s, reg, v) == RES_OK) {
        // With boot_mode 0 the settings are read again so the window shows the controller's new
        // state.
        if (s.boot_mode == 0) read_settings(s, cb);
        cb.alert(tr("Ok"));
    } else {
        cb.alert(tr("Set password error"));
    }
}

}  // namespace

void change_admin_password(Session& s, const Callbacks& cb, const char* text) {
    change_password(s, cb, text, true, PW_REG_ADMIN);
}

void change_calibration_password(Session& s, const Callbacks& cb, const char* text) {
    change_password(s, cb, text, false, PW_REG_CAL);
}

}  // namespace workflow
