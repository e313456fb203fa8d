// The settings image buttons: "Read image to file.." (save_image) and
// "Write image from file.." (load_image). The file format itself is
// core/settings_image.h. Not wired up yet: both do nothing.
#include "ui/main_form.h"

void xMainForm::save_image() {}
void xMainForm::load_image() {}
