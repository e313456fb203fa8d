// The program's entry point, the start-up in its order: the catalog first
// (ru/ below the working directory, else the installed catalog of the
// user's language: core/catalog_choice.h), so every text of the windows is
// looked up in it; the main window on the
// one session of the run, initialised (prompt, port, identification, first
// settings read) with the hidden factory-settings window beside it
// (build_main_window); the icon; the window shown; the event loop.
#include <FL/Fl.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>

#include "core/catalog_choice.h"
#include "ui/main_form.h"
#include "vx_version.h"
#include "workflow/session.h"

namespace {

#include "ui/vantorix_v3.xpm"  // NOLINT: the icon image, compiled in

}  // namespace

int main(int argc, char** argv) {
    load_catalog_of_run();  // without a catalog the texts stay English
    Session session;  // lives until the event loop ends, as the windows do
    xMainForm* form = build_main_window(session);
    // The icon: one small image of our own, used for every window.
    Fl_Pixmap pixmap(vantorix_v3_xpm);
    Fl_RGB_Image icon(&pixmap, FL_GRAY);
    Fl_Window::default_icon(&icon);
    // The window class is the application's id, the name of its desktop
    // entry, so a dock ties the window to that entry and its icon. FLTK's
    // standard option -name still overrides it.
    form->xclass(VX_APP_ID);
    form->show(argc, argv);
    return Fl::run();
}
