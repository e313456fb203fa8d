// Identification of the controller at an address, without any window: the
// identify command, the check of the device type, the text identifier and
// what it tells about the boot loader.
//
// The window's identify_controller (ops/identify.cpp) and the command-line
// program's scan both go through identify_device, so the supported types,
// the boot-loader test and the code page conversion exist once.
#pragma once
#include <cstdint>

#include "core/codepage.h"
#include "protocol/zove_device.h"

// Device types the tool works with (second byte of the identify reply).
constexpr uint8_t DEVICE_TYPE_PULSE = 0x23;  // '#'
constexpr uint8_t DEVICE_TYPE_MASS = 0x24;   // '$', has mass meters

inline bool device_type_supported(uint8_t type) {
    return type == DEVICE_TYPE_PULSE || type == DEVICE_TYPE_MASS;
}

// A text identifier that contains this (letter case as written) comes from
// the boot loader.
constexpr const char* BOOT_LOADER_MARK = "boot load";

enum IdentifyOutcome {
    IDENT_OK = 1,
    IDENT_NO_CONNECTION = 0,    // no reply, time-out, bad check value
    IDENT_UNSUPPORTED = -1,     // answered with another device type
    IDENT_NO_TEXT = -2,         // identified, but the text identifier did not come
};

struct IdentifyInfo {
    DeviceIdent ident = {0, 0, 0};  // valid unless IDENT_NO_CONNECTION
    int result = RES_PENDING;       // of the last request made
    int boot_mode = 0;              // valid with IDENT_OK and read_text
    char text[TEXT_ID_SIZE] = {};   // code page 866, as received
    char text_utf8[TEXT_ID_UTF8_SIZE] = {};
};

// Runs Identify at address (ADDR_ANY: whoever answers) on dev and, when
// read_text is set and the type is supported, the text identifier.
// dev.address ends as the answering controller's address.
IdentifyOutcome identify_device(ZOVEDevice& dev, uint8_t address, int read_text,
                                IdentifyInfo* info);

// The restart command: the single byte 0x55 ('U') written to 0x88FFFF of
// area 0. The controller takes its settings anew as it starts. Returns the
// result of the write.
constexpr uint32_t RESTART_ADDRESS = 0x88FFFF;
constexpr uint8_t RESTART_AREA = 0;
constexpr uint8_t RESTART_BYTE = 0x55;
int restart_device(ZOVEDevice& dev);
