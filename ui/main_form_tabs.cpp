// The main window's widgets: the window frame, the five tabs in the order of
// the window's layout tables, and the choice lists they show.
//
// Creation order is the order of the layout tables: it decides the keyboard
// navigation order and which widgets hooking step 1/2 (ui/main_form.cpp)
// sees as direct children of a tab.
#include <cstdio>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Browser.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include "core/catalog.h"
#include "core/records.h"
#include "port/port.h"
#include "ui/live_chart_view.h"
#include "ui/log_pane.h"
#include "ui/main_form.h"
#include "ui/port_field.h"
#include "ui/string_table.h"
#include "workflow/port_names.h"

namespace {

// Labels with ABOVE sit outside the widget at its top-left corner. Labels with INSIDE are drawn
// within the widget's own box, left-aligned. Radio buttons, captions by default and the volume
// check button use INSIDE.
const Fl_Align ABOVE = FL_ALIGN_TOP_LEFT;
const Fl_Align LEFT = FL_ALIGN_LEFT;
const Fl_Align INSIDE = FL_ALIGN_INSIDE | FL_ALIGN_LEFT;
// All helpers below use these two sizes. Only the status line overrides its label size, to 19.
const int LABEL_SIZE = 12;
const int TEXT_SIZE = 12;

// Makes an input-like widget with a label, the shared sizes and the given label alignment. It
// works with any type that has textsize() and value(const char*), here the Fl_Input family and
// Fl_Output. A null text leaves the widget's initial value untouched. FLTK adds a new widget to
// the group currently open, so the call order here is the child order of the tab or group.
template <class T>
T* field(int x, int y, int w, int h, const char* label, Fl_Align align, const char* text) {
    T* f = new T(x, y, w, h, label);
    f->labelsize(LABEL_SIZE);
    f->textsize(TEXT_SIZE);
    f->align(align);
    if (text) f->value(text);
    return f;
}

// Buttons get only the label size; none of the button types here has text of its own.
template <class T>
T* button(int x, int y, int w, int h, const char* label) {
    T* b = new T(x, y, w, h, label);
    b->labelsize(LABEL_SIZE);
    return b;
}

// FL_RADIO_BUTTON makes the button exclusive with the other radio buttons of the same parent
// group. That is why each set of radios below is wrapped in its own group.
Fl_Round_Button* radio(int x, int y, int w, int h, const char* label) {
    Fl_Round_Button* b = button<Fl_Round_Button>(x, y, w, h, label);
    b->type(FL_RADIO_BUTTON);
    b->align(INSIDE);
    return b;
}

// Choices are built without a label. A separate caption box is placed above each one, and the menu
// is attached later.
Fl_Choice* choice(int x, int y, int w, int h) {
    Fl_Choice* c = new Fl_Choice(x, y, w, h);
    c->labelsize(LABEL_SIZE);
    c->textsize(TEXT_SIZE);
    return c;
}

// The caption is a plain box whose label is the text. It takes no input and has no menu.
Fl_Box* caption(int x, int y, int w, int h, const char* label, Fl_Align align = INSIDE) {
    Fl_Box* b = new Fl_Box(x, y, w, h, label);
    b->labelsize(LABEL_SIZE);
    b->align(align);
    return b;
}

// A group with a label above and an engraved frame; the caller end()s it.
Fl_Group* framed_group(int x, int y, int w, int h, const char* label) {
    Fl_Group* g = new Fl_Group(x, y, w, h, label);
    g->box(FL_ENGRAVED_FRAME);
    g->labelsize(LABEL_SIZE);
    g->align(ABOVE);
    return g;
}

// An unlabelled, unframed group; the caller end()s it.
Fl_Group* plain_group(int x, int y, int w, int h) {
    Fl_Group* g = new Fl_Group(x, y, w, h);
    g->box(FL_NO_BOX);
    return g;
}

// A check list of the n keys of a code table, each looked up in the catalog.
Fl_Check_Browser* check_list(int x, int y, int w, int h, const char* const* keys, int n) {
    // Adds keys[0] through keys[n-1]. The caller must pass n no larger than the key table. On n of
    // zero the list is left empty.
    Fl_Check_Browser* b = new Fl_Check_Browser(x, y, w, h);
    b->labelsize(LABEL_SIZE);
    b->textsize(TEXT_SIZE);
    for (int i = 0; i < n; ++i) b->add(tr(keys[i]));
    return b;
}

// Choice lists shared by every widget that shows them, built once on first
// use from a code table of the records (core/records.h), each key looked up
// in the catalog. A static array of N entries plus the terminator.
template <int N>
struct MenuList {
    // Value-initialised, so every entry starts zeroed. Entry N is never written and stays the
    // all-zero item that ends an FLTK menu.
    Fl_Menu_Item items[N + 1] = {};
    bool built = false;
    // Only the first call reads keys, and it needs at least N of them. Every later call ignores
    // its argument and returns the same array. For example, display_a_list and display_b_list both
    // receive the one array built on the first get(DISPLAY_TYPES).
    const Fl_Menu_Item* get(const char* const* keys) {
        if (!built) {
            // Only the text of each item is set. Flags, shortcuts and callbacks stay zero.
            for (int i = 0; i < N; ++i) items[i].text = tr(keys[i]);
            built = true;
        }
        return items;
    }
};

// One list per choice that the settings tabs and the "Load" tab show; the
// two display lists share one, the two channel baud lists have one each.
MenuList<BAUD_CODE_COUNT> g_primary_baud_menu;
MenuList<BAUD_CODE_COUNT> g_peripheral_baud_menu;
// This list and g_load_nozzle_menu both hold NOZZLES_MAX entries from COUNT_ITEMS, but each is a
// separate array. g_side_count_menu uses the same key table, so with N of SIDE_RECORD_COUNT it
// takes only the first SIDE_RECORD_COUNT keys.
MenuList<NOZZLES_MAX> g_nozzle_count_menu;
MenuList<SIDE_RECORD_COUNT> g_side_count_menu;
MenuList<DISPLAY_TYPE_COUNT> g_display_type_menu;
MenuList<MASS_METER_COUNT> g_mass_meter_menu;
MenuList<PHASE_COUNT> g_phase_menu;
MenuList<NOZZLES_MAX> g_load_nozzle_menu;

}  // namespace

// The status line is created before the tab bar, so it is a direct child of the window rather than
// of any tab. Each build_*_tab call must run between the Fl_Tabs constructor and tab_bar->end().
// That way each tab group becomes a child of the tab bar, in the order the tabs appear.
void xMainForm::build_frame() {
    status_line = caption(8, 0, 144, 32, tr("Pump address"));
    status_line->labelfont(FL_TIMES);
    status_line->labelsize(19);

    // The bar starts at y 32, just below the 32-pixel-high status line.
    tab_bar = new Fl_Tabs(0, 32, 992, 576);
    tab_bar->labelsize(LABEL_SIZE);
    build_main_tab();
    build_main_settings_tab();
    build_extra_settings_tab();
    build_side_nozzle_tab();
    build_load_tab();
    tab_bar->end();
    // Selects the "Main" tab as the one shown. This works only because build_main_tab made
    // main_tab a child of tab_bar.
    tab_bar->value(main_tab);
}

void xMainForm::build_main_tab() {
    main_tab = new Fl_Group(16, 64, 992, 511, tr("Main"));
    main_tab->labelsize(LABEL_SIZE);

    // The port row is created before command_group opens, so these three widgets are direct
    // children of main_tab. Keyboard order follows creation rather than position: the port list (x
    // 8), the open button (x 208), then the baud field (x 104).
    port_list = new PortField(8, 64, 96, 24);
    port_list->labelsize(LABEL_SIZE);
    port_list->textsize(TEXT_SIZE);
    open_port_button = button<Fl_Button>(208, 64, 96, 24, tr("Open port"));
    baud_field = new Fl_Input_Choice(104, 64, 96, 24);
    baud_field->labelsize(LABEL_SIZE);
    baud_field->textsize(TEXT_SIZE);

    // Every button and field created until command_group->end() becomes a child of this group, not
    // a direct child of main_tab. The buttons are created in an order unrelated to their on-screen
    // layout, and that order is what keyboard navigation follows.
    command_group = plain_group(287, 64, 500, 511);
    get_identifier_button = button<Fl_Button>(496, 96, 160, 24, tr("Get identifier"));
    factory_settings_button = button<Fl_Button>(496, 160, 160, 24, tr("Factory settings"));
    restart_button = button<Fl_Button>(288, 192, 160, 24, tr("Restart"));
    search_pumps_button = button<Fl_Button>(496, 224, 160, 24, tr("Search pumps.."));
    read_image_button = button<Fl_Button>(496, 256, 160, 24, tr("Read image to file.."));
    write_image_button = button<Fl_Button>(496, 288, 160, 24, tr("Write image from file.."));
    read_diagnostics_button = button<Fl_Button>(288, 128, 160, 24, tr("Read diagnostics"));
    show_totals_button = button<Fl_Button>(288, 160, 160, 24, tr("Show totals"));
    broadcast_search_button = button<Fl_Button>(496, 192, 160, 24, tr("Broadcast search"));
    // The five display-test radios are children of this framed group, so they exclude only one
    // another. The group itself is a child of command_group.
    display_test_group = framed_group(288, 232, 160, 112, tr("Display test"));
    standard_mode_radio = radio(288, 232, 96, 24, tr("Standard mode"));
    totals_radio = radio(288, 248, 96, 24, tr("Totals"));
    performance_radio = radio(288, 264, 96, 24, tr("Performance"));
    test_radio = radio(288, 280, 96, 24, tr("Test"));
    test_0_9_radio = radio(288, 296, 96, 24, tr("Test 0..9"));
    display_test_group->end();
    // A light button keeps an on/off state shown by its light, unlike the plain push buttons
    // around it.
    imitator_button = button<Fl_Light_Button>(496, 464, 160, 24, tr("Imitator"));
    // Both password fields start empty. Their text is passed unparsed to the password workflows by
    // change_admin_password and change_calibration_password.
    admin_password_field = field<Fl_Int_Input>(288, 400, 104, 24, tr("Admin password"), ABOVE, nullptr);
    change_admin_button = button<Fl_Button>(400, 400, 56, 24, tr("Change"));
    calibration_password_field =
        field<Fl_Int_Input>(464, 400, 128, 24, tr("Calibration password"), ABOVE, nullptr);
    change_calibration_button = button<Fl_Button>(600, 400, 56, 24, tr("Change"));
    controller_clear_button = button<Fl_Button>(496, 128, 160, 24, tr("Controller clear"));
    firmware_update_button = button<Fl_Button>(320, 64, 128, 24, tr("Firmware update"));
    // Starts at "38400", written as is rather than looked up. The firmware-update adapters read it
    // through field_number, which parses the leading integer; an empty field is parsed as an empty
    // string.
    max_baud_field = field<Fl_Int_Input>(456, 64, 96, 24, tr("Max baud rate"), ABOVE, "38400");
    leave_bootloader_button = button<Fl_Button>(561, 66, 96, 24, tr("Leave bootloader"));
    extended_firmware_update_button =
        button<Fl_Button>(288, 96, 160, 24, tr("Extended firmware update"));
    command_group->end();

    // Created after command_group has ended, so the log pane is a direct child of main_tab. The
    // Progress class writes into log_buffer in place and scrolls this pane to its last line.
    log_pane = new LogPane(8, 96, 272, 408);
    log_pane->labelsize(LABEL_SIZE);
    log_pane->textsize(TEXT_SIZE);
    log_buffer = new Fl_Text_Buffer(1024, 1024);
    log_pane->attach(log_buffer);

    main_tab->end();
}

void xMainForm::build_main_settings_tab() {
    main_settings_tab = new Fl_Group(0, 64, 992, 532, tr("Main settings"));
    main_settings_tab->labelsize(LABEL_SIZE);

    // The frame holds both baud lists and their centred captions. The captions sit at y 80, just
    // above the lists at y 96.
    baud_rates_group = framed_group(8, 72, 208, 56, tr("Baud rates"));
    primary_baud_list = choice(16, 96, 96, 24);
    primary_baud_list->tooltip(tr("Primary channel baud rate (for connecting forecourt controller)"));
    peripheral_baud_list = choice(112, 96, 96, 24);
    peripheral_baud_list->tooltip(tr("Peripheral channel baud rate"));
    primary_channel_caption = caption(8, 80, 96, 16, tr("Primary channel"), FL_ALIGN_CENTER);
    peripherals_caption = caption(112, 80, 96, 16, tr("Peripherals"), FL_ALIGN_CENTER);
    baud_rates_group->end();

    // Nozzle count, side count, display A and B all stay empty choices until fill_choices attaches
    // their menus.
    nozzle_count_caption = caption(16, 136, 96, 16, tr("Nozzle count"));
    nozzle_count_list = choice(16, 152, 96, 20);
    display_a_list = choice(16, 192, 96, 20);
    display_b_list = choice(128, 192, 96, 20);
    display_a_caption = caption(16, 176, 96, 16, tr("Display A"));
    display_b_caption = caption(128, 176, 96, 16, tr("Display B"));
    // The initial "0" of these fields is itself passed through the catalog lookup.
    nozzle_fat_field = field<Fl_Int_Input>(16, 280, 96, 24, tr("Nozzle fat"), ABOVE, tr("0"));
    slow_start_field = field<Fl_Int_Input>(16, 232, 96, 24, tr("Slow start"), ABOVE, tr("0"));
    slow_finish_field = field<Fl_Int_Input>(128, 280, 96, 24, tr("Slow finish"), ABOVE, tr("0"));
    phase_timeout_field = field<Fl_Int_Input>(16, 368, 96, 24, tr("Phase timeout"), ABOVE, tr("0"));
    fulltank_timeout_field =
        field<Fl_Int_Input>(128, 368, 96, 24, tr("Fulltank timeout"), ABOVE, tr("0"));
    overfill_buffer_field =
        field<Fl_Int_Input>(16, 320, 96, 24, tr("Overfill buffer"), ABOVE, tr("0"));
    side_a_address_field =
        field<Fl_Int_Input>(272, 72, 96, 24, tr("Side A address"), ABOVE, tr("0"));
    side_b_address_field =
        field<Fl_Int_Input>(432, 72, 96, 24, tr("Side B address"), ABOVE, tr("0"));

    // Builds the two address tables identically except for x position and label, and stores each
    // through a pointer to the form's member. Each is one row of five 20-pixel columns, 100
    // pixels, inside a 144-pixel-wide widget. end() closes the table as the open group, so the
    // fields created after it go to the tab rather than into the table.
    Fl_StringTable** tables[2] = {&side_a_azt_table, &side_b_azt_table};
    const char* table_labels[2] = {tr("AZT2.0 side A addresses"), tr("AZT2.0 side B addresses")};
    const int table_x[2] = {272, 432};
    for (int i = 0; i < 2; ++i) {
        Fl_StringTable* t = new Fl_StringTable(table_x[i], 112, 144, 32, table_labels[i]);
        t->labelsize(LABEL_SIZE);
        t->align(ABOVE);
        t->selection_color(50);
        t->row_header(0);
        t->col_header(0);
        t->set_size(1, 5);
        t->col_width_all(20);
        t->end();
        *tables[i] = t;
    }

    // Both option lists are filled from code tables in core/records.h. Their item counts come from
    // the matching *_COUNT constants, which must not exceed the tables.
    first_option_list = check_list(584, 56, 400, 264, TRK_MODES_ITEMS, TRK_MODES_COUNT);
    second_option_list = check_list(584, 328, 400, 264, TRK_MODES2_ITEMS, TRK_MODES2_COUNT);

    forecourt_timeout_field =
        field<Fl_Int_Input>(16, 416, 96, 24, tr("Forecourt timeout"), ABOVE, tr("0"));
    min_volume_set_field =
        field<Fl_Int_Input>(128, 416, 96, 24, tr("Min volume set"), ABOVE, tr("0"));
    min_performance_field =
        field<Fl_Int_Input>(16, 456, 96, 24, tr("Min performance"), ABOVE, tr("0"));
    min_perf_timeout_field =
        field<Fl_Int_Input>(128, 456, 96, 24, tr("Min perf. timeout"), ABOVE, tr("0"));
    valve_open_delay_field =
        field<Fl_Int_Input>(16, 496, 96, 24, tr("Valve open delay"), ABOVE, tr("0"));
    force_start_delay_field =
        field<Fl_Int_Input>(128, 496, 96, 24, tr("Force start delay"), ABOVE, tr("0"));
    valve_pwm_length_field =
        field<Fl_Int_Input>(448, 312, 96, 24, tr("Valve PWM length"), ABOVE, tr("0"));

    // The five BMU password fields are children of this framed group, not of the tab.
    bmu_passwords_group = framed_group(272, 168, 304, 128, tr("BMU passwords"));
    bmu_admin_password_field =
        field<Fl_Int_Input>(368, 184, 96, 24, tr("Admin password"), ABOVE, tr("0"));
    // The user password fields are created in index order, 0 and 1 in the left column and 2 and 3
    // in the right. Keyboard navigation therefore runs down the left column first.
    user_password_fields[0] =
        field<Fl_Int_Input>(280, 224, 96, 24, tr("User0 password"), ABOVE, tr("0"));
    user_password_fields[1] =
        field<Fl_Int_Input>(280, 264, 96, 24, tr("User1 password"), ABOVE, tr("0"));
    user_password_fields[2] =
        field<Fl_Int_Input>(448, 224, 96, 24, tr("User2 password"), ABOVE, tr("0"));
    user_password_fields[3] =
        field<Fl_Int_Input>(448, 264, 96, 24, tr("User3 password"), ABOVE, tr("0"));
    bmu_passwords_group->end();

    side_count_list = choice(128, 152, 96, 20);
    side_count_caption = caption(128, 136, 96, 16, tr("Side count"));
    main_read_button = button<Fl_Button>(16, 528, 368, 24, tr("Read settings"));
    main_save_button = button<Fl_Button>(16, 552, 368, 24, tr("Save settings"));
    satellite_channel_field =
        field<Fl_Multiline_Input>(280, 312, 96, 80, tr("Satellite channel"), ABOVE, tr("0"));

    // Without a group of their own, the two start-mode radios would form one exclusive set with
    // every other radio sitting directly in the tab. The overfill and price-point groups below
    // separate their sets in the same way.
    start_mode_group = plain_group(128, 224, 128, 32);
    immediate_start_radio = radio(128, 224, 112, 16, tr("Immediate start"));
    start_20ml_radio = radio(128, 240, 120, 16, tr("20 ml start"));
    start_mode_group->end();

    overfill_mode_group = plain_group(128, 312, 128, 32);
    no_counting_radio = radio(128, 312, 112, 16, tr("No counting"));
    count_3s_radio = radio(128, 328, 112, 16, tr("Count for 3 seconds"));
    overfill_mode_group->end();

    price_point_group = plain_group(256, 408, 152, 40);
    price_dot_xx_yy_radio = radio(272, 398, 96, 24, tr("price dot position XX.YY"));
    price_dot_xxx_y_radio = radio(272, 414, 96, 24, tr("price dot position XXX.Y"));
    price_dot_xxxx_radio = radio(272, 428, 96, 24, tr("price dot position XXXX"));
    price_point_group->end();

    shift_price_left_field =
        field<Fl_Int_Input>(448, 352, 96, 24, tr("Shift price left"), ABOVE, nullptr);
    // With a maximum size of 1, the field accepts a single digit at most.
    shift_price_left_field->maximum_size(1);
    // The check button toggles on its own; it belongs to no radio set.
    volume_dot_check = button<Fl_Check_Button>(272, 456, 240, 24, tr("Volume dot position XXXX.YYY"));
    volume_dot_check->align(INSIDE);

    main_settings_tab->end();
}

void xMainForm::build_extra_settings_tab() {
    extra_settings_tab = new Fl_Group(0, 64, 992, 511, tr("Extra settings"));
    extra_settings_tab->labelsize(LABEL_SIZE);

    // These multiplier fields accept integers only, while the pressure fields beside them are
    // float inputs. All of them start empty.
    density_multiplier_field =
        field<Fl_Int_Input>(8, 80, 120, 24, tr("Density multiplier"), ABOVE, nullptr);
    mass_multiplier_field = field<Fl_Int_Input>(8, 120, 120, 24, tr("Mass multiplier"), ABOVE, nullptr);
    tc_multiplier_field = field<Fl_Int_Input>(8, 160, 120, 24, tr("Tc multiplier"), ABOVE, nullptr);
    fail_pressure_field =
        field<Fl_Float_Input>(144, 80, 128, 24, tr("Fail pressure"), ABOVE, nullptr);
    final_pressure_field =
        field<Fl_Float_Input>(144, 120, 128, 24, tr("Final pressure"), ABOVE, nullptr);
    pressure_fall_speed_field =
        field<Fl_Float_Input>(144, 160, 128, 24, tr("Pressure fall speed"), ABOVE, nullptr);
    meter_max_pressure_field =
        field<Fl_Float_Input>(288, 80, 128, 24, tr("Meter max pressure"), ABOVE, nullptr);
    pressure_offset_4ma_field =
        field<Fl_Int_Input>(288, 120, 128, 24, tr("Pressure offset 4mA"), ABOVE, nullptr);
    pressure_offset_20ma_field =
        field<Fl_Int_Input>(288, 160, 128, 24, tr("Pressure offset 20mA"), ABOVE, nullptr);
    line_min_flow_fields[0] =
        field<Fl_Int_Input>(8, 240, 120, 24, tr("Line1 mininum flow"), ABOVE, nullptr);
    line_min_flow_fields[1] =
        field<Fl_Int_Input>(8, 280, 120, 24, tr("Line2 mininum flow"), ABOVE, nullptr);
    line_min_flow_fields[2] =
        field<Fl_Int_Input>(8, 320, 120, 24, tr("Line3 mininum flow"), ABOVE, nullptr);
    line_min_flow_timeout_fields[0] =
        field<Fl_Float_Input>(144, 240, 128, 24, tr("Line1 min. flow timeout"), ABOVE, nullptr);
    line_min_flow_timeout_fields[1] =
        field<Fl_Float_Input>(144, 280, 128, 24, tr("Line2 min. flow timeout"), ABOVE, nullptr);
    line_min_flow_timeout_fields[2] =
        field<Fl_Float_Input>(144, 320, 128, 24, tr("Line3 min. flow timeout"), ABOVE, nullptr);
    fail_flow_rate_field = field<Fl_Int_Input>(288, 248, 128, 24, tr("Fail flow rate"), ABOVE, nullptr);
    manual_density_field =
        field<Fl_Float_Input>(288, 288, 128, 24, tr("Manual density"), ABOVE, nullptr);
    // The mass-flag list is filled from MASS_FLAG_ITEMS through the catalog, MASS_FLAG_COUNT
    // entries.
    extra_option_list = check_list(424, 72, 320, 200, MASS_FLAG_ITEMS, MASS_FLAG_COUNT);
    extra_read_button = button<Fl_Button>(24, 456, 288, 24, tr("Read settings"));
    extra_save_button = button<Fl_Button>(24, 488, 288, 24, tr("Save settings"));
    volume_multiplier_field =
        field<Fl_Int_Input>(8, 200, 120, 24, tr("Volume multiplier"), ABOVE, tr("Text"));
    // The mass meter choice gets its menu in fill_choices; until then it has no items.
    mass_meter_list = choice(288, 328, 128, 24);
    mass_meter_caption = caption(288, 312, 120, 16, tr("Massmeter type"));
    // The TCP address fields are plain inputs, so any text can be typed, including dots.
    tcp_ip_field = field<Fl_Input>(8, 368, 112, 24, tr("TCP ip"), ABOVE, tr("Text"));
    tcp_subnet_field = field<Fl_Input>(8, 408, 112, 24, tr("TCP subnet"), ABOVE, tr("Text"));
    tcp_gateway_field = field<Fl_Input>(145, 370, 128, 24, tr("TCP gateway"), ABOVE, tr("Text"));
    modbus_port_field =
        field<Fl_Int_Input>(144, 408, 128, 24, tr("modbus listen port"), ABOVE, tr("Text"));
    heater_on_field =
        field<Fl_Float_Input>(288, 376, 128, 24, tr("Heater turn on temperature"), ABOVE, tr("Text"));
    heater_off_field =
        field<Fl_Float_Input>(288, 416, 128, 24, tr("Heater turn off temperature"), ABOVE, tr("Text"));
    pressure_debug_field =
        field<Fl_Int_Input>(288, 208, 128, 24, tr("Pressure (debug)"), ABOVE, nullptr);

    extra_settings_tab->end();
}

void xMainForm::build_side_nozzle_tab() {
    side_nozzle_tab = new Fl_Group(8, 64, 992, 511, tr("Side and nozzle settings"));
    side_nozzle_tab->labelsize(LABEL_SIZE);

    // The label array is initialised with two entries for SIDE_COUNT sides. Each side is offset by
    // dy = 240 * s: side A's frame starts at y 72 and side B's at y 312. Side B's active nozzle
    // field therefore sits at 96 + 240 = 336.
    const char* side_labels[SIDE_COUNT] = {tr("Side A"), tr("Side B")};
    for (int s = 0; s < SIDE_COUNT; ++s) {
        const int dy = 240 * s;
        side_groups[s] = framed_group(8, 72 + dy, 200, 216, side_labels[s]);
        active_nozzle_fields[s] =
            field<Fl_Int_Input>(16, 96 + dy, 96, 24, tr("Active nozzle"), ABOVE, tr("0"));
        calibration_count_fields[s] =
            field<Fl_Int_Input>(16, 136 + dy, 96, 24, tr("Calibration count"), ABOVE, tr("0"));
        calibration_date_fields[s] =
            field<Fl_Input>(16, 176 + dy, 96, 24, tr("Calibration date"), ABOVE, tr("0"));
        delivery_count_fields[s] =
            field<Fl_Int_Input>(16, 216 + dy, 96, 24, tr("Delivery count"), ABOVE, tr("0"));
        wrong_clear_count_fields[s] =
            field<Fl_Int_Input>(16, 256 + dy, 96, 24, tr("Wrong clear count"), ABOVE, tr("Text"));
        clear_buttons[s] = button<Fl_Button>(120, 256 + dy, 72, 24, tr("Clear"));
        // Each side group is ended inside the loop. Otherwise side B's group and fields would be
        // nested in side A's.
        side_groups[s]->end();
    }

    const char* const type_labels[METER_COUNT] = {
        tr("Meter 1 type"), tr("Meter 2 type"), tr("Meter 3 type"), tr("Meter 4 type"),
        tr("Meter 5 type"), tr("Meter 6 type"), tr("Meter 7 type"), tr("Meter 8 type"),
        tr("Meter 9 type"), tr("Meter 10 type")};
    // The type fields take their y positions from this table rather than from a fixed step like
    // the phase lists.
    const int type_y[METER_COUNT] = {72, 88, 112, 128, 152, 176, 192, 216, 232, 256};
    for (int k = 0; k < METER_COUNT; ++k)
        meter_type_fields[k] =
            field<Fl_Int_Input>(296, type_y[k], 96, 24, type_labels[k], LEFT, k == 1 ? nullptr : tr("0"));

    const char* const phase_labels[METER_COUNT] = {
        tr("Meter 1 phase"), tr("Meter 2 phase"), tr("Meter 3 phase"), tr("Meter 4 phase"),
        tr("Meter 5 phase"), tr("Meter 6 phase"), tr("Meter 7 phase"), tr("Meter 8 phase"),
        tr("Meter 9 phase"), tr("Meter 10 phase")};
    for (int k = 0; k < METER_COUNT; ++k) {
        // Each phase list sits 20 pixels below the previous one, so meter 10 (k = 9) sits at y
        // 252. Its caption is right-aligned in the 96-pixel box just left of the list, spanning x
        // 408 to 504.
        meter_phase_lists[k] = choice(512, 72 + 20 * k, 96, 24);
        meter_phase_captions[k] =
            caption(408, 80 + 20 * k, 96, 8, phase_labels[k], FL_ALIGN_INSIDE | FL_ALIGN_RIGHT);
    }

    side_read_button = button<Fl_Button>(392, 536, 272, 24, tr("Read settings"));
    side_write_button = button<Fl_Button>(392, 560, 272, 24, tr("Write settings"));

    const char* const count_labels[METER_COUNT] = {
        tr("Calibration 1 count"), tr("Calibration 2 count"), tr("Calibration 3 count"),
        tr("Calibration 4 count"), tr("Calibration 5 count"), tr("Calibration 6 count"),
        tr("Calibration 7 count"), tr("Calibration 8 count"), tr("Calibration 9 count"),
        tr("Calibration 10 count")};
    for (int k = 0; k < METER_COUNT; ++k) {
        // Outputs show values without letting the user edit them. Counts sit at x 734,
        // coefficients at x 856, both on the same 20-pixel row step.
        Fl_Output* o = field<Fl_Output>(734, 72 + 20 * k, 48, 24, count_labels[k], LEFT, tr("0"));
        o->color(50);
        calibration_count_outputs[k] = o;
    }
    for (int k = 0; k < METER_COUNT; ++k) {
        // All ten coefficient outputs carry the same label; only their row tells them apart.
        Fl_Output* o = field<Fl_Output>(856, 72 + 20 * k, 96, 24, tr("Coefficient"), LEFT, nullptr);
        o->color(50);
        coefficient_outputs[k] = o;
    }

    side_nozzle_tab->end();
}

void xMainForm::build_load_tab() {
    load_tab = new Fl_Group(0, 56, 992, 551, tr("Load"));
    load_tab->labelsize(LABEL_SIZE);

    // The two side radios are the only radios placed directly in the load tab, so they form one
    // exclusive set without a group.
    side_a_radio = radio(16, 64, 96, 16, tr("Side A"));
    side_b_radio = radio(16, 84, 96, 16, tr("Side B"));
    // Volume, amount and price have no label. The button beside each field names it.
    volume_field = field<Fl_Float_Input>(152, 64, 96, 24, nullptr, LEFT, nullptr);
    amount_field = field<Fl_Float_Input>(152, 104, 96, 24, nullptr, LEFT, nullptr);
    load_volume_button = button<Fl_Button>(257, 64, 96, 24, tr("Load Volume"));
    load_amount_button = button<Fl_Button>(256, 104, 96, 24, tr("Load Amount"));
    fulltank_button = button<Fl_Button>(256, 144, 96, 24, tr("Fulltank"));
    state_field = field<Fl_Input>(16, 176, 352, 24, tr("State"), ABOVE, nullptr);
    performance_field = field<Fl_Input>(16, 216, 352, 24, tr("Performance"), ABOVE, nullptr);
    finish_button = button<Fl_Button>(377, 144, 96, 24, tr("Finish"));
    suspend_button = button<Fl_Button>(375, 178, 96, 24, tr("Suspend"));
    continue_button = button<Fl_Button>(376, 216, 96, 24, tr("Continue"));
    counters_field = field<Fl_Multiline_Input>(16, 272, 352, 152, tr("Counters"), ABOVE, tr("Text"));
    set_price_button = button<Fl_Button>(370, 64, 96, 24, tr("Set price"));
    price_field = field<Fl_Float_Input>(472, 64, 96, 24, nullptr, LEFT, nullptr);
    // Unlike the settings choices, this menu is attached while the tab is built, not in
    // fill_choices. It uses its own MenuList even though the keys are the same as the nozzle
    // count's.
    nozzle_list = choice(16, 136, 96, 24);
    nozzle_list->menu(g_load_nozzle_menu.get(COUNT_ITEMS));
    nozzle_caption = caption(16, 120, 96, 8, tr("Nozzle"));
    test_prices_button = button<Fl_Button>(374, 254, 96, 24, tr("Test prices"));
    sip_diag_button = button<Fl_Button>(376, 290, 96, 24, tr("SIP diag"));
    sip_set_address_button = button<Fl_Button>(376, 328, 96, 24, tr("SIP set address"));
    sip_diag_field = field<Fl_Multiline_Input>(480, 272, 200, 152, tr("SIP diag"), ABOVE, nullptr);
    // The indicators form a SIDE_COUNT by INDICATOR_NOZZLES grid at x = 472 + 24 * i and y = 100 +
    // 24 * r. For example, side B's third indicator (r = 1, i = 2) sits at (520, 124). They bypass
    // the button helper, so they keep FLTK's default label size.
    for (int r = 0; r < SIDE_COUNT; ++r)
        for (int i = 0; i < INDICATOR_NOZZLES; ++i)
            nozzle_indicators[r][i] = new Fl_Check_Button(472 + 24 * i, 64 + 36 + 24 * r, 16, 16);
    // In the free space below the widgets above, which keep their places.
    live_chart = new Fl_LiveChart(16, 432, 856, 168);
    // The chart and the record button are created last, so they also come last in the tab's child
    // order.
    live_chart->labelsize(LABEL_SIZE);
    record_button = button<Fl_Button>(880, 432, 104, 24, tr("Record.."));

    load_tab->end();
}

// Must run after build_frame, because it dereferences the widgets that build_frame creates. The
// baud field is cleared first, so a second call does not append the rates twice. value(0) then
// shows the first rate.
void xMainForm::fill_choices() {
    // The port's baud rates are shown as they are, not looked up.
    baud_field->clear();
    for (int i = 0; i < BAUD_CODE_COUNT; ++i) baud_field->add(BAUD_ITEMS[i]);
    baud_field->value(0);

    // The serial-port enumeration, made again whenever the list opens.
    port_list->choices([this] { return workflow::port_choices(session); });
    port_list->rescan();

    // Each MenuList builds its array on the first call only. Calling fill_choices again reattaches
    // the same arrays without looking the keys up again.
    primary_baud_list->menu(g_primary_baud_menu.get(BAUD_ITEMS));
    peripheral_baud_list->menu(g_peripheral_baud_menu.get(BAUD_ITEMS));
    nozzle_count_list->menu(g_nozzle_count_menu.get(COUNT_ITEMS));
    side_count_list->menu(g_side_count_menu.get(COUNT_ITEMS));
    display_a_list->menu(g_display_type_menu.get(DISPLAY_TYPES));
    display_b_list->menu(g_display_type_menu.get(DISPLAY_TYPES));
    mass_meter_list->menu(g_mass_meter_menu.get(MASS_METER_TYPES));
    // The meter tables were filled as the widgets were built; each of the ten
    // phase lists shows the one shared phase list.
    for (int k = 0; k < METER_COUNT; ++k) meter_phase_lists[k]->menu(g_phase_menu.get(PHASE_ITEMS));
}

