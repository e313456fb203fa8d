// Firmware update of the controller or of a peripheral device on the same
// line: boot mode on and off with short frames, then the image as numbered
// blocks. The frames themselves are core/boot_frames.h; the button
// operations are xMainForm members (start_firmware_update,
// start_extended_update, leave_bootloader) defined in
// firmware/firmware_update.cpp.
#pragma once
#include <cstdint>

// Switches the device at address into boot mode (enter = 1) or back to
// normal (enter = 0). Returns 1 when the device accepted, 0 when it did not.
int boot_switch(uint8_t address, int enter);
// Downloads the image file at path to the device at the current pump
// address; reports through the log pane and alerts.
void update_firmware(const char* path);
