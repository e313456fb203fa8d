// The controller's passwords and its last-error query, as data: registers,
// codes and the texts that explain a refusal. The requests are
// workflow/passwords.h.
//
// The password state block (area 2, address 2, two bytes: flags and lock) is
// BLOCK_PASSWORD_STATE of the settings records. Logging in writes the admin
// password to register 2; registers 4 and 5 set the admin and calibration
// passwords. A refused write is explained by the last-error query: the short
// command 0xF0 answered by 16 bytes whose byte 7 is the reason.
#pragma once
#include <cstdint>


constexpr uint8_t PW_ADMIN_SET = 0x01;
constexpr uint8_t PW_CAL_SET = 0x02;
constexpr uint8_t PW_ADMIN_LOCK = 0x07;
constexpr uint8_t PW_CAL_LOCK = 0x38;

constexpr uint8_t PW_AREA = 2;
constexpr uint32_t PW_REG_LOGIN = 0x02;
constexpr uint32_t PW_REG_ADMIN = 0x04;
constexpr uint32_t PW_REG_CAL = 0x05;

constexpr uint8_t CMD_LAST_ERROR = 0xF0;
constexpr int LAST_ERROR_REPLY_LEN = 16;
constexpr int LAST_ERROR_REASON_BYTE = 7;
constexpr uint32_t LAST_ERROR_WAIT_MS = 300;
constexpr uint8_t LAST_ERR_CONFIG_KEY = 0x58;   // 'X'
constexpr uint8_t LAST_ERR_WRONG_PW = 0x5B;     // '['
constexpr uint8_t LAST_ERR_LOCKED = 0x5C;       // '\'

constexpr long PASSWORD_MAX = 9999;

inline bool admin_password_set(uint8_t flags) { return (flags & PW_ADMIN_SET) != 0; }
inline bool calibration_password_set(uint8_t flags) { return (flags & PW_CAL_SET) != 0; }
inline bool admin_entry_locked(uint8_t lock) { return (lock & PW_ADMIN_LOCK) == PW_ADMIN_LOCK; }
inline bool calibration_entry_locked(uint8_t lock) { return (lock & PW_CAL_LOCK) == PW_CAL_LOCK; }

// The translated explanation of a login refused with this last-error code:
// the configuration key, a wrong password, a locked entry, or "Write error"
// for anything else.
const char* login_refusal_text(int code);
