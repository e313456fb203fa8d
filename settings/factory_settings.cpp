// The "Factory settings" button and the factory window's apply operation.
// The window itself is ui/factory_set.h. Not wired up yet: both do nothing.
#include "ui/main_form.h"

void xMainForm::open_factory_dialog() {}
void xMainForm::apply_factory_settings() {}
