// The main window's construction, the dispatcher every hooked widget calls,
// the tab-change rules, the two radio couplings of "Main settings" and the
// F-key handler. The widgets and lists are built in ui/main_form_tabs.cpp,
// the log pane is ui/log_pane.cpp; the start-up sequence itself and the port
// button are in app/startup.cpp, the operations in ops/, settings/ and
// firmware/.
#include "ui/main_form.h"

#include <cstdint>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Tabs.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/numbers.h"
#include "core/operation.h"
#include "ui/factory_set.h"

const char* const MAIN_WINDOW_TITLE = "Vantorix v3 Oct  9 2024";
xMainForm* main_form = nullptr;

namespace {

void dispatch_cb(Fl_Widget* w, void*) {
    if (main_form) main_form->on_button(w);
}

void leave_bootloader_cb(Fl_Widget*, void*) {
    if (!main_form || operation_running()) return;
    OperationScope running;
    if (main_form->leave_bootloader() == 0) log_line(tr("Error!\n"));
}

bool hookable(Fl_Widget* w) {
    return dynamic_cast<Fl_Button*>(w) || dynamic_cast<Fl_Choice*>(w) ||
           dynamic_cast<Fl_Input_Choice*>(w);
}

void hook_children(Fl_Group* g) {
    for (int i = 0; i < g->children(); ++i) {
        Fl_Widget* w = g->child(i);
        if (hookable(w)) w->callback(dispatch_cb);
    }
}

}  // namespace

void (*main_window_closing_hook)() = nullptr;

xMainForm::xMainForm(int w, int h, const char*) : Fl_Double_Window(w, h, MAIN_WINDOW_TITLE) {
    // The start-up operations run inside this constructor and reach the
    // window through the process-wide reference.
    main_form = this;
    build_frame();
    end();
    init_main_window();
}

xMainForm::~xMainForm() {
    Fl::remove_handler(on_function_key);
    // The factory-settings window works on this window; it goes with it.
    if (factory_window && factory_window->main_window == this) delete factory_window;
    if (main_form == this) {
        if (main_window_closing_hook) main_window_closing_hook();
        main_form = nullptr;
    }
}

void xMainForm::set_pump_address(int address) {
    uint8_t a = uint8_t(address & 0xFF);
    zove_device.address = a;
    connection_settings.pump_address = a;
    char text[64];
    snprintf(text, sizeof text, tr_format("Pump address %d"), int(a));
    status_line->copy_label(text);
    status_line->redraw();
}

void xMainForm::enable_settings_tabs(int flag) {
    Fl_Group* tabs[3] = {main_settings_tab, extra_settings_tab, side_nozzle_tab};
    for (Fl_Group* t : tabs) {
        if (flag)
            t->activate();
        else
            t->deactivate();
    }
    tab_bar->redraw();
}

void xMainForm::hook_widgets() {
    // 1 and 2: the buttons and lists that are direct children of the tabs
    // and of the command group.
    hook_children(main_tab);
    hook_children(command_group);
    hook_children(main_settings_tab);
    hook_children(extra_settings_tab);
    hook_children(side_nozzle_tab);
    hook_children(load_tab);
    // 3: widgets inside sub-groups that still run an operation.
    Fl_Widget* extra[] = {standard_mode_radio, totals_radio,     performance_radio, test_radio,
                          test_0_9_radio,      immediate_start_radio, start_20ml_radio,
                          no_counting_radio,   count_3s_radio,   clear_buttons[0],  clear_buttons[1],
                          tab_bar};
    for (Fl_Widget* w : extra) w->callback(dispatch_cb);
    // 4: the two fields that keep their radio buttons in step on every edit.
    slow_start_field->callback(dispatch_cb);
    slow_start_field->when(FL_WHEN_CHANGED);
    overfill_buffer_field->callback(dispatch_cb);
    overfill_buffer_field->when(FL_WHEN_CHANGED);
    // 5: "Leave bootloader", hooked by step 1, gets its own callback later
    // (give_leave_bootloader_callback, step 8 of the start-up).
}

void xMainForm::give_leave_bootloader_callback() { leave_bootloader_button->callback(leave_bootloader_cb); }

namespace {

// One radio pair coupled to an integer field: pressing a button puts its
// value into the field; editing the field turns on the button whose value
// it now holds, or both off. A text that is not a number says nothing about
// the mode. Setting the matching button alone could leave both on when the
// text changes in one step (paste); setonly keeps exactly one.
struct RadioValue {
    Fl_Round_Button* button;
    int64_t value;
    const char* text;  // the field's text for the value, already looked up
};

void couple_radio_pair(Fl_Widget* w, Fl_Input* field, RadioValue a, RadioValue b) {
    if (w == a.button) {
        field->value(a.text);
    } else if (w == b.button) {
        field->value(b.text);
    } else {
        int ok = 0;
        const int64_t v = parse_leading_int(field->value(), &ok);
        if (ok && v == a.value) {
            a.button->setonly();
        } else if (ok && v == b.value) {
            b.button->setonly();
        } else {
            a.button->value(0);
            b.button->value(0);
        }
    }
}

}  // namespace

void xMainForm::start_mode_changed(Fl_Widget* w) {
    couple_radio_pair(w, slow_start_field, {immediate_start_radio, 25500, tr("25500")},
                      {start_20ml_radio, 0, tr("0")});
}

void xMainForm::overfill_mode_changed(Fl_Widget* w) {
    couple_radio_pair(w, overfill_buffer_field, {no_counting_radio, 2550, tr("2550")},
                      {count_3s_radio, 2540, tr("2540")});
}

void xMainForm::on_button(Fl_Widget* w) {
    if (!w || operation_running()) return;
    OperationScope running;
    // --- shell ---
    if (w == open_port_button) port_button();
    else if (w == tab_bar) tab_changed();
    // --- identification ---
    else if (w == get_identifier_button) get_identifier();
    else if (w == broadcast_search_button) broadcast_search();
    else if (w == search_pumps_button) search_pumps();
    else if (w == restart_button) restart_controller();
    // --- service commands ---
    else if (w == read_diagnostics_button) read_diagnostics();
    else if (w == show_totals_button) show_totals();
    else if (w == controller_clear_button) controller_clear();
    else if (w == imitator_button) toggle_imitator();
    else if (w == standard_mode_radio) set_display_mode(0);
    else if (w == totals_radio) set_display_mode(3);
    else if (w == performance_radio) set_display_mode(1);
    else if (w == test_radio) set_display_mode(2);
    else if (w == test_0_9_radio) set_display_mode(11);
    // --- passwords ---
    else if (w == change_admin_button) change_admin_password();
    else if (w == change_calibration_button) change_calibration_password();
    // --- settings, images, firmware ---
    else if (w == factory_settings_button) open_factory_dialog();
    else if (w == read_image_button) save_image();
    else if (w == write_image_button) load_image();
    else if (w == firmware_update_button) start_firmware_update();
    else if (w == extended_firmware_update_button) start_extended_update();
    else if (w == main_read_button) read_main();
    else if (w == main_save_button) write_main();
    else if (w == extra_read_button) read_extra();
    else if (w == extra_save_button) write_extra();
    else if (w == side_read_button) read_sides();
    else if (w == side_write_button) write_meters();
    else if (w == clear_buttons[0]) clear_side(0);
    else if (w == clear_buttons[1]) clear_side(1);
    // --- the two couplings of "Main settings" ---
    else if (w == immediate_start_radio || w == start_20ml_radio || w == slow_start_field)
        start_mode_changed(w);
    else if (w == no_counting_radio || w == count_3s_radio || w == overfill_buffer_field)
        overfill_mode_changed(w);
    // --- "Load" ---
    else if (w == side_a_radio) select_side(0);
    else if (w == side_b_radio) select_side(1);
    else if (w == nozzle_list) select_nozzle();
    else if (w == load_volume_button) load_volume();
    else if (w == load_amount_button) load_amount();
    else if (w == fulltank_button) fulltank();
    else if (w == finish_button) finish_filling();
    else if (w == suspend_button) suspend_filling();
    else if (w == continue_button) continue_filling();
    else if (w == set_price_button) set_price();
    else if (w == test_prices_button) test_prices();
    else if (w == sip_diag_button) sip_diag();
    else if (w == sip_set_address_button) sip_set_address();
    // Every other hooked widget (port list, baud field, choice lists, the
    // check box, the nozzle indicators) runs nothing.
}

void xMainForm::tab_changed() {
    if (!port_handle()) return;
    Fl_Widget* t = tab_bar->value();
    if (t == side_nozzle_tab)
        read_sides();
    else if (t == extra_settings_tab)
        read_extra();
    else if (t == load_tab)
        load_tab_activate();
}

int on_function_key(int event) {
    if (event != FL_SHORTCUT) return 0;
    // Lone Alt or Ctrl presses arrive here too; they are not F keys.
    if (Fl::event_state(FL_ALT)) return 0;
    int key = Fl::event_key();
    if (key < FL_F + 1 || key > FL_F + 12) return 0;
    if (!main_form || operation_running()) return 0;
    OperationScope running;
    xMainForm* f = main_form;
    int address = key - FL_F;
    f->set_pump_address(address);
    f->tab_bar->value(f->main_tab);
    f->identify_and_read(uint8_t(address));
    return 1;
}
