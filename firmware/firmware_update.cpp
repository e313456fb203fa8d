// Firmware update. Nothing is sent yet: every operation does nothing.
#include "firmware/firmware_update.h"

#include "ui/main_form.h"

int boot_switch(uint8_t, int) { return 0; }

void update_firmware(const char*) {}

void xMainForm::start_firmware_update() {}
void xMainForm::start_extended_update() {}
// The "Leave bootloader" callback logs "Error!" for a 0 result; until the
// boot-mode commands are sent, nothing is, so nothing may be reported
// either: 1 here means "no failure to report".
int xMainForm::leave_bootloader() { return 1; }
