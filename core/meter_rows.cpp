/*
 * Lays out the meter rows of the side and nozzle tab and turns what the user left in them into the
 * two per-meter blocks of a write. layout_meter_rows gives the rows for the clamped counts, and
 * meter_row_label and the phase helpers fill and read each row's widgets. plan_meter_write then
 * lays the rows' inputs over the records as last read, and types_block_bytes turns the types it
 * chose into bytes. Every loop bound passes through bounded_sides or bounded_nozzles first.
 */
#include "core/meter_rows.h"

#include <cstdio>

#include "core/catalog.h"

int bounded_sides(int side_count) {
    if (side_count < 0) return 0;
    return side_count > SIDES_MAX ? SIDES_MAX : side_count;
}

int bounded_nozzles(int noz_count) {
    if (noz_count < 0) return 0;
    return noz_count > NOZZLES_MAX ? NOZZLES_MAX : noz_count;
}

int block_meter_count(int noz_count) { return 2 * bounded_nozzles(noz_count); }

// Rows go side by side: with 2 sides and 2 nozzles they are A1 (meter 0), A2 (meter 2), B1 (meter
// 1), B2 (meter 3). The clamps allow at most 2 x 5 = 10 rows, which the array holds.
int layout_meter_rows(int side_count, int noz_count, MeterRow rows[METER_ROWS_MAX]) {
    const int sides = bounded_sides(side_count);
    const int nozzles = bounded_nozzles(noz_count);
    int r = 0;
    for (int s = 0; s < sides; ++s)
        for (int n = 0; n < nozzles; ++n)
            rows[r++] = MeterRow{uint8_t(s), uint8_t(n), uint8_t(meter_index(n, s))};
    return r;
}

const char* side_letter(int side) { return side == 0 ? tr("A") : tr("B"); }

void meter_row_label(MeterLabel which, const MeterRow& row, char* out, size_t n) {
    const char* format = which == LABEL_METER_TYPE    ? tr_format("Meter %d%s type")
                         : which == LABEL_METER_PHASE ? tr_format("Meter %d%s phase")
                                                      : tr_format("Calibration %d%s count");
    snprintf(out, n, format, row.nozzle + 1, side_letter(row.side));
}

int phase_entry_of(uint8_t code) { return code < PHASE_COUNT ? code : -1; }

// Entry 1 gives code 1. No entry with a read code of 7 gives 7 back. No entry with a read code of
// 1 gives PHASE_NONE.
uint8_t phase_code_of(int entry, uint8_t read_code) {
    if (entry >= 0 && entry < PHASE_COUNT) return uint8_t(entry);
    return read_code >= PHASE_COUNT ? read_code : PHASE_NONE;
}

void plan_meter_write(const MeterRecord records[METER_RECORD_COUNT],
                      const bool read_ok[METER_RECORD_COUNT], const MeterRow rows[],
                      const MeterRowInput inputs[], int row_count, int noz_count,
                      MeterWritePlan* plan) {
    plan->meters = block_meter_count(noz_count);
    plan->phases_changed = false;
    plan->types_changed = false;
    plan->type_change_count = 0;
    plan->unread_meter = -1;
    for (int i = 0; i < METER_RECORD_COUNT; ++i) {
        plan->phases[i] = records[i].phase;
        plan->types[i] = records[i].meter_type;
    }
    // Only meters inside the blocks count: a failed read of meter 9 is ignored with 3 nozzles (6
    // meters).
    for (int i = 0; i < plan->meters; ++i) {
        if (!read_ok[i]) {
            plan->unread_meter = i;
            break;
        }
    }
    if (row_count > METER_ROWS_MAX) row_count = METER_ROWS_MAX;
    for (int r = 0; r < row_count; ++r) {
        const int i = rows[r].meter;
        if (i >= plan->meters) continue;  // a row the blocks do not cover
        const MeterRecord& rec = records[i];
        plan->types[i] = meter_type_stored(parse_leading_int(inputs[r].type_text));
        plan->phases[i] = phase_code_of(inputs[r].phase_entry, rec.phase);
        if (plan->types[i] != rec.meter_type) {
            plan->types_changed = true;
            plan->type_changes[plan->type_change_count++] = rows[r];
        }
        if (plan->phases[i] != rec.phase) plan->phases_changed = true;
    }
}

int types_block_bytes(const MeterWritePlan& plan, uint8_t out[2 * METER_RECORD_COUNT]) {
    for (int i = 0; i < plan.meters; ++i) {
        out[2 * i] = uint8_t(plan.types[i] & 0xFF);
        out[2 * i + 1] = uint8_t(plan.types[i] >> 8);
    }
    return 2 * plan.meters;
}
