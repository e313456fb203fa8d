// The meter rows of the "Side and nozzle settings" tab and the two blocks a
// meter write sends, without any window.
//
// Row r shows one meter: side A's nozzles first, then side B's, each side in
// nozzle order; meter index = 2 x nozzle + side. The side and nozzle counts
// come from the controller's main block and may be anything from 0 to 255,
// while the tool holds exactly ten meter records, ten rows of widgets and a
// totals table of ten: every count is clamped to what those tables hold (2
// sides, 5 nozzles) before it bounds a loop or a block length.
//
// A meter write starts from the records as last read and puts the rows'
// values over them, so meters without a row (side B of a one-sided pump) go
// back unchanged. It covers meters 0 .. 2 x nozzles - 1 in both blocks: one
// phase byte per meter, one 16-bit little-endian type per meter.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/records.h"

constexpr int SIDES_MAX = SIDE_RECORD_COUNT;       // 2
constexpr int METER_ROWS_MAX = METER_RECORD_COUNT; // 10
constexpr uint8_t PHASE_NONE = 255;                // no phase chosen

// The counts the tables can hold: sides 0..2, nozzles 0..5.
int bounded_sides(int side_count);
int bounded_nozzles(int noz_count);
// Meters both per-meter blocks cover: 2 x bounded nozzles (0..10).
int block_meter_count(int noz_count);

struct MeterRow {
    uint8_t side;    // 0 = A, 1 = B
    uint8_t nozzle;  // 0-based
    uint8_t meter;   // 2 x nozzle + side
};

// Fills rows in screen order and returns their number (0..10).
int layout_meter_rows(int side_count, int noz_count, MeterRow rows[METER_ROWS_MAX]);

// Translated "A" or "B".
const char* side_letter(int side);

enum MeterLabel { LABEL_METER_TYPE, LABEL_METER_PHASE, LABEL_CALIBRATION_COUNT };
// "Meter %d%s type", "Meter %d%s phase" or "Calibration %d%s count" (translated)
// with the row's nozzle number and side letter.
void meter_row_label(MeterLabel which, const MeterRow& row, char* out, size_t n);

// Entry of the phase list that shows a read phase code; -1 (no entry) for a
// code above 2, so no entry of another meter or of the last read lingers.
int phase_entry_of(uint8_t code);
// Code to write for the list entry chosen: the entry itself for 0..2. With
// no entry chosen, a code above 2 that was read stays as it was (it showed no
// entry, so nobody changed it); otherwise PHASE_NONE.
uint8_t phase_code_of(int entry, uint8_t read_code);

// What the user left in one row.
struct MeterRowInput {
    const char* type_text;  // the meter type field, as typed (nullptr = empty)
    int phase_entry;        // the phase list's chosen entry, -1 for none
};

struct MeterWritePlan {
    int meters;                          // meters in both blocks: 2 x bounded nozzles
    uint8_t phases[METER_RECORD_COUNT];  // the phases block
    uint16_t types[METER_RECORD_COUNT];  // the types block (as stored: twice the shown value)
    bool phases_changed;
    bool types_changed;
    int type_change_count;               // rows whose type changed, in screen order
    MeterRow type_changes[METER_ROWS_MAX];
    int unread_meter;                    // first meter of the blocks not read in the last read, -1 none
};

// Builds the blocks from the records and the rows (rows and inputs as laid out
// by layout_meter_rows for the same counts). read_ok[i] tells whether meter i
// was read successfully in the last read.
void plan_meter_write(const MeterRecord records[METER_RECORD_COUNT],
                      const bool read_ok[METER_RECORD_COUNT], const MeterRow rows[],
                      const MeterRowInput inputs[], int row_count, int noz_count,
                      MeterWritePlan* plan);

// The types block as bytes (little-endian u16 per meter); returns its length.
int types_block_bytes(const MeterWritePlan& plan, uint8_t out[2 * METER_RECORD_COUNT]);
