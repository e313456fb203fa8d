// Passwords and the last error: the login register (area 2, 0x02), the
// admin and calibration password registers (0x04, 0x05; a new value of 0
// removes the password) and the last-error query (short command 0xF0, 16
// bytes, byte 7 the last error). The refusal rules of protected writes are
// write_refusal in model.cpp.
#include <cstdio>

#include "protocol/frame.h"
#include "simulator/model.h"

namespace zsim {

namespace {

int login(Controller& c, const uint8_t* data, int count, std::string* note) {
    if (count != 2) return -1;
    const int pw = data[0] | data[1] << 8;
    if (c.admin_password < 0) {
        c.logged_in = true;
        *note = "login (no admin password set)";
        return 0x00;
    }
    if ((c.password_lock() & 0x07) == 0x07) {
        c.last_error = ERR_ENTRY_LOCKED;
        *note = "login refused: admin entry locked";
        return 0xFF;
    }
    if (pw != c.admin_password) {
        c.logged_in = false;
        c.last_error = ERR_WRONG_PASSWORD;
        *note = "login refused: wrong password " + std::to_string(pw);
        return 0xFF;
    }
    c.logged_in = true;
    *note = "login ok";
    return 0x00;
}

int set_password(Controller& c, bool admin, const uint8_t* data, int count, std::string* note) {
    if (count != 2) return -1;
    const int pw = data[0] | data[1] << 8;
    if (admin) c.set_admin_password(pw == 0 ? -1 : pw);
    else c.set_calibration_password(pw == 0 ? -1 : pw);
    *note = std::string(admin ? "admin" : "calibration") +
            (pw == 0 ? " password removed" : " password set to " + std::to_string(pw));
    return 0x00;
}

int set_admin(Controller& c, const uint8_t* data, int count, std::string* note) {
    return set_password(c, true, data, count, note);
}

int set_calibration(Controller& c, const uint8_t* data, int count, std::string* note) {
    return set_password(c, false, data, count, note);
}

Reply last_error(Controller& c, const Request& rq, std::string* meaning) {
    Reply r;
    r.bytes.assign(16, 0);
    r.bytes[0] = rq.as;
    r.bytes[1] = c.type;
    r.bytes[7] = c.last_error;
    r.bytes[15] = Check8(r.bytes.data(), 15);
    char b[64];
    std::snprintf(b, sizeof b, "last error addr=%d: 0x%02X", rq.address, c.last_error);
    *meaning = b;
    return r;
}

const Command COMMANDS[] = {
    {K_LAST_ERROR, last_error},
};

const Register REGISTERS[] = {
    {2, REG_PASSWORD, false, login},
    {2, REG_ADMIN_PASSWORD, true, set_admin},
    {2, REG_CAL_PASSWORD, true, set_calibration},
};

}  // namespace

const Area AREA_PASSWORDS = {"passwords", COMMANDS, std::size(COMMANDS), REGISTERS, std::size(REGISTERS)};

}  // namespace zsim
