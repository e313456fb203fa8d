// Prints FLTK's list of its standard options, which is what vantorix_v3
// prints for an option it does not know: its manual page must cover it.
#include <FL/Fl.H>

#include <cstdio>

int main() {
    std::printf("%s\n", Fl::help);
    return 0;
}
