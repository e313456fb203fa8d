// The "Factory settings" button and the factory window's apply: the
// controller is cleared and gets the meter phases and types, the main
// settings block of the chosen pump type and layout and, for the CNG
// dispenser, its extra settings block; then it restarts and is identified
// again. The window is ui/factory_set.h, the records core/factory_presets.h.
#include <cstdio>

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/factory_presets.h"
#include "core/records.h"
#include "ui/dialogs.h"
#include "ui/factory_set.h"
#include "ui/main_form.h"
#include "ui/string_table.h"

namespace {

void focus_on(Fl_Widget* w) {
    if (w && !w->take_focus()) Fl::focus(w);
}

// Column n of a table as an unsigned decimal number, kept to its byte.
uint8_t cell_byte(Fl_StringTable* t, int col) {
    return uint8_t(uint64_t(parse_leading_int(t->get_cell(col, 0))) & 0xFF);
}

// Writes count bytes of data (0: the whole block) to block b; only RES_OK
// counts as done.
int write_bytes(const SettingsBlock& b, const void* data, int count) {
    return write_block(zove_device, b, data, count);
}

// Reads the window into a choice. Returns 0 after an alert when the window
// holds something that must not be written.
int read_choice(xFactorySet* f, FactoryChoice* c) {
    c->pump_type = f->pump_type_list->value() < 0 ? PUMP_ZIVU : f->pump_type_list->value();
    c->side_entry = f->side_count_list->value();
    c->nozzle_entry = f->nozzle_count_list->value();
    if (c->nozzle_entry < 0) {
        dlg_alert(tr("Choose the nozzle count"));
        focus_on(f->nozzle_count_list);
        return 0;
    }
    // The controller moves to these addresses at its restart: one the tool
    // cannot reach afterwards is refused, as the main settings refuse it.
    const int64_t a = parse_leading_int(f->side_a_address_field->value());
    const int64_t b = parse_leading_int(f->side_b_address_field->value());
    const SideAddressVerdict verdict = check_side_addresses(a, b);
    if (verdict == SIDE_ADDRS_SAME) {
        dlg_alert(tr("Side addresses must not be the same"));
        focus_on(f->side_b_address_field);
        return 0;
    }
    if (verdict != SIDE_ADDRS_OK) {
        focus_on(verdict == SIDE_ADDR_A_OUT ? f->side_a_address_field : f->side_b_address_field);
        dlg_alert(tr("Side addresses must be 1..0x20"));
        return 0;
    }
    c->side_a_addr = uint8_t(a);
    c->side_b_addr = uint8_t(b);
    // A cell being edited still holds its text in the editor. Both tables
    // are read for every nozzle, whatever the side count.
    f->side_a_table->commit();
    f->side_b_table->commit();
    for (int n = 0; n <= c->nozzle_entry && n < NOZZLES_MAX; ++n) {
        c->zivu_a[n] = cell_byte(f->side_a_table, n);
        c->zivu_b[n] = cell_byte(f->side_b_table, n);
    }
    return 1;
}

}  // namespace

void xMainForm::open_factory_dialog() {
    xFactorySet* f = factory_window;
    if (!f) return;
    f->side_a_address_field->value("1");
    f->side_b_address_field->value("2");
    f->nozzle_count_list->value(0);
    f->side_a_table->cols(1);
    f->side_b_table->cols(1);
    f->side_a_table->set_cell(0, 0, "1");
    f->side_b_table->set_cell(0, 0, "2");
    f->side_count_list->value(1);
    f->side_b_group->activate();
    f->show_preset_text();
    f->show();
}

void xMainForm::apply_factory_settings() {
    xFactorySet* f = factory_window;
    if (!f) return;
    FactoryChoice c;
    if (!read_choice(f, &c)) return;
    const MainSettings record = factory_main_settings(c);
    uint8_t phases[2 * NOZZLES_MAX];
    uint8_t types[4 * NOZZLES_MAX];
    const int meters = factory_meter_blocks(c.pump_type, c.nozzle_entry + 1, phases, types);

    if (ensure_admin_access(0) != 1) return;

    int r = write_bytes(BLOCK_CONTROLLER_CLEAR, &CONTROLLER_CLEAR_BYTE, 1);
    if (r != RES_OK) {
        char text[200];
        snprintf(text, sizeof text, tr_format("Controller clear result=%d"), r);
        dlg_alert(text);
        return;
    }
    if (write_bytes(BLOCK_PHASES, phases, meters) != RES_OK) {
        dlg_alert(tr("Write meter phase error\n(all fillings must be finished)"));
        return;
    }
    if (write_bytes(BLOCK_TYPES, types, 2 * meters) != RES_OK) {
        dlg_alert(tr("Write meter types error"));
        return;
    }
    for (int i = 0; i < meters; ++i) meter_records[i].meter_type = factory_meter_type(c.pump_type);
    if (write_bytes(BLOCK_MAIN, &record, 0) != RES_OK) {
        dlg_alert(tr("Main settings write error"));
        return;
    }
    const uint8_t old_side_a = main_read.side_a_addr;
    main_read = record;
    // The extra block goes before the restart: the controller then still
    // answers at the address and with the login of this apply, and takes the
    // whole factory state with the one restart.
    if (factory_has_extra(c.pump_type)) {
        extra_settings = factory_extra_settings();
        if (write_bytes(BLOCK_EXTRA, &extra_settings, 0) != RES_OK) {
            dlg_alert(tr("Extra settings write error"));
            return;
        }
        show_extra();
    }
    restart_controller();
    dlg_alert(tr("All ok"));
    // After the restart the controller answers at its new side A address.
    if (record.side_a_addr != old_side_a) set_pump_address(record.side_a_addr);
    get_identifier();
}
