// Filling control on the "Load" tab: the pump commands (load volume or
// amount, fulltank, finish, suspend, continue, prices) and the Load-tab
// activation. The button operations are xMainForm members declared in
// ui/main_form.h and defined in ops/filling.cpp.
#pragma once
#include <cstdint>

// Sends one pump command (code, or the price command 'P') with its value in
// hundredths to the watched side; quiet non-zero shows no message box.
void send_pump_command(uint8_t code, uint32_t value, int quiet);
