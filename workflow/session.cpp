/*
 * Counts running operations; only the outermost scope drains the status monitor's exchange in
 * progress.
 */
#include "workflow/session.h"

#include "workflow/monitor.h"

OperationScope::OperationScope(Session& s) : s_(s) {
    if (s_.operations_running++ == 0) workflow::drain_status_monitor(s_);
}
