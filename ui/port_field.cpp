/*
 * A text input with a list whose list is rebuilt from the source set by choices() whenever the
 * mouse presses the list button, before the base class opens it. rescan escapes every name so the
 * menu shows it literally, and find looks up an entry by its exact shown text.
 */
#include "ui/port_field.h"

#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Menu_Button.H>

namespace {

// Menu texts are parsed by Fl_Menu_::add ('/' submenus, '\' escapes, '&'
// shortcuts, a leading '_' divider); a port name is shown as it is.
void add_plain(Fl_Menu_* menu, const std::string& text) {
    std::string escaped;
    for (char c : text) {
        // For example, a name with an underscore gets a backslash before the underscore, so the
        // menu shows the underscore instead of drawing a divider.
        if (c == '/' || c == '\\' || c == '&' || c == '_') escaped += '\\';
        escaped += c;
    }
    menu->add(escaped.c_str());
}

}  // namespace

PortField::PortField(int x, int y, int w, int h) : Fl_Input_Choice(x, y, w, h) {
    menubutton()->clear_visible_focus();
}

void PortField::rescan() {
    if (!source_) return;
    menubutton()->clear();
    for (const std::string& name : source_()) add_plain(menubutton(), name);
}

int PortField::find(const char* name) const {
    if (!name) return -1;
    Fl_Menu_Button* m = const_cast<PortField*>(this)->menubutton();
    // size() counts the terminating item, hence the minus one.
    for (int i = 0; i < m->size() - 1; ++i) {
        const char* t = m->text(i);
        if (t && strcmp(t, name) == 0) return i;
    }
    return -1;
}

int PortField::handle(int event) {
    if (event == FL_PUSH && Fl::event_inside(menubutton())) rescan();
    return Fl_Input_Choice::handle(event);
}
