// The main window's construction, the dispatcher every hooked widget calls,
// the tab-change rules, the two radio couplings of "Main settings", the
// F-key handler, the log pane, and how the window answers the workflows
// (its callbacks and the change notices). The widgets and lists are built
// in ui/main_form_tabs.cpp; the start-up sequence and the port button are
// ui/startup.cpp; the adapters of the operations are ui/main_tab.cpp,
// ui/settings_tabs.cpp and ui/load_tab.cpp.
#include "ui/main_form.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include "core/catalog.h"
#include "core/numbers.h"
#include "core/passwords.h"
#include "core/service_text.h"
#include "ui/dialogs.h"
#include "ui/factory_set.h"
#include "ui/line_watch.h"
#include "ui/log_pane.h"
#include "ui/port_field.h"
#include "workflow/identify.h"
#include "workflow/monitor.h"
#include "workflow/safety.h"

const char* const MAIN_WINDOW_TITLE = "Vantorix v3 Oct  9 2024";
xMainForm* main_form = nullptr;

namespace {

// Colours of the password fields.
constexpr unsigned PW_COLOR_LOCKED = 88;
constexpr unsigned PW_COLOR_NORMAL = 49;

// Every hooked widget carries its window as the callback's data.
void dispatch_cb(Fl_Widget* w, void* form) { static_cast<xMainForm*>(form)->on_button(w); }

// The window's own callback: FLTK runs it for the close control and for an
// Escape that no widget took. A key pressed out of habit must not end the
// program in the middle of a filling or a download, so Escape does nothing.
void close_cb(Fl_Widget*, void* form) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    static_cast<xMainForm*>(form)->request_close();
}

void leave_bootloader_cb(Fl_Widget*, void* form) {
    xMainForm* f = static_cast<xMainForm*>(form);
    f->run_operation([f] {
        if (f->leave_bootloader() == 0) f->log_line(tr("Error!\n"));
    });
}

bool hookable(Fl_Widget* w) {
    return dynamic_cast<Fl_Button*>(w) || dynamic_cast<Fl_Choice*>(w) ||
           dynamic_cast<Fl_Input_Choice*>(w);
}

void hook_children(Fl_Group* g, xMainForm* form) {
    for (int i = 0; i < g->children(); ++i) {
        Fl_Widget* w = g->child(i);
        if (hookable(w)) w->callback(dispatch_cb, form);
    }
}

// "Not set" / "Locked" / "****" and red or grey; the colour test does not
// depend on the text test, so a locked but unset password reads "Not set"
// on red.
void show_password(Fl_Int_Input* field, bool set, bool locked) {
    if (!field) return;
    field->value(!set ? tr("Not set") : locked ? tr("Locked") : "****");
    field->color(locked ? PW_COLOR_LOCKED : PW_COLOR_NORMAL);
    field->redraw();
}

}  // namespace

xMainForm::xMainForm(int w, int h, Session& s, const char*)
    : Fl_Double_Window(w, h, MAIN_WINDOW_TITLE), session(s) {
    // The application-wide function-key handler has no data of its own: it
    // reaches the window through this reference.
    main_form = this;
    make_callbacks();
    build_frame();
    end();
    callback(close_cb, this);
}

xMainForm::~xMainForm() {
    Fl::remove_handler(on_function_key);
    stop_monitor_timer();
    end_live_view();
    stop_line_watch(this);
    // The factory-settings window works on this window; it goes with it.
    delete factory_window;
    if (log_pane) log_pane->detach();
    delete log_buffer;
    if (main_form == this) main_form = nullptr;
}

void xMainForm::make_callbacks() {
    callbacks.on_log = [this](const char* line) { log_line(line); };
    callbacks.on_clear_log = [this] {
        if (log_buffer) log_buffer->text("");
    };
    callbacks.on_alert = [](const char* text) { dlg_alert(text); };
    callbacks.on_ask = [](const char* question) { return dlg_ask(question); };
    callbacks.on_password = [](const char* prompt, std::string* typed) {
        const char* text = dlg_password(prompt);
        if (!text) return false;
        *typed = text;
        return true;
    };
    callbacks.on_choose_file = [](const char* title, const char* filter, bool save, std::string* path) {
        const char* chosen = dlg_file_chooser(title, filter, save ? 1 : 0, nullptr);
        if (!chosen) return false;
        *path = chosen;  // the next dialog reuses the answer's storage
        return true;
    };
    // Lets the toolkit repaint and handle pending events; buttons pressed
    // meanwhile are ignored by the operation interlock.
    callbacks.on_pass = [] { Fl::check(); };
    callbacks.on_change = [this](SessionChange what) { on_session_change(what); };
}

void xMainForm::log_line(const char* text) {
    if (!text) text = "";
    // The copy goes out line by line, so a pipe or a log file sees every
    // line as it happens.
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    if (!log_buffer) return;
    log_buffer->append(text);
    log_buffer->append("\n");
    if (log_pane) log_pane->scroll(log_buffer->count_lines(0, log_buffer->length()), 0);
}

void xMainForm::on_session_change(SessionChange what) {
    switch (what) {
        case CHANGE_PUMP_ADDRESS: {
            char text[64];
            snprintf(text, sizeof text, tr_format("Pump address %d"), int(session.pump_address()));
            status_line->copy_label(text);
            status_line->redraw();
            break;
        }
        case CHANGE_MAIN_SETTINGS:
            enable_settings_tabs(session.main_valid ? 1 : 0);
            if (session.main_valid) show_main();
            break;
        case CHANGE_PASSWORD_STATE: show_password_state(); break;
        case CHANGE_MODE_BYTE:
            imitator_button->value(imitator_on(session.mode_byte) ? 1 : 0);
            if (session.mode_byte_read)
                imitator_button->activate();
            else
                imitator_button->deactivate();
            break;
        case CHANGE_EXTRA_SETTINGS: show_extra(); break;
        case CHANGE_SIDES: show_sides(); break;
        case CHANGE_PORT:
            if (session.port()) {
                open_port_button->label(tr("Close Port"));
                port_list->deactivate();
                baud_field->deactivate();
                command_group->activate();
            } else {
                stop_monitor_timer();
                open_port_button->label(tr("Open Port"));
                port_list->activate();
                baud_field->activate();
                command_group->deactivate();
            }
            break;
    }
}

void xMainForm::show_password_state() {
    show_password(admin_password_field, admin_password_set(session.password_flags),
                  admin_entry_locked(session.password_lock));
    show_password(calibration_password_field, calibration_password_set(session.password_flags),
                  calibration_entry_locked(session.password_lock));
}

void xMainForm::run_operation(const std::function<void()>& op) {
    if (operation_running(session)) return;
    {
        OperationScope running(session);
        // The monitor was drained for the operation; it goes on 0.05 s
        // later, as soon as the operation lets it.
        if (load_tab_in_front() && session.port()) arm_monitor(workflow::MONITOR_PERIOD_S);
        op();
    }
    // What the line tells (an echoing converter, a device gone) is looked at
    // after every operation.
    watch_line();
}

bool xMainForm::request_close() {
    const workflow::QuitVerdict verdict = workflow::quit_verdict(session);
    if (verdict != workflow::QUIT_ALLOWED) {
        dlg_alert(workflow::quit_refusal_text(session, verdict).c_str());
        return false;
    }
    bool quit = false;
    {
        // No key or timer starts an operation while the question is open.
        OperationScope asking(session);
        quit = dlg_ask(tr("Quit the program?"));
    }
    if (!quit) return false;
    // The program ends when its last window closes.
    if (factory_window) factory_window->hide();
    hide();
    return true;
}

void xMainForm::set_pump_address(int address) { workflow::set_pump_address(session, callbacks, address); }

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
    hook_children(main_tab, this);
    hook_children(command_group, this);
    hook_children(main_settings_tab, this);
    hook_children(extra_settings_tab, this);
    hook_children(side_nozzle_tab, this);
    hook_children(load_tab, this);
    // 3: widgets inside sub-groups that still run an operation.
    Fl_Widget* extra[] = {standard_mode_radio, totals_radio,     performance_radio, test_radio,
                          test_0_9_radio,      immediate_start_radio, start_20ml_radio,
                          no_counting_radio,   count_3s_radio,   clear_buttons[0],  clear_buttons[1],
                          tab_bar};
    for (Fl_Widget* w : extra) w->callback(dispatch_cb, this);
    // 4: the two fields that keep their radio buttons in step on every edit.
    slow_start_field->callback(dispatch_cb, this);
    slow_start_field->when(FL_WHEN_CHANGED);
    overfill_buffer_field->callback(dispatch_cb, this);
    overfill_buffer_field->when(FL_WHEN_CHANGED);
    // 5: "Leave bootloader", hooked by step 1, gets its own callback later
    // (give_leave_bootloader_callback, step 8 of the start-up).
}

void xMainForm::give_leave_bootloader_callback() { leave_bootloader_button->callback(leave_bootloader_cb, this); }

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
    if (!w) return;
    run_operation([this, w] {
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
        else if (w == record_button) toggle_recording();
        // Every other hooked widget (port list, baud field, choice lists, the
        // check box, the nozzle indicators) runs nothing.
    });
}

void xMainForm::tab_changed() {
    if (!session.port()) return;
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
    const int key = Fl::event_key();
    if (key < FL_F + 1 || key > FL_F + 12) return 0;
    if (!main_form || operation_running(main_form->session)) return 0;
    xMainForm* f = main_form;
    const int address = key - FL_F;
    f->run_operation([f, address] {
        f->set_pump_address(address);
        f->tab_bar->value(f->main_tab);
        f->identify_and_read(uint8_t(address));
    });
    return 1;
}
