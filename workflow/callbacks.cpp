#include "workflow/callbacks.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Long enough for every line the workflows make (a text identifier in UTF-8
// is the longest, under 400 bytes).
constexpr size_t LINE_MAX = 1024;

}  // namespace

void Callbacks::logf(const char* format, ...) const {
    if (!on_log) return;
    char line[LINE_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    on_log(line);
}

void Callbacks::alertf(const char* format, ...) const {
    if (!on_alert) return;
    char text[LINE_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    on_alert(text);
}
