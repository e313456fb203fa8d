// Start-up and the life of the one connection in the window: the main
// window's initialisation (dialog labels, lists, configuration file,
// hooking, F keys, pump-address prompt, clock, port open, identification,
// first settings read) and the port button. The program's own steps around
// it (catalog, windows, icon, event loop) are app/main.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/fl_ask.H>

#include "core/catalog.h"
#include "core/config.h"
#include "core/numbers.h"
#include "core/records.h"
#include "port/port.h"
#include "ui/dialogs.h"
#include "ui/factory_set.h"
#include "ui/line_watch.h"
#include "ui/main_form.h"
#include "ui/port_field.h"
#include "workflow/connection.h"
#include "workflow/identify.h"
#include "workflow/port_names.h"

int pump_address_from_text(const char* text) {
    if (!text) return 1;  // cancelled
    // The low 8 bits: 300 gives 44, -1 gives 255.
    return int(uint64_t(parse_leading_int(text)) & 0xFF);
}

void xMainForm::init_main_window() {
    {
        // No button or F key may start an operation meanwhile (the prompt and
        // the alert run the toolkit's loop).
        OperationScope running(session);
        start_up();
    }
    // What the line tells (an echoing converter, a device gone) is looked at
    // after every operation, this start-up included, and once a second.
    watch_line();
    start_line_watch(this);
}

void xMainForm::start_up() {
    // 1. The standard dialogs' button labels.
    fl_no = tr("No");
    fl_yes = tr("Yes");
    fl_ok = tr("OK");
    fl_cancel = tr("Cancel");
    fl_close = tr("Close");
    dlg_pin_file_chooser();
    // 2. Lists.
    fill_choices();
    // 3. The controller object, not connected yet, is the session's.
    // 4., 5.
    enable_settings_tabs(0);
    load_config(session.connection_settings);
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
    workflow::start_clock_and_ports();
    // 12., 16., 17.: the port opened with its line settings.
    // 13. The port field shows the configured port, listed or not (a TCP
    // port, a path), also when it does not open: the user sees which one
    // failed and can correct it.
    const ConnectionSettings& c = session.connection_settings;
    port_list->value(c.port_name);
    int os_error = 0;
    const int opened = workflow::open_configured_port(session, &os_error);
    if (opened != PORT_OK) {
        dlg_alert(workflow::port_open_failure_text(c.port_name, opened, os_error).c_str());
        return;
    }
    // 14. The baud list holds the rates of the channel baud codes.
    int entry = -1;
    for (int i = 0; i < BAUD_CODE_COUNT; ++i)
        if (c.baud_rate == int32_t(BAUD_CODES[i]) * 100) entry = i;
    char text[16];
    if (entry >= 0) {
        baud_field->value(entry);
    } else {
        snprintf(text, sizeof text, "%d", int(c.baud_rate));
        baud_field->value(text);
    }
    // 15.
    snprintf(text, sizeof text, "%d", int(c.max_baud_rate));
    max_baud_field->value(text);
    // 18.
    open_port_button->label(tr("Close Port"));
    port_list->deactivate();
    baud_field->deactivate();
    // 19.
    identify_and_read(c.pump_address);
}

void xMainForm::close_port() { workflow::close_port(session, callbacks); }

void xMainForm::port_button() {
    if (session.port()) {
        close_port();
        return;
    }
    // The name as typed or chosen; surrounding blanks are no part of it.
    std::string name = port_list->value() ? port_list->value() : "";
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    const int32_t baud = clamp_int32(parse_leading_int(baud_field->value()));
    const int32_t max_baud = clamp_int32(parse_leading_int(max_baud_field->value()));
    int os_error = 0;
    // The configuration file keeps the name as one word: a name with a blank
    // in it could not be read back.
    const bool usable = !name.empty() && name.find_first_of(" \t") == std::string::npos;
    const int opened =
        usable ? workflow::open_port(session, callbacks, name.c_str(), baud, max_baud, &os_error) : PORT_ERR_NAME;
    if (opened != PORT_OK) dlg_alert(workflow::port_open_failure_text(name.c_str(), opened, os_error).c_str());
}

xMainForm* build_main_window(Session& s) {
    xMainForm* form = new xMainForm(996, 615, s, MAIN_WINDOW_TITLE);
    form->init_main_window();
    form->resize(273, 197, 996, 615);
    form->resizable(form);
    // The factory-settings window, hidden until its button shows it.
    build_factory_window(form);
    return form;
}
