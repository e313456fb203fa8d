// The service commands: diagnostics dump, every nozzle's totals, display
// test patterns, the pump imitator, controller clear, the side's wrong-clear
// counter, and the two operations for the meters on the peripheral line.
//
// Writes of a single byte get a reply the controller does not use to say
// whether it took them, so the two that change the controller on a plain
// click -- "Imitator" and the side "Clear" buttons -- pass the admin
// password gate first and then look at the controller again: the mode byte
// is read back, the side records are re-read. Success is reported only when
// the controller shows the change.
#include <cstdio>
#include <cstring>

#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Multiline_Input.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/records.h"
#include "core/service_text.h"
#include "ops/passwords.h"
#include "ops/status_monitor.h"
#include "ui/dialogs.h"
#include "ui/log_pane.h"
#include "ui/main_form.h"

namespace {

int write_byte(uint32_t address, uint8_t value) {
    return write_block(zove_device, service_register(address, 1), &value, 1);
}

int read_register(uint32_t address, void* dest, int count) {
    return read_block(zove_device, service_register(address, count), dest);
}

// Runs one request with the controller object addressed to the watched
// side, and puts its address back.
template <class Request>
int at_side(Request&& request) {
    const uint8_t kept = zove_device.address;
    zove_device.address = side_address;
    const int res = request();
    zove_device.address = kept;
    return res;
}

void logf(const char* format, int value) {
    char line[128];
    snprintf(line, sizeof line, format, value);
    log_line(line);
}

}  // namespace

void xMainForm::read_diagnostics() {
    DiagnosticsDump d;
    read_diagnostics_dump(zove_device, &d);
    char line[128];
    for (int k = 0; k < DIAG_BYTE_COUNT; ++k) {
        format_diag_byte(DIAG_BYTE_ADDRS[k], d.byte_result[k], d.bytes[k], line, sizeof line);
        log_line(line);
    }
    for (int i = 0; i < DIAG_COUNTERS; ++i) {
        format_diag_counters(i, d.arrays[0], d.arrays[1], d.arrays[2], line, sizeof line);
        log_line(line);
    }
}

void xMainForm::show_totals() {
    if (main_read.side_count * main_read.noz_count == 0) dlg_alert(tr("Please read device id first"));
    list_totals(zove_device, main_read, log_line);
}

void xMainForm::set_display_mode(int mode) {
    logf(tr_format("Display mode result=%d"), write_byte(REG_DISPLAY_MODE, uint8_t(mode)));
}

void xMainForm::toggle_imitator() {
    const uint8_t wanted = imitator_toggled(mode_byte);
    if (ensure_admin_access(0) == 1) {
        int res = write_byte(BLOCK_MODE_BYTE.address, wanted);
        if (res == RES_OK) {
            uint8_t now = 0;
            res = read_block(zove_device, BLOCK_MODE_BYTE, &now);
            if (res == RES_OK) {
                mode_byte = now;
                if (imitator_on(now) != imitator_on(wanted)) res = RES_REFUSED;
            }
        }
        logf(tr_format("Imit result=%d"), res);
    }
    if (imitator_button) imitator_button->value(imitator_on(mode_byte) ? 1 : 0);
}

void xMainForm::controller_clear() {
    if (ensure_admin_access(0) != 1) return;
    if (dlg_choice(tr("This will set all pump totals to 0"), tr("No"), tr("Yes"), nullptr) != 1) return;
    logf(tr_format("Controller clear result=%d"), write_byte(REG_CONTROLLER_CLEAR, CONTROLLER_CLEAR_KEY));
    restart_controller();
}

void xMainForm::clear_side(int side) {
    if (side < 0 || side >= SIDE_RECORD_COUNT) return;
    if (ensure_admin_access(0) != 1) return;
    int res = write_byte(REG_WRONG_CLEAR, uint8_t(side));
    int reread[SIDE_RECORD_COUNT];
    read_side_records(zove_device, reread);
    if (res == RES_OK) res = reread[side];
    if (res == RES_OK && side_records[side].wrong_clear_count != 0) res = RES_REFUSED;
    dlg_alert(res == RES_OK ? tr("Ok") : tr("Operation failed"));
    show_sides();
}

void xMainForm::sip_diag() {
    pause_status_monitor();
    uint8_t data[SIP_DIAG_BYTES];
    const int res = at_side([&] { return read_register(REG_SIP_DIAG, data, SIP_DIAG_BYTES); });
    char text[SIP_TEXT_SIZE];
    if (res == RES_OK)
        format_sip_diag(data, text, sizeof text);
    else
        snprintf(text, sizeof text, "%s", tr("Read error"));
    if (sip_diag_field) sip_diag_field->value(text);
}

void xMainForm::sip_set_address() {
    dlg_alert(tr("Set the desired meter's switch to 'calibrate'.\nTake the corresponding nozzle out"));
    if (nozzles_out_count(nozzle_out_mask) != 1) {
        dlg_alert(tr("No nozzles (or more than 1) were taken out"));
        return;
    }
    pause_status_monitor();
    uint8_t record[SIP_ADDRESS_BYTES];
    // The record goes back to the controller as it was read, so it is read
    // with its CRC: a damaged or shifted reply must never be written into
    // the meter's settings.
    SettingsBlock checked = service_register(REG_SIP_ADDRESS, SIP_ADDRESS_BYTES);
    checked.check_mode = READ_CHECK_CRC;
    int res = at_side([&] { return read_block(zove_device, checked, record); });
    if (res != RES_OK) {
        dlg_alert(tr("Read error"));
        return;
    }
    if (record[0] == 0) {
        dlg_alert(tr("Meter does not reply"));
        return;
    }
    res = at_side([&] {
        return write_block(zove_device, service_register(REG_SIP_ADDRESS, SIP_ADDRESS_BYTES), record,
                           SIP_ADDRESS_BYTES);
    });
    if (res != RES_OK) dlg_alert(tr("Meter does not reply. Address changing failed"));
}
