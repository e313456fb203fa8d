// Firmware download through a device's boot mode: "Firmware update" (the
// current pump), "Extended firmware update" (a device at a typed address on
// the same line) and "Leave bootloader".
//
// The download itself is core/firmware_download.h; here it runs on the GUI
// thread inside the button's operation, its lines go to the log pane and its
// verdicts to alerts, and the progress number counts up in place in the log
// pane, repainted by explicit event passes.
#pragma once
#include <cstdint>

// Switches the device at address into boot mode (enter != 0, 0xFA) or back
// to its normal firmware (0xF1): up to seven attempts of 500 ms each.
// 1 when the device answered 0x00, 0 otherwise.
int boot_switch(uint8_t address, int enter);

// The download of one image file (UTF-8 name) to the current pump address.
// Reports through the log pane and alerts only.
void update_firmware(const char* path);

// The button operations are xMainForm members: start_firmware_update(),
// start_extended_update() and leave_bootloader().

