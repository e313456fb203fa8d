// The "Side and nozzle settings" tab: reading the meter and side records,
// showing them, and writing meter types and phases back. Not wired up yet:
// every operation does nothing.
#include "ui/main_form.h"

void xMainForm::read_sides() {}
void xMainForm::show_sides() {}
void xMainForm::write_meters() {}
