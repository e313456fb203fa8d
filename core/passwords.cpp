#include "core/passwords.h"

#include "core/catalog.h"
#include "protocol/run.h"

int write_password_register(ZOVEDevice& dev, uint32_t reg, int32_t value) {
    const uint8_t b[2] = {uint8_t(value), uint8_t(uint32_t(value) >> 8)};
    return run_to_completion(dev, [&] { return dev.WriteMemory(reg, PW_AREA, b, 2); });
}

int query_last_error_at(PortHandle port, uint8_t address) {
    SendShortCommand(port, address, CMD_LAST_ERROR);
    uint8_t reply[LAST_ERROR_REPLY_LEN] = {};
    if (!PortReadTimeout(port, reply, LAST_ERROR_REPLY_LEN, LAST_ERROR_WAIT_MS)) return 0;
    return reply[LAST_ERROR_REASON_BYTE];
}

const char* login_refusal_text(int code) {
    switch (code) {
        case LAST_ERR_CONFIG_KEY: return tr("Turn the configuration key on");
        case LAST_ERR_WRONG_PW: return tr("Wrong password");
        case LAST_ERR_LOCKED: return tr("Password entry locked");
        default: return tr("Write error");
    }
}
