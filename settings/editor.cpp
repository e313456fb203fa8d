// The settings editor: reading, showing, checking and writing the main and
// extra settings blocks through the "Main settings" and "Extra settings"
// tabs. Every transfer steps the one controller object to its end.
#include "settings/editor.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Check_Browser.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Round_Button.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/records.h"
#include "settings/form_fields.h"
#include "ops/passwords.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"
#include "ui/string_table.h"

namespace {

// Each used nozzle column of both AZT tables must hold an address in this range; parse_main
// refuses the whole form on the first cell outside it.
constexpr int AZT_ADDR_MIN = 1;
constexpr int AZT_ADDR_MAX = 210;
// show_main fills all five columns, leaving those past noz_count blank, and parse_main reads only
// the first min(noz_count, 5) of them.
constexpr int AZT_COLUMNS = 5;
// show_main turns on the immediate start radio only for 255 and the 20 ml radio only for 0; any
// other slow_start value leaves both radios off.
constexpr uint8_t SLOW_START_IMMEDIATE = 255;
constexpr uint8_t SLOW_START_20ML = 0;
// Same scheme for hydro_hit: 255 turns on the no counting radio, 254 the 3 s radio, and any other
// value turns on neither.
constexpr uint8_t HYDRO_NO_COUNTING = 255;
constexpr uint8_t HYDRO_COUNT_3S = 254;
// parse_extra keeps only the low six ticked option bits; the mass meter type is ORed in above them
// at MASS_TYPE_SHIFT.
constexpr int MASS_FLAG_BITS = 0x3F;
// The satellite channel text is copied into a buffer of this size plus one, so a longer text is
// cut to 999 characters before it is parsed.
constexpr size_t SAT_TEXT_MAX = 999;

// --- small widget helpers (every widget may be missing in a partial build) --

void set_textf(Fl_Input_* w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 128-byte buffer, so vsnprintf cuts longer output short; a missing widget is
// ignored after nothing is formatted.
void set_textf(Fl_Input_* w, const char* fmt, ...) {
    if (!w) return;
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    w->value(buf);
}

void set_text(Fl_Input_* w, const char* text) {
    if (w) w->value(text);
}

// A missing widget or a null value reads as an empty string, so the parsers always get a valid C
// string.
const char* text_of(const Fl_Input_* w) {
    return w && w->value() ? w->value() : "";
}

// A missing list counts as zero entries, so choice_select refuses every index for it.
int choice_entries(const Fl_Choice* c) {
    // size() counts the terminating item.
    return c ? c->size() - 1 : 0;
}

// Selects entry i when it exists; returns whether it did.
bool choice_select(Fl_Choice* c, int i) {
    // An index of -1 or one past the last entry returns false and leaves the current selection as
    // it was.
    if (!c || i < 0 || i >= choice_entries(c)) return false;
    c->value(i);
    return true;
}

void choice_clear(Fl_Choice* c) {
    // With no menu item selected, choice_index later reports -1, which parse_main turns into a
    // count of 0 or DISPLAY_TYPE_NONE.
    if (c) c->value(static_cast<const Fl_Menu_Item*>(nullptr));
}

// Selects entry i, or leaves no entry chosen when there is no entry i.
void choice_select_or_clear(Fl_Choice* c, int i) {
    if (!choice_select(c, i)) choice_clear(c);
}

// A missing list gives -1, the same value as a list with no choice made.
int choice_index(const Fl_Choice* c) { return c ? c->value() : -1; }

void set_radio(Fl_Button* b, bool on) {
    if (b) b->value(on ? 1 : 0);
}

bool radio_on(const Fl_Button* b) { return b && b->value(); }

// Check browser items are numbered from 1, so item k shows bit k-1: bits 0b101 tick items 1 and 3.
// Only min(nitems, max_items) items are touched.
void show_bits(Fl_Check_Browser* list, unsigned bits, int max_items) {
    if (!list) return;
    const int n = list->nitems() < max_items ? list->nitems() : max_items;
    for (int k = 1; k <= n; ++k) list->checked(k, (bits >> (k - 1)) & 1u);
}

// The inverse of show_bits: ticked item k sets bit k-1, and bits past the last item looked at stay
// 0.
unsigned ticked_bits(const Fl_Check_Browser* list, int max_items) {
    if (!list) return 0;
    unsigned bits = 0;
    const int n = list->nitems() < max_items ? list->nitems() : max_items;
    for (int k = 1; k <= n; ++k)
        if (list->checked(k)) bits |= 1u << (k - 1);
    return bits;
}

void focus_on(Fl_Widget* w) {
    // When the widget refuses focus, Fl::focus is used to give it focus anyway.
    if (w && !w->take_focus()) Fl::focus(w);
}

// Unsigned decimal reading of an address text; a text that does not start
// with a number reads as 0 and so is out of range.
int64_t address_value(const char* text) { return parse_leading_int(text); }

// Reads row 0 of column col; a missing table gives 0, which fails the AZT range check.
int64_t cell_value(Fl_StringTable* t, int col) {
    return t ? address_value(t->get_cell(col, 0)) : 0;
}

void set_cell_text(Fl_StringTable* t, int col, const char* text) {
    if (t) t->set_cell(col, 0, text);
}

// A row of a field table: the widget and the record field it shows.
#define FIELD_ROW(widget, Record, field, format, factor)                                  \
    FormField {                                                                          \
        widget, uint16_t(offsetof(Record, field)), uint8_t(sizeof(Record::field)), format, \
            uint8_t(factor)                                                              \
    }

// The text fields of "Main settings" that show one field of the record each.
constexpr int MAIN_FIELD_ROWS = 20;
// The table is rebuilt on each call because it holds the form's current widget pointers;
// show_fields and parse_fields both walk it, so one list drives both directions.
void main_fields(const xMainForm& f, FormField (&rows)[MAIN_FIELD_ROWS]) {
    const FormField table[MAIN_FIELD_ROWS] = {
        FIELD_ROW(f.side_a_address_field, MainSettings, side_a_addr, FIELD_DECIMAL, 1),
        FIELD_ROW(f.side_b_address_field, MainSettings, side_b_addr, FIELD_DECIMAL, 1),
        FIELD_ROW(f.nozzle_fat_field, MainSettings, nozzle_fat, FIELD_DECIMAL, 10),
        FIELD_ROW(f.slow_start_field, MainSettings, slow_start, FIELD_DECIMAL, 100),
        FIELD_ROW(f.slow_finish_field, MainSettings, slow_load, FIELD_DECIMAL, 100),
        FIELD_ROW(f.phase_timeout_field, MainSettings, met_timeout, FIELD_DECIMAL, 1),
        FIELD_ROW(f.overfill_buffer_field, MainSettings, hydro_hit, FIELD_DECIMAL, 10),
        FIELD_ROW(f.fulltank_timeout_field, MainSettings, pb_timeout, FIELD_DECIMAL, 1),
        FIELD_ROW(f.forecourt_timeout_field, MainSettings, pc_timeout, FIELD_DECIMAL, 1),
        FIELD_ROW(f.min_volume_set_field, MainSettings, min_vol, FIELD_DECIMAL, 100),
        FIELD_ROW(f.min_performance_field, MainSettings, min_speed, FIELD_DECIMAL, 1),
        FIELD_ROW(f.min_perf_timeout_field, MainSettings, min_sp_time, FIELD_DECIMAL, 1),
        FIELD_ROW(f.valve_open_delay_field, MainSettings, valve_delay, FIELD_DECIMAL, 1),
        FIELD_ROW(f.force_start_delay_field, MainSettings, st_wait_force, FIELD_DECIMAL, 1),
        FIELD_ROW(f.valve_pwm_length_field, MainSettings, shim_duration, FIELD_DECIMAL, 1),
        FIELD_ROW(f.bmu_admin_password_field, MainSettings, bmu_p_adm, FIELD_DECIMAL, 1),
        FIELD_ROW(f.user_password_fields[0], MainSettings, bmu_p_user[0], FIELD_DECIMAL, 1),
        FIELD_ROW(f.user_password_fields[1], MainSettings, bmu_p_user[1], FIELD_DECIMAL, 1),
        FIELD_ROW(f.user_password_fields[2], MainSettings, bmu_p_user[2], FIELD_DECIMAL, 1),
        FIELD_ROW(f.user_password_fields[3], MainSettings, bmu_p_user[3], FIELD_DECIMAL, 1),
    };
    // Both arrays have MAIN_FIELD_ROWS entries, so the copy fills rows exactly.
    memcpy(rows, table, sizeof table);
}

// The text fields of "Extra settings" that show one field of the record each.
constexpr int EXTRA_FIELD_ROWS = 24;
// Unlike the main table, these rows mix formats (tenths, density, hex, quad, heater), and the
// format tag tells show_fields and parse_fields how to convert each record field.
void extra_fields(const xMainForm& f, FormField (&rows)[EXTRA_FIELD_ROWS]) {
    const FormField table[EXTRA_FIELD_ROWS] = {
        FIELD_ROW(f.density_multiplier_field, ExtraSettings, dens_mult, FIELD_DECIMAL, 1),
        FIELD_ROW(f.mass_multiplier_field, ExtraSettings, mass_mult, FIELD_DECIMAL, 1),
        FIELD_ROW(f.tc_multiplier_field, ExtraSettings, temp_mult, FIELD_DECIMAL, 1),
        FIELD_ROW(f.volume_multiplier_field, ExtraSettings, vol_mult, FIELD_DECIMAL, 1),
        FIELD_ROW(f.fail_flow_rate_field, ExtraSettings, fail_flow, FIELD_DECIMAL, 1),
        FIELD_ROW(f.meter_max_pressure_field, ExtraSettings, pressure_max, FIELD_DECIMAL, 1),
        FIELD_ROW(f.line_min_flow_fields[0], ExtraSettings, line_min_flow[0], FIELD_DECIMAL, 1),
        FIELD_ROW(f.line_min_flow_fields[1], ExtraSettings, line_min_flow[1], FIELD_DECIMAL, 1),
        FIELD_ROW(f.line_min_flow_fields[2], ExtraSettings, line_min_flow[2], FIELD_DECIMAL, 1),
        FIELD_ROW(f.modbus_port_field, ExtraSettings, w_port, FIELD_DECIMAL, 1),
        FIELD_ROW(f.fail_pressure_field, ExtraSettings, fail_pressure, FIELD_TENTHS, 1),
        FIELD_ROW(f.final_pressure_field, ExtraSettings, finish_pressure, FIELD_TENTHS, 1),
        FIELD_ROW(f.pressure_fall_speed_field, ExtraSettings, fall_pressure, FIELD_TENTHS, 1),
        FIELD_ROW(f.line_min_flow_timeout_fields[0], ExtraSettings, line_min_tmt[0], FIELD_TENTHS, 1),
        FIELD_ROW(f.line_min_flow_timeout_fields[1], ExtraSettings, line_min_tmt[1], FIELD_TENTHS, 1),
        FIELD_ROW(f.line_min_flow_timeout_fields[2], ExtraSettings, line_min_tmt[2], FIELD_TENTHS, 1),
        FIELD_ROW(f.manual_density_field, ExtraSettings, density_manual, FIELD_DENSITY, 1),
        FIELD_ROW(f.pressure_offset_4ma_field, ExtraSettings, pressure_offset, FIELD_HEX, 1),
        FIELD_ROW(f.pressure_offset_20ma_field, ExtraSettings, pressure_top, FIELD_HEX, 1),
        FIELD_ROW(f.tcp_ip_field, ExtraSettings, w_ip, FIELD_QUAD, 1),
        FIELD_ROW(f.tcp_subnet_field, ExtraSettings, w_mask, FIELD_QUAD, 1),
        FIELD_ROW(f.tcp_gateway_field, ExtraSettings, w_gw, FIELD_QUAD, 1),
        FIELD_ROW(f.heater_on_field, ExtraSettings, heater_on, FIELD_HEATER, 1),
        FIELD_ROW(f.heater_off_field, ExtraSettings, heater_off, FIELD_HEATER, 1),
    };
    memcpy(rows, table, sizeof table);
}
#undef FIELD_ROW

}  // namespace

// --- main settings ----------------------------------------------------------

int xMainForm::read_settings() {
    ZOVEDevice& dev = zove_device;

    ServiceCounts counts;
    // The service counts are only logged; when the read fails nothing is shown and reading goes
    // on.
    if (read_block(dev, BLOCK_SERVICE_COUNTS, &counts) == RES_OK) {
        char line[200];
        snprintf(line, sizeof line, tr_format("Factory clear count: %u"),
                 unsigned(counts.factory_clear_count));
        log_line(line);
        snprintf(line, sizeof line, tr_format("Reprogram count: %u"), unsigned(counts.reprogram_count));
        log_line(line);
    }

    uint8_t mode = 0;
    // On success the imitator button shows MODE_IMITATOR_BIT and is enabled; on failure mode_byte
    // becomes 0 and the button is cleared and disabled, so no stale mode is shown.
    if (read_block(dev, BLOCK_MODE_BYTE, &mode) == RES_OK) {
        mode_byte = mode;
        if (imitator_button) {
            imitator_button->value((mode & MODE_IMITATOR_BIT) ? 1 : 0);
            imitator_button->activate();
        }
    } else {
        mode_byte = 0;
        if (imitator_button) {
            imitator_button->value(0);
            imitator_button->deactivate();
        }
    }

    uint8_t pw[2];
    // When this read fails, password_flags and password_lock keep their earlier values, and
    // show_password_state still shows them.
    if (read_block(dev, BLOCK_PASSWORD_STATE, pw) == RES_OK) {
        password_flags = pw[0];
        password_lock = pw[1];
    }
    show_password_state();

    // Read into a scratch record: a reply that fails its check has already
    // been copied out by ReadMemory, and must not become main_read.
    MainSettings fresh;
    // A failed main read returns 0 and leaves main_read and the tab state as they were; read_main
    // instead disables the tabs.
    if (read_block(dev, BLOCK_MAIN, &fresh) != RES_OK) return 0;
    main_read = fresh;
    enable_settings_tabs(1);
    return show_main();
}

// Unlike read_settings, a failed read here disables the settings tabs.
void xMainForm::read_main() {
    MainSettings fresh;
    if (read_block(zove_device, BLOCK_MAIN, &fresh) == RES_OK) {
        main_read = fresh;
        enable_settings_tabs(1);
        show_main();
    } else {
        enable_settings_tabs(0);
    }
}

int xMainForm::show_main() {
    const MainSettings& m = main_read;
    // When the baud item index has no entry, choice_select leaves the list's previous selection in
    // place rather than clearing it.
    choice_select(primary_baud_list, baud_item_of(m.baud_main));
    choice_select(peripheral_baud_list, baud_item_of(m.baud_periph));

    FormField rows[MAIN_FIELD_ROWS];
    main_fields(*this, rows);
    show_fields(rows, MAIN_FIELD_ROWS, &m);

    // Addresses are stored interleaved, side A at 2n and side B at 2n+1: with noz_count 2, columns
    // 0 and 1 get entries 0 and 2 for side A and entries 1 and 3 for side B.
    for (int n = 0; n < AZT_COLUMNS; ++n) {
        char a[16] = "", b[16] = "";
        if (n < m.noz_count) {
            snprintf(a, sizeof a, "%d", int(m.zivu_addr[2 * n]));
            snprintf(b, sizeof b, "%d", int(m.zivu_addr[2 * n + 1]));
        }
        set_cell_text(side_a_azt_table, n, a);
        set_cell_text(side_b_azt_table, n, b);
    }
    if (side_a_azt_table) side_a_azt_table->redraw();
    if (side_b_azt_table) side_b_azt_table->redraw();

    // Counts of 0 (no choice made) and codes without an entry (255: no
    // display type chosen) leave the list without a choice, so that saving
    // writes the same "none" code back.
    choice_select_or_clear(nozzle_count_list, int(m.noz_count) - 1);
    choice_select_or_clear(side_count_list, int(m.side_count) - 1);
    choice_select_or_clear(display_a_list, m.tbl_type[0]);
    choice_select_or_clear(display_b_list, m.tbl_type[1]);

    // Both radios stay off when slow_start is neither code.
    set_radio(immediate_start_radio, m.slow_start == SLOW_START_IMMEDIATE);
    set_radio(start_20ml_radio, m.slow_start == SLOW_START_20ML);
    set_radio(no_counting_radio, m.hydro_hit == HYDRO_NO_COUNTING);
    set_radio(count_3s_radio, m.hydro_hit == HYDRO_COUNT_3S);

    char sat[256];
    // The channel bits are rendered as text into a 256-byte buffer.
    sat_channel_to_text(m.sat_channel, sat, sizeof sat);
    set_text(satellite_channel_field, sat);

    // Each option list shows only as many bits as it has items, up to its count.
    show_bits(first_option_list, m.trk_modes, TRK_MODES_COUNT);
    show_bits(second_option_list, m.trk_modes2, TRK_MODES2_COUNT);

    // Exactly one price point button ends up on, so the form reads back the
    // position it shows.
    const unsigned price = m.tbl_dot_flags & DOT_PRICE_MASK;
    set_radio(price_dot_xxxx_radio, price == DOT_PRICE_XXXX);
    set_radio(price_dot_xxx_y_radio, price == DOT_PRICE_XXX_Y);
    // Any price code other than the two above, unknown ones included, shows as xx.yy, so one
    // button is always on.
    set_radio(price_dot_xx_yy_radio, price != DOT_PRICE_XXXX && price != DOT_PRICE_XXX_Y);
    if (volume_dot_check) volume_dot_check->value((m.tbl_dot_flags & DOT_VOLUME) ? 1 : 0);
    // The shift bits are moved down to a plain number for the field.
    set_textf(shift_price_left_field, "%u",
              unsigned((m.tbl_dot_flags & DOT_SHIFT_MASK) >> DOT_SHIFT_POS));
    if (main_settings_tab) main_settings_tab->redraw();
    return 1;
}

int xMainForm::parse_main() {
    MainSettings& e = main_edit;
    // Zeroing every byte, padding included, lets write_main compare whole records with memcmp;
    // fields the form does not set stay 0.
    memset(&e, 0, sizeof e);
    e.marker = MAIN_MARKER;

    e.baud_main = baud_code_of(choice_index(primary_baud_list));
    e.baud_periph = baud_code_of(choice_index(peripheral_baud_list));

    const int64_t a = address_value(text_of(side_a_address_field));
    const int64_t b = address_value(text_of(side_b_address_field));
    // Equal addresses move the focus to side B; an out-of-range address moves it to the side the
    // verdict names.
    const SideAddressVerdict verdict = check_side_addresses(a, b);
    if (verdict == SIDE_ADDRS_SAME) {
        dlg_alert(tr("Side addresses must not be the same"));
        focus_on(side_b_address_field);
        return 0;
    }
    if (verdict != SIDE_ADDRS_OK) {
        focus_on(verdict == SIDE_ADDR_A_OUT ? side_a_address_field : side_b_address_field);
        dlg_alert(tr("Side addresses must be 1..0x20"));
        return 0;
    }

    // The count is the entry index plus one: the third entry gives 3, and no choice gives 0.
    e.noz_count = uint8_t(choice_index(nozzle_count_list) + 1);
    e.side_count = uint8_t(choice_index(side_count_list) + 1);

    // A cell being edited still holds its text in the editor.
    if (side_a_azt_table) side_a_azt_table->commit();
    if (side_b_azt_table) side_b_azt_table->commit();
    // With noz_count 0 no cell is checked or stored.
    const int nozzles = e.noz_count < AZT_COLUMNS ? e.noz_count : AZT_COLUMNS;
    for (int n = 0; n < nozzles; ++n) {
        const int64_t za = cell_value(side_a_azt_table, n);
        const int64_t zb = cell_value(side_b_azt_table, n);
        // Both sides are checked for each nozzle, whatever the side count.
        if (za < AZT_ADDR_MIN || za > AZT_ADDR_MAX || zb < AZT_ADDR_MIN || zb > AZT_ADDR_MAX) {
            dlg_alert(tr("AZT addresses must be 1..210"));
            focus_on(side_a_azt_table);
            return 0;
        }
        e.zivu_addr[2 * n] = uint8_t(za);
        e.zivu_addr[2 * n + 1] = uint8_t(zb);
    }
    // The stored order interleaves the sides (A1, B1, A2, ...); the first
    // side_count x noz_count entries are the ones in use.
    int used = e.side_count * e.noz_count;
    // Every pair among the used entries is compared: with side_count 2 and noz_count 2, A1, B1, A2
    // and B2 are checked against each other.
    if (used > int(sizeof e.zivu_addr)) used = int(sizeof e.zivu_addr);
    for (int i = 0; i < used; ++i)
        for (int j = i + 1; j < used; ++j)
            if (e.zivu_addr[i] == e.zivu_addr[j]) {
                dlg_alert(tr("AZT addresses overlap"));
                return 0;
            }

    const int da = choice_index(display_a_list);
    const int db = choice_index(display_b_list);
    // No display choice stores DISPLAY_TYPE_NONE, the code show_main leaves unchosen, so it
    // survives a read and write round trip.
    e.tbl_type[0] = da < 0 ? DISPLAY_TYPE_NONE : uint8_t(da);
    e.tbl_type[1] = db < 0 ? DISPLAY_TYPE_NONE : uint8_t(db);

    // Every plain text field, the side addresses checked above among them.
    FormField rows[MAIN_FIELD_ROWS];
    main_fields(*this, rows);
    // parse_fields writes the side addresses again, along with the other text fields.
    parse_fields(rows, MAIN_FIELD_ROWS, &e);

    char sat[SAT_TEXT_MAX + 1];
    snprintf(sat, sizeof sat, "%s", text_of(satellite_channel_field));
    uint16_t channels = 0;
    // A failed conversion refuses the form and leaves main_edit half built.
    if (!sat_channel_from_text(sat, &channels)) {
        dlg_alert(tr("Satellite channels overlap"));
        return 0;
    }
    e.sat_channel = channels;

    // The shift is masked to three bits, so a text of 9 stores 9 & 7 = 1.
    uint16_t dots =
        uint16_t((parse_leading_int(text_of(shift_price_left_field)) & 7) << DOT_SHIFT_POS);
    e.trk_modes = uint16_t(ticked_bits(first_option_list, TRK_MODES_COUNT));
    e.trk_modes2 = uint16_t(ticked_bits(second_option_list, TRK_MODES2_COUNT));
    // When neither of these radios is on, no price bits are added.
    if (radio_on(price_dot_xxxx_radio))
        dots |= DOT_PRICE_XXXX;
    else if (radio_on(price_dot_xxx_y_radio))
        dots |= DOT_PRICE_XXX_Y;
    if (volume_dot_check && volume_dot_check->value()) dots |= DOT_VOLUME;
    e.tbl_dot_flags = dots;
    return 1;
}

void xMainForm::write_main() {
    if (!parse_main()) return;
    // An unchanged form gives an alert before the password gate, so no login is asked for and
    // nothing is written.
    if (memcmp(&main_edit, &main_read, sizeof main_edit) == 0) {
        dlg_alert(tr("Settings did not change"));
        return;
    }
    // Any result other than 1 from the password gate drops the write without a message here.
    if (ensure_admin_access(0) != 1) return;
    store_main_edit();
}

void xMainForm::store_main_edit() {
    const int r = write_block(zove_device, BLOCK_MAIN, &main_edit);
    if (r == RES_OK) {
        dlg_alert(tr("Write ok"));
        // The controller is restarted after every successful main write; main_read takes the edit
        // only when side A keeps its address.
        restart_controller();
        if (main_edit.side_a_addr == main_read.side_a_addr) {
            main_read = main_edit;
            return;
        }
        // The controller now answers at its new side A address: follow it.
        const uint8_t moved_to = main_edit.side_a_addr;
        // The tool's pump address follows the new side A address before it identifies and reads
        // again at that address.
        set_pump_address(moved_to);
        identify_and_read(moved_to);
        return;
    }
    // The controller's last error code separates a configuration key that is off from any other
    // write failure.
    const int code = query_last_error();
    dlg_alert(code == LAST_ERR_CONFIG_KEY ? tr("Turn the configuration key on") : tr("Write error"));
}

// --- extra settings ---------------------------------------------------------

void xMainForm::read_extra() {
    // Only verified blocks replace the copies; otherwise the tab shows what
    // the copies held.
    ExtraSettings fresh;
    // A failed read keeps the previous extra_settings, and show_extra still shows them.
    if (read_block(zove_device, BLOCK_EXTRA, &fresh) == RES_OK) extra_settings = fresh;
    PressureReadings p;
    if (read_block(zove_device, BLOCK_PRESSURE, &p) == RES_OK) {
        // Each raw reading is shifted right four bits: 0x1230 becomes 0x123.
        pressure_readings[0] = uint16_t(p.raw[0] >> 4);
        pressure_readings[1] = uint16_t(p.raw[1] >> 4);
    }
    show_extra();
}

void xMainForm::show_extra() {
    const ExtraSettings& x = extra_settings;
    // The option list shows the low MASS_FLAG_COUNT bits of mass_flags.
    show_bits(extra_option_list, x.mass_flags, MASS_FLAG_COUNT);
    // The meter type is the part of mass_flags above MASS_TYPE_SHIFT.
    const int type = x.mass_flags >> MASS_TYPE_SHIFT;
    if (type == MASS_TYPE_NONE)
        choice_clear(mass_meter_list);  // "no type chosen" reads back as such
    else
        choice_select(mass_meter_list, type);

    FormField rows[EXTRA_FIELD_ROWS];
    extra_fields(*this, rows);
    show_fields(rows, EXTRA_FIELD_ROWS, &x);
    char buf[64];
    // Shows the two pressure readings kept by read_extra.
    pressure_to_text(pressure_readings, buf, sizeof buf);
    set_text(pressure_debug_field, buf);
    if (extra_settings_tab) extra_settings_tab->redraw();
}

int xMainForm::parse_extra() {
    ExtraSettings x = extra_settings;  // fields the form does not carry stay

    const int type = choice_index(mass_meter_list);
    // No meter choice stores MASS_TYPE_NONE, which show_extra shows again as no choice.
    x.mass_flags = uint16_t((ticked_bits(extra_option_list, MASS_FLAG_COUNT) & MASS_FLAG_BITS) |
                            (type < 0 ? (MASS_TYPE_NONE << MASS_TYPE_SHIFT)
                                      : (unsigned(type) << MASS_TYPE_SHIFT)));

    FormField rows[EXTRA_FIELD_ROWS];
    extra_fields(*this, rows);
    parse_fields(rows, EXTRA_FIELD_ROWS, &x);

    // Starting from the stored copy makes an untouched form compare equal, so nothing is written.
    if (memcmp(&x, &extra_settings, sizeof x) == 0) {
        dlg_alert(tr("No values changed"));
        return 0;
    }
    // The copy takes the edited record before any write; read_extra replaces it afterwards only
    // when the controller's block reads back verified.
    extra_settings = x;
    return 1;
}

void xMainForm::write_extra() {
    if (!parse_extra()) return;
    if (ensure_admin_access(0) != 1) return;
    const int r = write_block(zove_device, BLOCK_EXTRA, &extra_settings);
    dlg_alert(r == RES_OK ? tr("Write extra settings ok") : tr("Write extra settings error"));
    // The re-read shows what the controller holds after the write, whether it succeeded or not.
    read_extra();
}
