// Identification and the buttons built on it: "Get identifier", "Broadcast
// search", "Search pumps.." and "Restart".
#include "ops/identify.h"

#include <cstdio>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/identification.h"
#include "core/records.h"
#include "ops/passwords.h"
#include "protocol/run.h"
#include "ui/main_form.h"

int xMainForm::identify_controller(uint8_t address, int quiet) {
    // Forget the previous controller before anything else, whatever the
    // outcome, so no other controller's data is ever shown or written.
    memset(&main_read, 0, sizeof main_read);
    reset_password_state();
    enable_settings_tabs(0);
    if (!quiet) log_clear();

    IdentifyInfo info;
    const IdentifyOutcome outcome = identify_device(zove_device, address, !quiet, &info);
    if (outcome == IDENT_NO_CONNECTION) {
        if (!quiet) log_line(tr("No connection"));
        return 0;
    }
    last_ident = info.ident;
    if (outcome == IDENT_UNSUPPORTED) {
        if (!quiet) log_line(tr("Unsupported device"));
        return 0;
    }
    if (quiet) return 1;
    if (address == ADDR_ANY) set_pump_address(info.ident.address);
    if (outcome == IDENT_NO_TEXT) {
        log_line(tr("Cannot read text identifier"));
        return 0;
    }
    boot_mode = info.boot_mode;
    log_line(info.text_utf8);
    return 1;
}

int xMainForm::identify_and_read(uint8_t address) {
    const int r = identify_controller(address, 0);
    // A controller in its boot loader has no settings to read.
    if (r == 1 && boot_mode == 0) read_settings();
    return r;
}

void xMainForm::get_identifier() { identify_and_read(connection_settings.pump_address); }

void xMainForm::broadcast_search() { identify_and_read(ADDR_ANY); }

void xMainForm::search_pumps() {
    if (search_pumps_button) search_pumps_button->deactivate();
    cursor(FL_CURSOR_WAIT);
    for (int a = SEARCH_FIRST; a <= SEARCH_LAST; ++a) {
        int r = identify_controller(uint8_t(a), 1);
        char line[200];
        snprintf(line, sizeof line, r == 1 ? tr_format("Pump %02d found") : tr_format("Pump %02d not found"), a);
        log_line(line);
        // Let the pane show the line now; the button stays inactive, so the
        // search cannot be started a second time meanwhile.
        Fl::check();
    }
    if (search_pumps_button) search_pumps_button->activate();
    cursor(FL_CURSOR_DEFAULT);
}

int xMainForm::restart_controller() {
    const int r = restart_device(zove_device);
    char line[200];
    snprintf(line, sizeof line, tr_format("Reset result=%d"), r);
    log_line(line);
    return r;
}
