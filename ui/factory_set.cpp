/*
 * Builds the factory-settings window and the main form's two operations on it. The left side holds
 * the pump type, side count, nozzle count, both side addresses and a one-row table of Zivu
 * addresses per side. The right side shows the text of the chosen type's preset. Changing the side
 * count turns the side B group on or off, and changing the nozzle count resizes and renumbers both
 * tables. The apply button goes through the main form's run_operation to apply_factory_settings,
 * where read_choice turns the window into a FactoryChoice (or refuses with an alert and moves
 * focus) before the workflow receives it. The main form holds the window in factory_window, and
 * build_factory_window and the destructor keep that pointer current.
 */
#include "ui/factory_set.h"

#include <cstdio>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Progress.H>

#include "core/catalog.h"
#include "core/factory_presets.h"  // the pump types of the list
#include "core/numbers.h"
#include "core/records.h"  // NOZZLES_MAX
#include "ui/dialogs.h"
#include "workflow/factory.h"
#include "ui/main_form.h"
#include "ui/string_table.h"

namespace {

const int LABEL_SIZE = 12;
const int TEXT_SIZE = 12;
const int TABLE_COLUMNS = 5;
const int TABLE_COLUMN_WIDTH = 20;
const int TABLE_ROW_HEIGHT = 20;
// Colours given as indices into FLTK's colour map.
const Fl_Color TABLE_SELECTION = 50;
const Fl_Color PROGRESS_BACKGROUND = 7;
const Fl_Color PROGRESS_BAR = 216;

// Any value not listed, including the -1 of a list with nothing chosen, falls to the 'Zivu' text.
const char* preset_text(int pump_type) {
    switch (pump_type) {
        case PUMP_SHELF:
            return tr("'Shelf' pump\n100 pulses/litre\n1-phase pulser (phase 1)\nInverted nozzle\n"
                      "Display type: T209-17");
        case PUMP_GENERAL:
            return tr("General pumps' pump\n80 pulses/litre\n2-phase pulser\nInverted nozzle\n"
                      "Display type: MI-21");
        case PUMP_C4000:
            return tr("DA RIDAZ pump\nCNG dispenser, micromotion meters\n20mA pressure meters\n"
                      "Inverted nozzle\nDisplay type: MI-21 soft ");
        default:
            return tr("'Zivu' pump\n100 pulses/litre\n2-phase pulser\nDisplay type: T209-17");
    }
}

// Menus of the three lists, built once from the catalog; items are set
// directly so that no character of a translation is taken for a submenu
// or shortcut mark.
const Fl_Menu_Item* pump_type_menu() {
    // The array is static and zero-initialised, so the item after the last name stays all zero and
    // ends the menu. The texts are set again on every call.
    static Fl_Menu_Item items[PUMP_TYPE_COUNT + 1] = {};
    for (int i = 0; i < PUMP_TYPE_COUNT; ++i) items[i].text = tr(PUMP_TYPE_NAMES[i]);
    return items;
}

const Fl_Menu_Item* side_count_menu() {
    // Two entries plus the zero terminator. Entry 1, "Two sides", is the only one that
    // on_layout_choice treats as two sides.
    static Fl_Menu_Item items[3] = {};
    items[0].text = tr("One side");
    items[1].text = tr("Two sides");
    return items;
}

const Fl_Menu_Item* nozzle_count_menu() {
    static Fl_Menu_Item items[NOZZLES_MAX + 1] = {};
    // Menu entry i stands for i + 1 nozzles; on_layout_choice and read_choice both rely on that
    // offset.
    static const char* const numbers[NOZZLES_MAX] = {"1", "2", "3", "4", "5"};
    for (int i = 0; i < NOZZLES_MAX; ++i) items[i].text = numbers[i];
    return items;
}

// A group with its label above on the left and an engraved box; the caller
// end()s it.
Fl_Group* framed_group(int x, int y, int w, int h, const char* label) {
    Fl_Group* g = new Fl_Group(x, y, w, h, label);
    g->box(FL_ENGRAVED_BOX);
    g->labelsize(LABEL_SIZE);
    g->align(FL_ALIGN_TOP_LEFT);
    return g;
}

Fl_Choice* choice(int x, int y, int w, int h, const Fl_Menu_Item* menu) {
    Fl_Choice* c = new Fl_Choice(x, y, w, h);
    c->labelsize(LABEL_SIZE);
    c->textsize(TEXT_SIZE);
    c->menu(menu);
    return c;
}

Fl_Box* caption(int x, int y, int w, int h, const char* label) {
    Fl_Box* b = new Fl_Box(x, y, w, h, label);
    b->labelsize(LABEL_SIZE);
    return b;
}

// Starts at "0"; open_factory_dialog sets 1 and 2 before the window is shown.
Fl_Int_Input* address_field(int x, int y) {
    Fl_Int_Input* f = new Fl_Int_Input(x, y, 32, 24, tr("Side address"));
    f->labelsize(LABEL_SIZE);
    f->textsize(TEXT_SIZE);
    f->align(FL_ALIGN_LEFT);
    f->value("0");
    return f;
}

// One row of TABLE_COLUMNS narrow cells; on_layout_choice and open_factory_dialog later set the
// real column count.
Fl_StringTable* zivu_table(int x, int y) {
    Fl_StringTable* t = new Fl_StringTable(x, y, 104, 24, tr("Zivu addresses"));
    t->labelsize(LABEL_SIZE);
    t->align(FL_ALIGN_TOP_LEFT);
    t->box(FL_NO_BOX);
    t->selection_color(TABLE_SELECTION);
    t->row_header(0);
    t->col_header(0);
    t->set_size(1, TABLE_COLUMNS);
    t->col_width_all(TABLE_COLUMN_WIDTH);
    t->row_height_all(TABLE_ROW_HEIGHT);
    t->end();
    return t;
}

// The table's set_cell and get_cell take the column before the row, so every value goes into row
// 0.
void set_number_cell(Fl_StringTable* t, int col, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    t->set_cell(col, 0, text);
}

}  // namespace

// Widgets built between a group's constructor and its end() become that group's children, so the
// order of construction decides the nesting. Callbacks are attached only after the whole window is
// closed.
xFactorySet::xFactorySet(int w, int h, const char* title) : Fl_Double_Window(w, h, title) {
    left_group = new Fl_Group(8, 8, 344, 352);
    left_group->box(FL_ENGRAVED_BOX);
    left_group->labelsize(LABEL_SIZE);
    pump_type_list = choice(104, 40, 160, 24, pump_type_menu());
    pump_type_list->value(PUMP_ZIVU);
    pump_type_caption = caption(104, 16, 152, 24, tr("Pump type"));

    side_count_group = framed_group(24, 88, 136, 40, tr("Side count"));
    side_count_list = choice(32, 96, 120, 24, side_count_menu());
    side_count_group->end();

    nozzle_count_group = framed_group(192, 88, 144, 40, tr("Nozzle count"));
    nozzle_count_list = choice(240, 96, 64, 24, nozzle_count_menu());
    nozzle_count_group->end();

    side_a_group = framed_group(24, 144, 136, 96, tr("Side A"));
    side_a_address_field = address_field(120, 152);
    side_a_table = zivu_table(32, 200);
    side_a_group->end();

    side_b_group = framed_group(192, 144, 144, 96, tr("Side B"));
    side_b_address_field = address_field(296, 152);
    side_b_table = zivu_table(200, 200);
    side_b_group->end();

    // Built as the layout has it, although the apply has no steps to show.
    progress_bar = new Fl_Progress(24, 256, 312, 24);
    progress_bar->color(PROGRESS_BACKGROUND);
    progress_bar->selection_color(PROGRESS_BAR);
    progress_bar->maximum(100);

    apply_button = new Fl_Button(80, 296, 208, 32, tr("Factory settings"));
    apply_button->labelfont(FL_HELVETICA_BOLD);
    apply_button->labelsize(16);
    left_group->end();

    right_group = new Fl_Group(360, 8, 344, 352);
    right_group->box(FL_ENGRAVED_BOX);
    right_group->labelsize(LABEL_SIZE);
    parameters_text = new Fl_Multiline_Input(368, 32, 328, 320);
    parameters_text->textsize(TEXT_SIZE);
    parameters_text->value("0");
    parameters_caption = caption(483, 10, 96, 24, tr("Device parameters"));
    right_group->end();
    // Closes the window's own child list.
    end();

    pump_type_list->callback(pump_type_cb, this);
    side_count_list->callback(layout_cb, this);
    nozzle_count_list->callback(layout_cb, this);
    apply_button->callback(apply_cb, this);
}

// The pointer is cleared only when it still points at this window, so a newer window that replaced
// it keeps its registration.
xFactorySet::~xFactorySet() {
    if (main_window && main_window->factory_window == this) main_window->factory_window = nullptr;
}

void xFactorySet::pump_type_cb(Fl_Widget*, void* data) {
    static_cast<xFactorySet*>(data)->show_preset_text();
}

// The side count and nozzle count lists share this callback; on_layout_choice tells them apart by
// the widget that called it.
void xFactorySet::layout_cb(Fl_Widget* w, void* data) {
    static_cast<xFactorySet*>(data)->on_layout_choice(w);
}

void xFactorySet::apply_cb(Fl_Widget*, void* data) {
    xMainForm* form = static_cast<xFactorySet*>(data)->main_window;
    // The apply talks to the controller: not while another operation runs
    // (one of them may be waiting in a modal dialog).
    if (form) form->run_operation([form] { form->apply_factory_settings(); });
}

void xFactorySet::show_preset_text() {
    parameters_text->value(preset_text(pump_type_list->value()));
}

void xFactorySet::on_layout_choice(Fl_Widget* list) {
    if (list == side_count_list) {
        // Only entry 1 ("Two sides") enables side B; entry 0 and -1 (nothing chosen) disable it.
        if (side_count_list->value() == 1)
            side_b_group->activate();
        else
            side_b_group->deactivate();
        return;
    }
    if (list != nozzle_count_list) return;
    const int entry = nozzle_count_list->value();
    // Entry -1 gives zero columns. Entry 2 gives n = 3, so side A is numbered 1, 2, 3 and side B
    // 4, 5, 6. Any addresses typed into the cells are replaced.
    const int n = entry < 0 ? 0 : entry + 1;
    side_a_table->cols(n);
    side_b_table->cols(n);
    for (int i = 0; i < n; ++i) {
        set_number_cell(side_a_table, i, i + 1);
        set_number_cell(side_b_table, i, n + i + 1);
    }
    side_a_table->redraw();
    side_b_table->redraw();
}

// --- the main window's operations on this window ------------------------------

namespace {

void focus_on(Fl_Widget* w) {
    // take_focus() fails for a widget that does not accept focus that way, and Fl::focus then sets
    // it directly.
    if (w && !w->take_focus()) Fl::focus(w);
}

// Column n of a table as an unsigned decimal number, kept to its byte.
uint8_t cell_byte(Fl_StringTable* t, int col) {
    // Only the low byte is kept: a cell holding 300 gives 44.
    return uint8_t(uint64_t(parse_leading_int(t->get_cell(col, 0))) & 0xFF);
}

// Reads the window into a choice. Returns 0 after an alert when the window
// holds something that must not be written.
int read_choice(xFactorySet* f, FactoryChoice* c) {
    // A pump type list with nothing chosen (-1) is read as PUMP_ZIVU.
    c->pump_type = f->pump_type_list->value() < 0 ? PUMP_ZIVU : f->pump_type_list->value();
    c->side_entry = f->side_count_list->value();
    c->nozzle_entry = f->nozzle_count_list->value();
    // -1 means no nozzle count has been chosen, and the tables could not be read against it.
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
    // For equal addresses the focus goes to side B. For an out-of-range verdict it goes to
    // whichever field the verdict names.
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
    // The narrowing to a byte happens only after check_side_addresses has returned SIDE_ADDRS_OK.
    c->side_a_addr = uint8_t(a);
    c->side_b_addr = uint8_t(b);
    // A cell being edited still holds its text in the editor. Both tables
    // are read for every nozzle, whatever the side count.
    f->side_a_table->commit();
    f->side_b_table->commit();
    // The loop covers nozzle_entry + 1 columns and is capped at NOZZLES_MAX. Entry 0 reads column
    // 0 of each table.
    for (int n = 0; n <= c->nozzle_entry && n < NOZZLES_MAX; ++n) {
        c->zivu_a[n] = cell_byte(f->side_a_table, n);
        c->zivu_b[n] = cell_byte(f->side_b_table, n);
    }
    return 1;
}

}  // namespace

// Resets the window to two sides and one nozzle, with addresses 1 and 2 and Zivu cells 1 and 2.
// This is what on_layout_choice would number for entry 0. Nothing happens when no window has been
// built.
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
    // A refused choice returns here, so nothing is sent to the controller.
    if (!read_choice(f, &c)) return;
    workflow::apply_factory_settings(session, callbacks, c);
}

xFactorySet* build_factory_window(xMainForm* main) {
    // Deleting the old window runs its destructor, which clears main->factory_window before the
    // new window is stored.
    delete main->factory_window;
    xFactorySet* f = new xFactorySet(707, 377, tr("Factory settings"));
    f->main_window = main;
    f->position(381, 308);
    f->resizable(f);
    main->factory_window = f;
    return f;
}
