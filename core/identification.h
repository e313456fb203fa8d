// What an identification tells, without any I/O: the device types the tool
// works with and the mark of the boot loader in the text identifier. The
// identification itself is workflow/identify.h.
#pragma once
#include <cstdint>

// Device types the tool works with (second byte of the identify reply).
constexpr uint8_t DEVICE_TYPE_PULSE = 0x23;  // '#'
constexpr uint8_t DEVICE_TYPE_MASS = 0x24;   // '$', has mass meters

inline bool device_type_supported(uint8_t type) {
    return type == DEVICE_TYPE_PULSE || type == DEVICE_TYPE_MASS;
}

// A text identifier that contains this (letter case as written) comes from
// the boot loader.
constexpr const char* BOOT_LOADER_MARK = "boot load";

// The restart command: the byte 0x55 ('U') written to 0x88FFFF of area 0.
constexpr uint32_t RESTART_ADDRESS = 0x88FFFF;
constexpr uint8_t RESTART_AREA = 0;
constexpr uint8_t RESTART_BYTE = 0x55;
