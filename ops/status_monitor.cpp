// The pump status monitor. Nothing is watched yet: both entry points do
// nothing, so the tab behaves as before the monitor exists.
#include "ops/status_monitor.h"

void status_step() {}

void pause_status_monitor() {}
