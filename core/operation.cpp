#include "core/operation.h"

namespace {
int g_running = 0;
void (*g_done_hook)() = nullptr;
}  // namespace

int operation_running() { return g_running; }
void operation_begin() { ++g_running; }
void operation_end() {
    if (--g_running == 0 && g_done_hook) g_done_hook();
}
void set_operations_done_hook(void (*hook)()) { g_done_hook = hook; }
void reset_operations() { g_running = 0; }
