// Start-up and the life of the one connection: the main window's
// initialisation (dialog labels, lists, configuration file, hooking, F keys,
// pump-address prompt, clock, port open, identification, first settings
// read), the port button, and the program's start with its icon.
#include "app/startup.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_ask.H>

#include "core/catalog.h"
#include "core/config.h"
#include "core/connection.h"
#include "core/numbers.h"
#include "core/operation.h"
#include "core/records.h"
#include "ops/passwords.h"
#include "ops/status_monitor.h"
#include "port/clock.h"
#include "port/port.h"
#include "settings/side_nozzle.h"
#include "ui/dialogs.h"
#include "ui/factory_set.h"
#include "ui/line_watch.h"
#include "ui/main_form.h"
#include "vx_version.h"

namespace {

#include "ui/vantorix_v3.xpm"  // NOLINT: the icon image, compiled in

}  // namespace

int pump_address_from_text(const char* text) {
    if (!text) return 1;  // cancelled
    // The low 8 bits: 300 gives 44, -1 gives 255.
    return int(uint64_t(parse_leading_int(text)) & 0xFF);
}

void xMainForm::init_main_window() {
    operation_begin();  // no button or F key may start an operation meanwhile
    // What the line tells (an echoing converter, a device gone) is looked at
    // after every operation, this start-up included.
    start_line_watch();

    // 1. The standard dialogs' button labels.
    fl_no = tr("No");
    fl_yes = tr("Yes");
    fl_ok = tr("OK");
    fl_cancel = tr("Cancel");
    fl_close = tr("Close");
    dlg_pin_file_chooser();
    // 2. Lists.
    fill_choices();
    // 3. The one controller object, not connected yet. A window built again
    // in the same process (the tests do it) starts from a fresh object too.
    renew_controller();
    // 4., 5.
    enable_settings_tabs(0);
    load_config();
    // 6.
    hook_widgets();
    // 7. Installed once: a second window must not add a second handler.
    Fl::remove_handler(on_function_key);
    Fl::add_handler(on_function_key);
    // 8.
    give_leave_bootloader_callback();
    // 9. The pump address.
    set_pump_address(pump_address_from_text(dlg_input(tr("Enter pump address"), "1")));
    // 10., 11.
    ClockStart();
    PortTableInit();
    // 12.
    PortHandle h = 0;
    if (PortOpen(&h, connection_settings.port_name) != 0 || h == 0) {
        dlg_alert(tr("Cannot open serial port"));
        operation_end();
        return;
    }
    attach_port(h);
    // 13. Only an exact match selects an entry; a name the enumeration does
    // not list (a TCP port, a path) leaves the list without a selection.
    port_list->value(static_cast<const Fl_Menu_Item*>(nullptr));
    for (int i = 0; i < port_list->size() - 1; ++i) {
        const char* t = port_list->text(i);
        if (t && strcmp(t, connection_settings.port_name) == 0) {
            port_list->value(i);
            break;
        }
    }
    // 14.
    // The baud list holds the rates of the channel baud codes.
    int entry = -1;
    for (int i = 0; i < BAUD_CODE_COUNT; ++i)
        if (connection_settings.baud_rate == int32_t(BAUD_CODES[i]) * 100) entry = i;
    if (entry >= 0) {
        baud_field->value(entry);
    } else {
        char text[16];
        snprintf(text, sizeof text, "%d", int(connection_settings.baud_rate));
        baud_field->value(text);
    }
    // 15.
    char text[16];
    snprintf(text, sizeof text, "%d", int(connection_settings.max_baud_rate));
    max_baud_field->value(text);
    // 16., 17.
    PortSetLine(port_handle(), connection_settings.baud_rate, uint8_t(connection_settings.data_bits),
                connection_settings.parity, uint8_t(connection_settings.stop_bits));
    // 18.
    open_port_button->label(tr("Close Port"));
    port_list->deactivate();
    baud_field->deactivate();
    // 19.
    identify_and_read(connection_settings.pump_address);
    operation_end();
}

void xMainForm::close_port() {
    detach_port();
    open_port_button->label(tr("Open Port"));
    port_list->activate();
    baud_field->activate();
    enable_settings_tabs(0);
    command_group->deactivate();
}

void xMainForm::port_button() {
    if (port_handle()) {
        close_port();
        return;
    }
    // No entry chosen counts as a port that cannot be opened.
    const int index = port_list->value();
    const char* name = index >= 0 ? port_list->text(index) : nullptr;
    PortHandle h = 0;
    if (!name || PortOpen(&h, name) != 0 || h == 0) {
        dlg_alert(tr("Cannot open serial port"));
        return;
    }
    attach_port(h);
    const int32_t baud = clamp_int32(parse_leading_int(baud_field->value()));
    const int32_t max_baud = clamp_int32(parse_leading_int(max_baud_field->value()));
    PortSetLine(h, baud, uint8_t(connection_settings.data_bits), connection_settings.parity,
                uint8_t(connection_settings.stop_bits));
    connection_settings.baud_rate = baud;
    connection_settings.max_baud_rate = max_baud;
    snprintf(connection_settings.port_name, sizeof connection_settings.port_name, "%s", name);
    save_config();
    open_port_button->label(tr("Close Port"));
    port_list->deactivate();
    baud_field->deactivate();
    command_group->activate();
}

xMainForm* build_main_window() {
    // A new main window starts with the monitor stopped and its shared
    // state fresh (a test builds one window after another in one process).
    reset_status_monitor();
    xMainForm* form = new xMainForm(996, 615, MAIN_WINDOW_TITLE);
    form->resize(273, 197, 996, 615);
    form->resizable(form);
    // The factory-settings window, hidden until its button shows it.
    build_factory_window(form);
    return form;
}

int run_program(int argc, char** argv) {
    xMainForm* form = build_main_window();
    // The icon: one small image of our own, used for every window.
    static Fl_Pixmap pixmap(vantorix_v3_xpm);
    static Fl_RGB_Image icon(&pixmap, FL_GRAY);
    Fl_Window::default_icon(&icon);
    // The window class is the application's id, the name of its desktop
    // entry, so a dock ties the window to that entry and its icon. FLTK's
    // standard option -name still overrides it.
    form->xclass(VX_APP_ID);
    form->show(argc, argv);
    return Fl::run();
}

void reset_process_state() {
    // Timers and windows first: nothing may fire on state being reset.
    stop_line_watch();
    reset_status_monitor();
    reset_factory_window();
    reset_side_nozzle_state();
    reset_connection();
    reset_records();
    reset_password_state();
    reset_operations();
}
