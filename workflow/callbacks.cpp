#include "workflow/callbacks.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Long enough for every line the workflows make (a text identifier in UTF-8
// is the longest, under 400 bytes).
constexpr size_t LINE_MAX = 1024;

void pass_formatted(const std::function<void(const char*)>& sink, const char* format, va_list ap) {
    if (!sink) return;
    char line[LINE_MAX];
    vsnprintf(line, sizeof line, format, ap);
    sink(line);
}

}  // namespace

void Callbacks::logf(const char* format, ...) const {
    va_list ap;
    va_start(ap, format);
    pass_formatted(on_log, format, ap);
    va_end(ap);
}

void Callbacks::alertf(const char* format, ...) const {
    va_list ap;
    va_start(ap, format);
    pass_formatted(on_alert, format, ap);
    va_end(ap);
}
