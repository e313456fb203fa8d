/*
 * Reads the meter records and the two side records into the session, and writes changed meter
 * phases and types back. read_sides keeps, per meter, whether its read succeeded and from which
 * address. write_meters relies on that to refuse a write built on records it did not get from this
 * controller. It then checks totals before any type change, takes the backup and passes the admin
 * gate, and writes each block. Each block is checked through verify_meter_blocks, and everything
 * is re-read at the end so the tab shows what the controller holds.
 */
#include "workflow/meters.h"

#include <cstdio>

#include "core/catalog.h"
#include "core/passwords.h"
#include "workflow/backup.h"
#include "workflow/blocks.h"
#include "workflow/passwords.h"

namespace workflow {

namespace {

// Turns a meter index into its 1-based number and side letter: meter 3 gives number 2 and
// side_letter(1).
void alert_for_meter(const Callbacks& cb, const char* format, int meter) {
    cb.alertf(format, meter / 2 + 1, side_letter(meter % 2));
}

// Reports a phases or types write that was answered but not kept.
void alert_meters_not_kept(const Callbacks& cb, int result, const std::string& missing) {
    // RES_NOT_KEPT means the read-back worked but differed, with missing listing the rows; any
    // other result means a read-back itself failed.
    if (result == RES_NOT_KEPT)
        cb.alert((std::string(tr("The controller did not keep these settings:")) + "\n" + missing).c_str());
    else
        cb.alert(tr("The settings were written, but could not be read back"));
}

}  // namespace

void read_sides(Session& s, const Callbacks& cb) {
    // The meter count follows the nozzle count of the last main block read; every flag is cleared
    // first, so a meter beyond that count also stays unread.
    const int meters = block_meter_count(s.main_read.noz_count);
    for (bool& ok : s.meter_read_ok) ok = false;
    for (int i = 0; i < meters; ++i) {
        // A failed check leaves unverified bytes behind: only a good read
        // replaces the record.
        MeterRecord fresh;
        s.meter_read_ok[i] = read_block(s.pump(), meter_block(i), &fresh) == RES_OK;
        if (s.meter_read_ok[i]) s.meter_records[i] = fresh;
    }
    // The address stamp ties the ok flags to this controller; write_meters compares it with the
    // current pump address.
    s.meters_read_from = s.pump_address();
    int results[SIDE_RECORD_COUNT];
    read_side_records(s, results);
    cb.changed(CHANGE_SIDES);
}

int verify_meter_blocks(Session& s, int meters, const uint8_t* phases, const uint16_t* types,
                        std::string* missing) {
    missing->clear();
    for (int i = 0; i < meters && i < METER_RECORD_COUNT; ++i) {
        MeterRecord back;
        const int r = read_block(s.pump(), meter_block(i), &back);
        // A failed read ends the check with its own result; missing may already hold labels of
        // earlier meters.
        if (r != RES_OK) return r;
        // The header has exactly one of phases and types non-null; the phase is compared whenever
        // phases is given.
        const bool kept = phases ? back.phase == phases[i] : back.meter_type == types[i];
        if (kept) continue;
        // Side, position and meter come from the index: meter 5 gives side 1, position 2.
        const MeterRow row{uint8_t(i % 2), uint8_t(i / 2), uint8_t(i)};
        char label[64];
        meter_row_label(phases ? LABEL_METER_PHASE : LABEL_METER_TYPE, row, label, sizeof label);
        if (!missing->empty()) *missing += "\n";
        *missing += label;
    }
    return missing->empty() ? RES_OK : RES_NOT_KEPT;
}

void write_meters(Session& s, const Callbacks& cb, const MeterRowInput inputs[], int row_count) {
    MeterRow rows[METER_ROWS_MAX];
    const int count = layout_meter_rows(s.main_read.side_count, s.main_read.noz_count, rows);
    // Rows beyond what the current counts lay out are dropped.
    if (row_count > count) row_count = count;
    bool read_ok[METER_RECORD_COUNT];
    // A meter counts as read only when its last read succeeded at the address now selected, so
    // records of another controller never go into the blocks.
    for (int i = 0; i < METER_RECORD_COUNT; ++i)
        read_ok[i] = s.meter_read_ok[i] && s.meters_read_from == s.pump_address();

    MeterWritePlan plan;
    plan_meter_write(s.meter_records, read_ok, rows, inputs, row_count, s.main_read.noz_count, &plan);
    if (!plan.phases_changed && !plan.types_changed) {
        cb.alert(tr("No values changed"));
        return;
    }
    // This comes after the no-change check, so "No values changed" is shown even when a meter is
    // unread.
    if (plan.unread_meter >= 0) {
        alert_for_meter(cb, tr_format("Meter %d%s was not read from this controller - read the settings again"),
                        plan.unread_meter);
        return;
    }

    // A new type wipes the meter's calibration; the controller's totals of
    // that meter must be zero, as they are now, not as they were last shown.
    for (int k = 0; k < plan.type_change_count; ++k) {
        const int i = plan.type_changes[k].meter;
        NozzleTotals totals;
        // The fresh totals are also stored in the session; a failed read or non-zero volume stops
        // the whole write before anything is sent.
        if (read_block(s.pump(), totals_block(i), &totals) != RES_OK) {
            alert_for_meter(cb, tr_format("Cannot read the totals of meter %d%s - meter type not changed"), i);
            return;
        }
        s.nozzle_totals[i] = totals;
        if (totals.volume_litres != 0) {
            alert_for_meter(cb, tr_format("Cannot change meter type %d%s - run 'factory settings'/'controller clear'"), i);
            return;
        }
        alert_for_meter(cb, tr_format("Meter %d%s type changed - factory calibration will be set"), i);
    }

    // The backup and the gate come only after every check passes; false selects the admin prompt
    // rather than the old-password prompt.
    if (!backup_before_write(s, cb)) return;
    if (!ensure_admin_access(s, cb, false)) return;

    std::string missing;
    if (plan.phases_changed) {
        // The phase and type writes are independent: a failed phase write does not stop the type
        // write.
        if (write_block(s.pump(), BLOCK_PHASES, plan.phases, plan.meters) != RES_OK) {
            cb.alert(query_last_error(s) == LAST_ERR_CONFIG_KEY
                         ? tr("Turn the configuration key on")
                         : tr("Write meter phase error\n(all fillings must be finished)"));
        } else {
            const int v = verify_meter_blocks(s, plan.meters, plan.phases, nullptr, &missing);
            if (v == RES_OK) {
                // Records are updated only after the read-back agrees, so a later write builds on
                // what the controller holds.
                for (int i = 0; i < plan.meters; ++i) s.meter_records[i].phase = plan.phases[i];
                cb.alert(tr("Write meter phase ok"));
            } else {
                alert_meters_not_kept(cb, v, missing);
            }
        }
    }
    if (plan.types_changed) {
        uint8_t bytes[2 * METER_RECORD_COUNT];
        const int n = types_block_bytes(plan, bytes);
        if (write_block(s.pump(), BLOCK_TYPES, bytes, n) != RES_OK) {
            cb.alert(query_last_error(s) == LAST_ERR_CONFIG_KEY ? tr("Turn the configuration key on")
                                                                : tr("Write meter types error"));
        } else {
            const int v = verify_meter_blocks(s, plan.meters, nullptr, plan.types, &missing);
            if (v == RES_OK) {
                for (int i = 0; i < plan.meters; ++i) s.meter_records[i].meter_type = plan.types[i];
                cb.alert(tr("Write meter types ok"));
            } else {
                alert_meters_not_kept(cb, v, missing);
            }
        }
    }
    // The re-read runs whatever the writes did, refreshing records, flags and the address stamp.
    read_sides(s, cb);
}

}  // namespace workflow
