// The factory settings window. Its widgets are not built yet; the window is
// an empty frame and its operations do nothing.
#include "ui/factory_set.h"

xFactorySet::xFactorySet(int w, int h, const char* title) : Fl_Double_Window(w, h, title) { end(); }

void xFactorySet::show_preset_text() {}

void xFactorySet::on_layout_choice(Fl_Widget*) {}
