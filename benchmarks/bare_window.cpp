// The reference program of the whole-process figures: a bare toolkit window
// with one label and nothing behind it, optionally woken by a repeating
// timer at the status monitor's pace. Its resident memory and CPU share are
// what the toolkit alone costs.
//   bare_window [TIMER_PERIOD_S]
#include <cstdlib>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>

namespace {

double g_period = 0;

void tick(void*) { Fl::repeat_timeout(g_period, tick); }

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_period = atof(argv[1]);
    Fl_Window w(320, 120, "bare window");
    Fl_Box label(10, 10, 300, 100, "bare window");
    w.end();
    w.show();
    if (g_period > 0) Fl::add_timeout(g_period, tick);
    return Fl::run();
}
