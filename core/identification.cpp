/*
 * Identifies the controller at an address and can also read its text identifier, or restarts it.
 * Each device call is driven by run_to_completion, and identify_device first resets *info, so a
 * failed step leaves the later fields at their defaults.
 */
#include "core/identification.h"

#include <cstring>

#include "protocol/run.h"

IdentifyOutcome identify_device(ZOVEDevice& dev, uint8_t address, int read_text,
                                IdentifyInfo* info) {
    *info = IdentifyInfo();
    dev.address = address;
    DeviceIdent ident = {0, 0, 0};
    info->result = run_to_completion(dev, [&] { return dev.Identify(&ident, address); });
    if (info->result != RES_OK) return IDENT_NO_CONNECTION;
    info->ident = ident;
    if (!device_type_supported(ident.type)) return IDENT_UNSUPPORTED;
    if (!read_text) return IDENT_OK;

    char text[TEXT_ID_SIZE + 127] = {};  // ReadTextId asks for 129 at least
    info->result = run_to_completion(dev, [&] { return dev.ReadTextId(text); });
    if (info->result != RES_OK) return IDENT_NO_TEXT;
    // The forced terminator keeps strstr and the code-page conversion inside the identifier, even
    // when the reply fills it.
    text[TEXT_ID_SIZE - 1] = 0;
    memcpy(info->text, text, TEXT_ID_SIZE);
    info->boot_mode = strstr(text, BOOT_LOADER_MARK) ? 1 : 0;
    cp866_to_utf8(text, info->text_utf8, sizeof info->text_utf8);
    return IDENT_OK;
}

int restart_device(ZOVEDevice& dev) {
    const uint8_t b = RESTART_BYTE;
    return run_to_completion(dev,
                             [&] { return dev.WriteMemory(RESTART_ADDRESS, RESTART_AREA, &b, 1); });
}
