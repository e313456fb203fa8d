// The controller's two passwords as the tool handles them: the password
// state, the admin-password gate before every protected write, the
// controller's last-error query that explains a refused write, and the two
// password changes.
//
// The gate asks for the admin password once (on_password), logs in by
// writing it to register 2 and keeps it in admin_password_cache until the
// next identification or a refused login.
#pragma once
#include <cstdint>

#include "core/passwords.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

// Writes value (low 16 bits, little-endian) to a password register of area 2
// of the pump and returns the result.
int write_password_register(Session& s, uint32_t reg, int32_t value);

// The pump's last-error code (16 bytes asked with 0xF0, byte 7); 0 when no
// reply came within 300 ms.
int query_last_error(Session& s);

// Reads the password state block into password_flags and password_lock
// (both keep their values when the read fails) and tells the change.
int read_password_state(Session& s, const Callbacks& cb);

// What the gate did, for callers that report it in their own words.
struct AdminAccess {
    bool needed = false;         // the controller has an admin password
    int login_result = RES_PENDING;  // of the login write, when one was made
    int last_error = 0;          // the reason of a refused login
};

// The gate before protected writes: true when they may proceed, false when
// they must not (cancelled, or refused with the reason shown). old_prompt
// selects "Please enter OLD password" instead of "Please enter admin password".
bool ensure_admin_access(Session& s, const Callbacks& cb, bool old_prompt, AdminAccess* detail = nullptr);

// "Change" next to "Admin password" and next to "Calibration password",
// with the text typed into the field.
void change_admin_password(Session& s, const Callbacks& cb, const char* text);
void change_calibration_password(Session& s, const Callbacks& cb, const char* text);

}  // namespace workflow
