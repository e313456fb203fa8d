// Service commands: diagnostics, totals, display test modes, the imitator,
// clearing the controller or a side's wrong-clear counter, and the two
// meter operations on the peripheral line. None is carried out yet: every
// operation does nothing, so the buttons keep their present behaviour.
#include "ui/main_form.h"

void xMainForm::read_diagnostics() {}
void xMainForm::show_totals() {}
void xMainForm::set_display_mode(int) {}
void xMainForm::toggle_imitator() {}
void xMainForm::controller_clear() {}
void xMainForm::clear_side(int) {}
void xMainForm::sip_diag() {}
void xMainForm::sip_set_address() {}
