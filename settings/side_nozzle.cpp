// The "Side and nozzle settings" tab: the two side records and the meter
// records of the controller, the meter rows laid out under their side's
// group, and the meter phases and types written back.
//
// A meter write sends whole blocks built from the records of the last read
// with the rows' values on top (core/meter_rows.h). A meter whose read failed
// would send its stale value -- or another controller's -- back into the
// controller, so the tab remembers which meters its last read got and from
// which address, and refuses to write unless every meter of the blocks was
// read from the controller being written.
#include "settings/side_nozzle.h"

#include <cstdarg>
#include <cstdio>

#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Output.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/meter_rows.h"
#include "core/records.h"
#include "ops/passwords.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"

namespace {

// What the last read_sides got: meter i read successfully, and the address
// of the controller it came from (-1: no read yet).
bool meter_read_ok[METER_RECORD_COUNT];
int meters_read_from = -1;

// Rows sit 10 pixels below the top of their side's group, 24 apart; the
// phase caption is centred on its list.
constexpr int ROW_TOP = 10;
constexpr int ROW_STEP = 24;
constexpr int CAPTION_DY = 8;

void set_textf(Fl_Input_* w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void set_textf(Fl_Input_* w, const char* fmt, ...) {
    if (!w) return;
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    w->value(buf);
}

void show_widget(Fl_Widget* w, bool on) {
    if (!w) return;
    if (on)
        w->show();
    else
        w->hide();
}

void move_to(Fl_Widget* w, int y) {
    if (w) w->position(w->x(), y);
}

void relabel(Fl_Widget* w, MeterLabel which, const MeterRow& row) {
    if (!w) return;
    char text[64];
    meter_row_label(which, row, text, sizeof text);
    w->copy_label(text);
}

void alert_for_meter(const char* format, int meter) {
    char text[256];
    snprintf(text, sizeof text, format, meter / 2 + 1, side_letter(meter % 2));
    dlg_alert(text);
}

}  // namespace

void reset_side_nozzle_state() {
    for (bool& ok : meter_read_ok) ok = false;
    meters_read_from = -1;
}

void xMainForm::read_sides() {
    const int meters = block_meter_count(main_read.noz_count);
    for (bool& ok : meter_read_ok) ok = false;
    for (int i = 0; i < meters; ++i) {
        // A failed check leaves unverified bytes behind: only a good read
        // replaces the record.
        MeterRecord fresh;
        meter_read_ok[i] = read_block(zove_device, meter_block(i), &fresh) == RES_OK;
        if (meter_read_ok[i]) meter_records[i] = fresh;
    }
    meters_read_from = zove_device.address;
    int results[SIDE_RECORD_COUNT];
    read_side_records(zove_device, results);
    show_sides();
}

void xMainForm::show_sides() {
    for (int s = 0; s < SIDE_COUNT && s < SIDE_RECORD_COUNT; ++s) {
        const SideRecord r = side_records[s];
        set_textf(active_nozzle_fields[s], "%u", unsigned(r.active_nozzle));
        set_textf(calibration_count_fields[s], "%u", unsigned(r.cal_count));
        set_textf(calibration_date_fields[s], "%02u.%02u.%02u", unsigned(r.cal_date[0]),
                  unsigned(r.cal_date[1]), unsigned(r.cal_date[2]));
        set_textf(delivery_count_fields[s], "%lu", (unsigned long)r.delivery_count);
        set_textf(wrong_clear_count_fields[s], "%u", unsigned(r.wrong_clear_count));
    }

    MeterRow rows[METER_ROWS_MAX];
    const int count = layout_meter_rows(main_read.side_count, main_read.noz_count, rows);
    for (int r = 0; r < METER_COUNT; ++r) {
        const bool on = r < count;
        show_widget(meter_type_fields[r], on);
        show_widget(meter_phase_lists[r], on);
        show_widget(meter_phase_captions[r], on);
        show_widget(calibration_count_outputs[r], on);
        show_widget(coefficient_outputs[r], on);
    }
    for (int r = 0; r < count && r < METER_COUNT; ++r) {
        const MeterRow& row = rows[r];
        const MeterRecord m = meter_records[row.meter];
        const int y = (side_groups[row.side] ? side_groups[row.side]->y() : 0) + ROW_TOP +
                      ROW_STEP * row.nozzle;
        move_to(meter_type_fields[r], y);
        move_to(meter_phase_lists[r], y);
        move_to(calibration_count_outputs[r], y);
        move_to(coefficient_outputs[r], y);
        move_to(meter_phase_captions[r], y + CAPTION_DY);
        relabel(meter_type_fields[r], LABEL_METER_TYPE, row);
        relabel(meter_phase_captions[r], LABEL_METER_PHASE, row);
        relabel(calibration_count_outputs[r], LABEL_CALIBRATION_COUNT, row);

        set_textf(meter_type_fields[r], "%u", meter_type_shown(m));
        if (Fl_Choice* list = meter_phase_lists[r]) {
            const int entry = phase_entry_of(m.phase);
            if (entry >= 0 && entry < list->size() - 1)
                list->value(entry);
            else
                list->value(static_cast<const Fl_Menu_Item*>(nullptr));
        }
        set_textf(calibration_count_outputs[r], "%u", unsigned(m.cal_count));
        set_textf(coefficient_outputs[r], "%f", meter_coefficient(m));
    }
    if (side_nozzle_tab) side_nozzle_tab->redraw();
}

void xMainForm::write_meters() {
    MeterRow rows[METER_ROWS_MAX];
    const int count = layout_meter_rows(main_read.side_count, main_read.noz_count, rows);
    MeterRowInput inputs[METER_ROWS_MAX];
    for (int r = 0; r < count; ++r) {
        inputs[r].type_text = meter_type_fields[r] ? meter_type_fields[r]->value() : nullptr;
        inputs[r].phase_entry = meter_phase_lists[r] ? meter_phase_lists[r]->value() : -1;
    }
    bool read_ok[METER_RECORD_COUNT];
    for (int i = 0; i < METER_RECORD_COUNT; ++i)
        read_ok[i] = meter_read_ok[i] && meters_read_from == zove_device.address;

    MeterWritePlan plan;
    plan_meter_write(meter_records, read_ok, rows, inputs, count, main_read.noz_count, &plan);
    if (!plan.phases_changed && !plan.types_changed) {
        dlg_alert(tr("No values changed"));
        return;
    }
    if (plan.unread_meter >= 0) {
        alert_for_meter(tr_format("Meter %d%s was not read from this controller - read the settings again"),
                        plan.unread_meter);
        return;
    }

    // A new type wipes the meter's calibration; the controller's totals of
    // that meter must be zero, as they are now, not as they were last shown.
    for (int k = 0; k < plan.type_change_count; ++k) {
        const int i = plan.type_changes[k].meter;
        NozzleTotals totals;
        if (read_block(zove_device, totals_block(i), &totals) != RES_OK) {
            alert_for_meter(tr_format("Cannot read the totals of meter %d%s - meter type not changed"), i);
            return;
        }
        nozzle_totals[i] = totals;
        if (totals.volume_litres != 0) {
            alert_for_meter(tr_format("Cannot change meter type %d%s - run 'factory settings'/'controller clear'"), i);
            return;
        }
        alert_for_meter(tr_format("Meter %d%s type changed - factory calibration will be set"), i);
    }

    if (ensure_admin_access(0) != 1) return;

    if (plan.phases_changed) {
        if (write_block(zove_device, BLOCK_PHASES, plan.phases, plan.meters) == RES_OK) {
            for (int i = 0; i < plan.meters; ++i) meter_records[i].phase = plan.phases[i];
            dlg_alert(tr("Write meter phase ok"));
        } else if (query_last_error() == LAST_ERR_CONFIG_KEY) {
            dlg_alert(tr("Turn the configuration key on"));
        } else {
            dlg_alert(tr("Write meter phase error\n(all fillings must be finished)"));
        }
    }
    if (plan.types_changed) {
        uint8_t bytes[2 * METER_RECORD_COUNT];
        const int n = types_block_bytes(plan, bytes);
        if (write_block(zove_device, BLOCK_TYPES, bytes, n) == RES_OK) {
            for (int i = 0; i < plan.meters; ++i) meter_records[i].meter_type = plan.types[i];
            dlg_alert(tr("Write meter types ok"));
        } else if (query_last_error() == LAST_ERR_CONFIG_KEY) {
            dlg_alert(tr("Turn the configuration key on"));
        } else {
            dlg_alert(tr("Write meter types error"));
        }
    }
    read_sides();
}
