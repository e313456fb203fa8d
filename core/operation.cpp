#include "core/operation.h"

namespace {
int g_running = 0;
}  // namespace

int operation_running() { return g_running; }
void operation_begin() { ++g_running; }
void operation_end() { --g_running; }
void reset_operations() { g_running = 0; }
