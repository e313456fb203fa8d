// The "Side and nozzle settings" tab (xMainForm operations in
// settings/side_nozzle.cpp): read_sides reads the meter records of every
// meter the blocks cover and the two side records, show_sides lays the meter
// rows out under their side's group and fills the tab, write_meters writes the
// meter phases and types back.
#pragma once
#include "core/records.h"

// Forgets what the last read_sides got (a fresh process: nothing read).
void reset_side_nozzle_state();
