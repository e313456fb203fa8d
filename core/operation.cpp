/*
 * Counts nested operations: the start hook runs only on the step from 0 to 1, and the done hook
 * only on the step from 1 to 0.
 */
#include "core/operation.h"

namespace {
int g_running = 0;
void (*g_start_hook)() = nullptr;
void (*g_done_hook)() = nullptr;
}  // namespace

int operation_running() { return g_running; }
void operation_begin() {
    if (g_running++ == 0 && g_start_hook) g_start_hook();
}
void operation_end() {
    if (--g_running == 0 && g_done_hook) g_done_hook();
}
void reset_operations() { g_running = 0; }
void set_operation_start_hook(void (*hook)()) { g_start_hook = hook; }
void set_operations_done_hook(void (*hook)()) { g_done_hook = hook; }
