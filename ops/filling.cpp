// Filling control. The commands are not sent yet: every operation does
// nothing, so the buttons keep their present behaviour.
#include "ops/filling.h"

#include "ui/main_form.h"

void send_pump_command(uint8_t, uint32_t, int) {}

void xMainForm::load_tab_activate() {}
void xMainForm::load_volume() {}
void xMainForm::load_amount() {}
void xMainForm::fulltank() {}
void xMainForm::finish_filling() {}
void xMainForm::suspend_filling() {}
void xMainForm::continue_filling() {}
void xMainForm::set_price() {}
void xMainForm::test_prices() {}
