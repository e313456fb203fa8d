// Firmware download through a device's boot mode: "Firmware update" (the
// current pump), "Extended firmware update" (a device at a typed address on
// the same line) and "Leave bootloader".
//
// The download asks for the processor information (0xF4), checks the image
// against it before the device is touched, enters boot mode (0xFA, twice),
// raises the line rate for the download when it can (0xF5 and its body, only
// on a serial port and only to a rate both ends take), sends the image as
// 276-byte blocks (0xF3) read 272 bytes at a time from the file, each
// acknowledged by one byte, and always ends the same way once boot mode was
// entered: leave boot mode (0xF1) and put the line back to its configured
// settings. Everything runs on the GUI thread inside the button's operation;
// the log pane shows the progress, repainted by explicit event passes.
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

