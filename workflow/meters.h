// The "Side and nozzle settings" tab's transfers: the meter records of every
// meter the blocks cover and the two side records, and the meter phases and
// types written back.
//
// A meter write sends whole blocks built from the records of the last read
// with the rows' values on top (core/meter_rows.h). A meter whose read failed
// would send its stale value -- or another controller's -- back into the
// controller, so the session remembers which meters its last read got and
// from which address, and the write is refused unless every meter of the
// blocks was read from the controller being written. The phases and types
// blocks cannot be read back as such; the meter records show what the
// controller took, so they are read after each block and compared.
#pragma once
#include <cstdint>
#include <string>

#include "core/meter_rows.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

// "Read settings" of "Side and nozzle settings" (and the tab change).
void read_sides(Session& s, const Callbacks& cb);

// "Write settings": rows and what the user left in them (as laid out by
// layout_meter_rows for main_read's counts).
void write_meters(Session& s, const Callbacks& cb, const MeterRowInput inputs[], int row_count);

// After a phases or types block of meters meters: reads their records and
// compares the phase (phases non-null) or the type (types non-null). RES_OK
// when every meter shows what was written, RES_NOT_KEPT with *missing
// listing the rows' labels that do not, or the failure of a read.
int verify_meter_blocks(Session& s, int meters, const uint8_t* phases, const uint16_t* types,
                        std::string* missing);

}  // namespace workflow
