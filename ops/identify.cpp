// Identification and the buttons built on it: "Get identifier", "Broadcast
// search", "Search pumps.." and "Restart".
#include "ops/identify.h"

#include <cstdio>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>

#include "core/catalog.h"
#include "core/codepage.h"
#include "core/connection.h"
#include "core/records.h"
#include "ops/passwords.h"
#include "protocol/run.h"
#include "ui/main_form.h"

namespace {

constexpr uint32_t RESTART_ADDRESS = 0x88FFFF;
constexpr uint8_t RESTART_AREA = 0;
constexpr uint8_t RESTART_BYTE = 0x55;  // 'U'
constexpr int SEARCH_FIRST = 1;
constexpr int SEARCH_LAST = 32;

}  // namespace

int xMainForm::identify_controller(uint8_t address, int quiet) {
    // Forget the previous controller before anything else, whatever the
    // outcome, so no other controller's data is ever shown or written.
    memset(&main_read, 0, sizeof main_read);
    reset_password_state();
    enable_settings_tabs(0);
    if (!quiet) log_clear();
    ZOVEDevice& dev = zove_device;
    dev.address = address;

    DeviceIdent ident = {0, 0, 0};
    int r = run_to_completion(dev, [&] { return dev.Identify(&ident, address); });
    if (r != RES_OK) {
        if (!quiet) log_line(tr("No connection"));
        return 0;
    }
    last_ident = ident;
    if (ident.type != DEVICE_TYPE_PULSE && ident.type != DEVICE_TYPE_MASS) {
        if (!quiet) log_line(tr("Unsupported device"));
        return 0;
    }
    if (quiet) return 1;
    if (address == ADDR_ANY) set_pump_address(ident.address);

    char text[TEXT_ID_SIZE + 127] = {};  // ReadTextId asks for 129 at least
    r = run_to_completion(dev, [&] { return dev.ReadTextId(text); });
    if (r != RES_OK) {
        log_line(tr("Cannot read text identifier"));
        return 0;
    }
    text[TEXT_ID_SIZE - 1] = 0;
    boot_mode = strstr(text, "boot load") ? 1 : 0;
    char utf8[TEXT_ID_UTF8_SIZE];
    cp866_to_utf8(text, utf8, sizeof utf8);
    log_line(utf8);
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
        snprintf(line, sizeof line, r == 1 ? tr("Pump %02d found") : tr("Pump %02d not found"), a);
        log_line(line);
        // Let the pane show the line now; the button stays inactive, so the
        // search cannot be started a second time meanwhile.
        Fl::check();
    }
    if (search_pumps_button) search_pumps_button->activate();
    cursor(FL_CURSOR_DEFAULT);
}

int xMainForm::restart_controller() {
    const uint8_t b = RESTART_BYTE;
    const int r = run_to_completion(
        zove_device, [&] { return zove_device.WriteMemory(RESTART_ADDRESS, RESTART_AREA, &b, 1); });
    char line[200];
    snprintf(line, sizeof line, tr("Reset result=%d"), r);
    log_line(line);
    return r;
}
