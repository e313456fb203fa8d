// The three settings tabs as forms over the session's records: what the
// "Main settings", "Extra settings" and "Side and nozzle settings" tabs
// show (show_*), how a form becomes a record with every check in its order
// (parse_*), and the adapters of their buttons, which hand the records to
// the workflows (workflow/settings.h, workflow/meters.h).
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Browser.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Round_Button.H>

#include "core/catalog.h"
#include "core/main_rules.h"
#include "core/meter_rows.h"
#include "core/records.h"
#include "ui/dialogs.h"
#include "ui/form_fields.h"
#include "ui/main_form.h"
#include "ui/string_table.h"
#include "workflow/meters.h"
#include "workflow/service.h"
#include "workflow/settings.h"

namespace {

// These are the columns in each side's address table. show_main writes all five and blanks those
// at or past noz_count; parse_main reads no more than five, whatever the count.
constexpr int AZT_COLUMNS = 5;
// These are the codes of slow_start and hydro_hit that the radio buttons stand for. A button is on
// only when its field holds exactly its code, so any other value turns both buttons of the pair
// off and shows only in the field's text box.
constexpr uint8_t SLOW_START_IMMEDIATE = 255;
constexpr uint8_t SLOW_START_20ML = 0;
constexpr uint8_t HYDRO_NO_COUNTING = 255;
constexpr uint8_t HYDRO_COUNT_3S = 254;
// parse_extra keeps only the low six ticked bits of the option list before it adds the meter type
// above MASS_TYPE_SHIFT.
constexpr int MASS_FLAG_BITS = 0x3F;
// This is the size limit of the satellite-channel text that parse_main hands to the parser.
constexpr size_t SAT_TEXT_MAX = 999;

// --- small widget helpers (every widget may be missing in a partial build) --

void set_textf(Fl_Input_* w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 128-byte buffer, so longer text is cut short; a missing widget is skipped.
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

// A missing widget, or one with no value, reads as the empty string, so callers can parse the
// result without a null check.
const char* text_of(const Fl_Input_* w) {
    return w && w->value() ? w->value() : "";
}

int choice_entries(const Fl_Choice* c) {
    // size() counts the terminating item.
    return c ? c->size() - 1 : 0;
}

// Selects entry i when it exists; returns whether it did.
bool choice_select(Fl_Choice* c, int i) {
    // Out-of-range indexes, -1 included, leave the current choice as it is and return false.
    if (!c || i < 0 || i >= choice_entries(c)) return false;
    c->value(i);
    return true;
}

void choice_clear(Fl_Choice* c) {
    // With no item chosen, Fl_Choice::value() reports -1, which parse_main turns into a count of 0
    // or into DISPLAY_TYPE_NONE.
    if (c) c->value(static_cast<const Fl_Menu_Item*>(nullptr));
}

// Selects entry i, or leaves no entry chosen when there is no entry i.
void choice_select_or_clear(Fl_Choice* c, int i) {
    if (!choice_select(c, i)) choice_clear(c);
}

int choice_index(const Fl_Choice* c) { return c ? c->value() : -1; }

void set_radio(Fl_Button* b, bool on) {
    if (b) b->value(on ? 1 : 0);
}

bool radio_on(const Fl_Button* b) { return b && b->value(); }

// Check items count from 1, so item k shows bit k-1. Bits 0b101 tick items 1 and 3 and untick item
// 2; items past max_items or past the list's length are left as they are.
void show_bits(Fl_Check_Browser* list, unsigned bits, int max_items) {
    if (!list) return;
    const int n = list->nitems() < max_items ? list->nitems() : max_items;
    for (int k = 1; k <= n; ++k) list->checked(k, (bits >> (k - 1)) & 1u);
}

// This is the inverse of show_bits: ticked item k sets bit k-1, and items past max_items never
// count, so the result fits in max_items bits.
unsigned ticked_bits(const Fl_Check_Browser* list, int max_items) {
    if (!list) return 0;
    unsigned bits = 0;
    const int n = list->nitems() < max_items ? list->nitems() : max_items;
    for (int k = 1; k <= n; ++k)
        if (list->checked(k)) bits |= 1u << (k - 1);
    return bits;
}

void focus_on(Fl_Widget* w) {
    // take_focus() fails on a widget that refuses keyboard focus; Fl::focus then sets the focus
    // anyway, so the user lands on the field at fault.
    if (w && !w->take_focus()) Fl::focus(w);
}

// Unsigned decimal reading of an address text; a text that does not start
// with a number reads as 0 and so is out of range.
int64_t address_value(const char* text) { return parse_leading_int(text); }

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
// Each row records the field's offset and byte size inside MainSettings, so show_fields and
// parse_fields can read and write the record generically. show_main and parse_main build this same
// table, so a row added here is both shown and parsed.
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
    memcpy(rows, table, sizeof table);
}

// The text fields of "Extra settings" that show one field of the record each.
constexpr int EXTRA_FIELD_ROWS = 24;
// The same scheme applies to ExtraSettings. The format column picks how each field is written as
// text, for example FIELD_QUAD for the three TCP fields and FIELD_HEX for the two pressure
// offsets.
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




// Rows sit 10 pixels below the top of their side's group, 24 apart; the
// phase caption is centred on its list.
constexpr int ROW_TOP = 10;
constexpr int ROW_STEP = 24;
constexpr int CAPTION_DY = 8;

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

// copy_label keeps its own copy of the text, so the stack buffer may go out of scope; labels
// longer than 63 characters are cut.
void relabel(Fl_Widget* w, MeterLabel which, const MeterRow& row) {
    if (!w) return;
    char text[64];
    meter_row_label(which, row, text, sizeof text);
    w->copy_label(text);
}

}  // namespace

// --- main settings ----------------------------------------------------------

int xMainForm::read_settings() { return workflow::read_settings(session, callbacks) == RES_OK ? 1 : 0; }

void xMainForm::read_main() { workflow::read_main(session, callbacks); }

// Fills the Main tab from session.main_read and always returns 1.
int xMainForm::show_main() {
    const MainSettings& m = session.main_read;
    // A baud code without an entry leaves the list's previous choice in place, since choice_select
    // does not clear it.
    choice_select(primary_baud_list, baud_item_of(m.baud_main));
    choice_select(peripheral_baud_list, baud_item_of(m.baud_periph));

    FormField rows[MAIN_FIELD_ROWS];
    main_fields(*this, rows);
    show_fields(rows, MAIN_FIELD_ROWS, &m);

    // The two sides' addresses are interleaved in zivu_addr. With noz_count 3, side A's columns
    // 0-2 show elements 0, 2 and 4, side B's show elements 1, 3 and 5, and columns 3 and 4 are
    // blanked.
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

    set_radio(immediate_start_radio, m.slow_start == SLOW_START_IMMEDIATE);
    set_radio(start_20ml_radio, m.slow_start == SLOW_START_20ML);
    set_radio(no_counting_radio, m.hydro_hit == HYDRO_NO_COUNTING);
    set_radio(count_3s_radio, m.hydro_hit == HYDRO_COUNT_3S);

    char sat[256];
    // The channel text is built in a 256-byte buffer; parse_main reads back at most SAT_TEXT_MAX
    // characters of it.
    sat_channel_to_text(m.sat_channel, sat, sizeof sat);
    set_text(satellite_channel_field, sat);

    show_bits(first_option_list, m.trk_modes, TRK_MODES_COUNT);
    show_bits(second_option_list, m.trk_modes2, TRK_MODES2_COUNT);

    // Exactly one price point button ends up on, so the form reads back the
    // position it shows.
    const unsigned price = m.tbl_dot_flags & DOT_PRICE_MASK;
    set_radio(price_dot_xxxx_radio, price == DOT_PRICE_XXXX);
    set_radio(price_dot_xxx_y_radio, price == DOT_PRICE_XXX_Y);
    // Any other price code, unknown ones included, turns on the xx.yy button; parse_main adds no
    // price bits for that button.
    set_radio(price_dot_xx_yy_radio, price != DOT_PRICE_XXXX && price != DOT_PRICE_XXX_Y);
    if (volume_dot_check) volume_dot_check->value((m.tbl_dot_flags & DOT_VOLUME) ? 1 : 0);
    // The shift count sits in the flag word at DOT_SHIFT_POS; parse_main writes back only its low
    // three bits.
    set_textf(shift_price_left_field, "%u",
              unsigned((m.tbl_dot_flags & DOT_SHIFT_MASK) >> DOT_SHIFT_POS));
    if (main_settings_tab) main_settings_tab->redraw();
    return 1;
}

// Builds session.main_edit from the form and runs the shared rules. Returns 1 when the record may
// be written, or 0 after an alert, with main_edit then only partly filled.
int xMainForm::parse_main() {
    MainSettings& e = session.main_edit;
    // Zeroing first means that any field the form does not set is 0, not a value left over from an
    // earlier edit.
    memset(&e, 0, sizeof e);
    e.marker = MAIN_MARKER;

    e.baud_main = baud_code_of(choice_index(primary_baud_list));
    e.baud_periph = baud_code_of(choice_index(peripheral_baud_list));

    // The form's values as wide as they were typed, for the rules every
    // writer of the main block shares (core/main_rules.h).
    MainRuleInput in;
    // The addresses are read as 64-bit values, so a typed 300 is judged as 300 before any
    // narrowing to the record's field.
    in.side_a = address_value(text_of(side_a_address_field));
    in.side_b = address_value(text_of(side_b_address_field));
    // The count is the list index plus one: index 2 means 3 nozzles, and no choice (-1) gives 0,
    // the count that show_main shows as no choice.
    e.noz_count = uint8_t(choice_index(nozzle_count_list) + 1);
    e.side_count = uint8_t(choice_index(side_count_list) + 1);
    in.noz_count = e.noz_count;
    in.side_count = e.side_count;
    // The counts held from the last read are passed along with the new ones.
    in.held_noz_count = session.main_read.noz_count;
    in.held_side_count = session.main_read.side_count;

    // A cell being edited still holds its text in the editor.
    if (side_a_azt_table) side_a_azt_table->commit();
    if (side_b_azt_table) side_b_azt_table->commit();
    const int nozzles = e.noz_count < AZT_COLUMNS ? e.noz_count : AZT_COLUMNS;
    for (int n = 0; n < nozzles; ++n) {
        in.azt[2 * n] = cell_value(side_a_azt_table, n);
        in.azt[2 * n + 1] = cell_value(side_b_azt_table, n);
        // The record keeps the low byte while in.azt keeps the full value for the rules. A typed
        // 300 is stored here as 44 but checked as 300, so an out-of-range address is rejected
        // before anything is written.
        e.zivu_addr[2 * n] = uint8_t(in.azt[2 * n]);
        e.zivu_addr[2 * n + 1] = uint8_t(in.azt[2 * n + 1]);
    }

    const int da = choice_index(display_a_list);
    const int db = choice_index(display_b_list);
    // No choice becomes DISPLAY_TYPE_NONE, which matches the cleared list that show_main shows.
    e.tbl_type[0] = da < 0 ? DISPLAY_TYPE_NONE : uint8_t(da);
    e.tbl_type[1] = db < 0 ? DISPLAY_TYPE_NONE : uint8_t(db);

    // Every plain text field, the side addresses among them.
    FormField rows[MAIN_FIELD_ROWS];
    main_fields(*this, rows);
    parse_fields(rows, MAIN_FIELD_ROWS, &e);

    char sat[SAT_TEXT_MAX + 1];
    // snprintf cuts the text to SAT_TEXT_MAX characters and always ends it with a terminator.
    snprintf(sat, sizeof sat, "%s", text_of(satellite_channel_field));
    uint16_t channels = SAT_NONE;
    // channels starts as SAT_NONE for the parser to fill. A false return reaches the rules as
    // overlapping channels, and the value is stored in main_edit either way.
    in.sat_text_overlaps = !sat_channel_from_text(sat, &channels);
    in.sat_channel = channels;
    e.sat_channel = channels;

    // Each failing rule shows its text and returns 0, moving the focus to the field concerned
    // where there is one. Rules without a case here get only the alert.
    const MainVerdict v = check_main_rules(in);
    switch (v.rule) {
        case MAIN_RULES_OK: break;
        case MAIN_SIDE_ADDRS_SAME:
            dlg_alert(main_rule_text(v.rule));
            focus_on(side_b_address_field);
            return 0;
        case MAIN_SIDE_A_OUT:
        case MAIN_SIDE_B_OUT:
            focus_on(v.rule == MAIN_SIDE_A_OUT ? side_a_address_field : side_b_address_field);
            dlg_alert(main_rule_text(v.rule));
            return 0;
        case MAIN_AZT_OUT:
            dlg_alert(main_rule_text(v.rule));
            focus_on(side_a_azt_table);
            return 0;
        default:
            dlg_alert(main_rule_text(v.rule));
            return 0;
    }

    // Only three bits of the shift survive: 9 gives 1, and -1 gives 7.
    uint16_t dots =
        uint16_t((parse_leading_int(text_of(shift_price_left_field)) & 7) << DOT_SHIFT_POS);
    e.trk_modes = uint16_t(ticked_bits(first_option_list, TRK_MODES_COUNT));
    e.trk_modes2 = uint16_t(ticked_bits(second_option_list, TRK_MODES2_COUNT));
    if (radio_on(price_dot_xxxx_radio))
        dots |= DOT_PRICE_XXXX;
    else if (radio_on(price_dot_xxx_y_radio))
        dots |= DOT_PRICE_XXX_Y;
    if (volume_dot_check && volume_dot_check->value()) dots |= DOT_VOLUME;
    e.tbl_dot_flags = dots;
    return 1;
}

void xMainForm::write_main() {
    // Nothing is sent unless parse_main accepts the form; when it does not, its alert is the only
    // result.
    if (!parse_main()) return;
    workflow::write_main(session, callbacks);
}

// --- extra settings ---------------------------------------------------------

void xMainForm::read_extra() { workflow::read_extra(session, callbacks); }

void xMainForm::show_extra() {
    const ExtraSettings& x = session.extra_settings;
    show_bits(extra_option_list, x.mass_flags, MASS_FLAG_COUNT);
    // The meter type is held in the bits from MASS_TYPE_SHIFT up. A type with no list entry leaves
    // the previous choice, as choice_select does not clear it.
    const int type = x.mass_flags >> MASS_TYPE_SHIFT;
    if (type == MASS_TYPE_NONE)
        choice_clear(mass_meter_list);  // "no type chosen" reads back as such
    else
        choice_select(mass_meter_list, type);

    FormField rows[EXTRA_FIELD_ROWS];
    extra_fields(*this, rows);
    show_fields(rows, EXTRA_FIELD_ROWS, &x);
    char buf[64];
    pressure_to_text(session.pressure_readings, buf, sizeof buf);
    set_text(pressure_debug_field, buf);
    if (extra_settings_tab) extra_settings_tab->redraw();
}

int xMainForm::parse_extra() {
    ExtraSettings x = session.extra_settings;  // fields the form does not carry stay

    const int type = choice_index(mass_meter_list);
    // No choice becomes MASS_TYPE_NONE, which show_extra shows as a cleared list, so an untouched
    // form gives back the same flags.
    x.mass_flags = uint16_t((ticked_bits(extra_option_list, MASS_FLAG_COUNT) & MASS_FLAG_BITS) |
                            (type < 0 ? (MASS_TYPE_NONE << MASS_TYPE_SHIFT)
                                      : (unsigned(type) << MASS_TYPE_SHIFT)));

    FormField rows[EXTRA_FIELD_ROWS];
    extra_fields(*this, rows);
    parse_fields(rows, EXTRA_FIELD_ROWS, &x);

    // An unchanged form gives back the held record byte for byte. Then nothing is stored or
    // written, and write_extra stops.
    if (memcmp(&x, &session.extra_settings, sizeof x) == 0) {
        dlg_alert(tr("No values changed"));
        return 0;
    }
    // The held record takes the form's values before workflow::write_extra is called.
    session.extra_settings = x;
    return 1;
}

void xMainForm::write_extra() {
    if (!parse_extra()) return;
    workflow::write_extra(session, callbacks);
}

// --- side and nozzle settings -------------------------------------------------

void xMainForm::read_sides() { workflow::read_sides(session, callbacks); }

void xMainForm::show_sides() {
    for (int s = 0; s < SIDE_COUNT && s < SIDE_RECORD_COUNT; ++s) {
        const SideRecord r = session.side_records[s];
        set_textf(active_nozzle_fields[s], "%u", unsigned(r.active_nozzle));
        set_textf(calibration_count_fields[s], "%u", unsigned(r.cal_count));
        // Each of the three date bytes is printed with at least two digits, with dots between
        // them.
        set_textf(calibration_date_fields[s], "%02u.%02u.%02u", unsigned(r.cal_date[0]),
                  unsigned(r.cal_date[1]), unsigned(r.cal_date[2]));
        set_textf(delivery_count_fields[s], "%lu", (unsigned long)r.delivery_count);
        set_textf(wrong_clear_count_fields[s], "%u", unsigned(r.wrong_clear_count));
    }

    MeterRow rows[METER_ROWS_MAX];
    // The layout follows the side and nozzle counts of session.main_read, not the form's unsaved
    // lists.
    const int count = layout_meter_rows(session.main_read.side_count, session.main_read.noz_count, rows);
    // Every one of the METER_COUNT widget rows is shown or hidden, so rows left over from a larger
    // earlier layout disappear.
    for (int r = 0; r < METER_COUNT; ++r) {
        const bool on = r < count;
        show_widget(meter_type_fields[r], on);
        show_widget(meter_phase_lists[r], on);
        show_widget(meter_phase_captions[r], on);
        show_widget(calibration_count_outputs[r], on);
        show_widget(coefficient_outputs[r], on);
    }
    // This loop is also bounded by METER_COUNT, since the layout may hold more rows than there are
    // widgets.
    for (int r = 0; r < count && r < METER_COUNT; ++r) {
        const MeterRow& row = rows[r];
        const MeterRecord m = session.meter_records[row.meter];
        // A row is placed by its side's group and its nozzle. A group at y 100 with nozzle 2 gives
        // 100 + 10 + 48 = 158, and the caption goes at 166; a missing group counts from 0.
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
            // A phase with no entry, or one beyond the list's real items, leaves no entry chosen.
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

// Rebuilds the same layout as show_sides from session.main_read, so row r is read from the widgets
// that show_sides filled for it. Only the first count rows are passed on.
void xMainForm::write_meters() {
    MeterRow rows[METER_ROWS_MAX];
    const int count = layout_meter_rows(session.main_read.side_count, session.main_read.noz_count, rows);
    MeterRowInput inputs[METER_ROWS_MAX];
    for (int r = 0; r < count; ++r) {
        // A missing widget gives a null text or phase -1; -1 is also what Fl_Choice::value()
        // reports when no entry is chosen.
        inputs[r].type_text = meter_type_fields[r] ? meter_type_fields[r]->value() : nullptr;
        inputs[r].phase_entry = meter_phase_lists[r] ? meter_phase_lists[r]->value() : -1;
    }
    workflow::write_meters(session, callbacks, inputs, count);
}

void xMainForm::clear_side(int side) { workflow::clear_side(session, callbacks, side); }
