#include "firmware/firmware_update.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include "core/boot_frames.h"
#include "core/catalog.h"
#include "core/codepage.h"
#include "core/connection.h"
#include "core/firmware_download.h"
#include "core/numbers.h"
#include "core/records.h"
#include "port/clock.h"
#include "port/port.h"
#include "protocol/frame.h"
#include "protocol/run.h"
#include "protocol/zove_device.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"

namespace {

void restore_line() {
    const ConnectionSettings& c = connection_settings;
    PortSetLine(port_handle(), c.baud_rate, uint8_t(c.data_bits), c.parity, uint8_t(c.stop_bits));
}

// Lets the toolkit repaint the log pane and handle pending events. Buttons
// pressed meanwhile are ignored by the operation interlock.
void event_pass() { Fl::check(); }

int field_number(const char* text) {
    const int64_t v = parse_leading_int(text ? text : "");
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}

// The progress number shown in the log pane, replaced in place at the
// position where it was written, whatever text arrives after it.
class Progress {
public:
    void show(uint32_t offset) {
        Fl_Text_Buffer* b = log_buffer();
        if (!b) return;
        char text[16];
        snprintf(text, sizeof text, "%05X", unsigned(offset));
        if (pos_ >= 0 && pos_ + len_ <= b->length()) {
            b->replace(pos_, pos_ + len_, text);
        } else {
            pos_ = b->length();
            b->append(text);
        }
        len_ = int(strlen(text));
        if (main_form && main_form->log_pane && main_form->log_pane->buffer() == b)
            main_form->log_pane->scroll(b->count_lines(0, b->length()), 0);
    }

private:
    int pos_ = -1;
    int len_ = 0;
};

}  // namespace

int boot_switch(uint8_t address, int enter) {
    return switch_boot_mode(port_handle(), address, enter, connection_settings, event_pass) == RES_OK ? 1 : 0;
}

void update_firmware(const char* path) {
    FirmwareFile file(path);
    if (!file.is_open()) {
        dlg_alert(tr("Cannot open file."));
        restore_line();
        return;
    }
    FirmwareTarget target;
    target.port = port_handle();
    target.address = connection_settings.pump_address;
    target.line = connection_settings;
    // The rates as the window shows them: the max baud field and the port
    // row's baud field.
    target.max_baud = main_form && main_form->max_baud_field ? field_number(main_form->max_baud_field->value())
                                                             : connection_settings.max_baud_rate;
    target.current_baud = main_form && main_form->baud_field ? field_number(main_form->baud_field->value())
                                                             : connection_settings.baud_rate;
    Progress progress;
    FirmwareCallbacks cb;
    cb.message = [](FirmwareMessageKind kind, const char* text) {
        if (kind == FW_ALERT) dlg_alert(text);
        else log_line(text);
    };
    cb.sending = [&progress](uint32_t, uint32_t, uint32_t offset) { progress.show(offset); };
    cb.pass = event_pass;
    download_firmware(target, file, cb);
}

void xMainForm::start_firmware_update() {
    const char* chosen = dlg_file_chooser(tr("Select a file"), FirmwareFilter(last_ident.type, false), 0, nullptr);
    if (!chosen) return;
    const std::string path = chosen;  // the next dialog reuses the answer's storage
    if (dlg_choice(tr("Start updating?"), tr("No"), tr("Yes"), nullptr) != 1) return;
    update_firmware(path.c_str());
}

namespace {

// The controller object's address and the current pump address as they
// were before the extended update, put back on every way out.
struct AddressRestorer {
    uint8_t device_address = zove_device.address;
    uint8_t pump_address = connection_settings.pump_address;
    ~AddressRestorer() {
        zove_device.address = device_address;
        connection_settings.pump_address = pump_address;
    }
};

}  // namespace

void xMainForm::start_extended_update() {
    const char* answer = dlg_input(tr("Enter device address"), "");
    if (!answer) return;
    const int parsed = ParseExtendedAddress(answer);
    if (parsed < 0) {
        dlg_alert(tr("The device address must be a hexadecimal number from 1 to EF."));
        return;
    }
    const uint8_t device = uint8_t(parsed);
    AddressRestorer restore;
    ZOVEDevice& dev = zove_device;
    dev.address = connection_settings.pump_address;
    DeviceIdent ident = {0, 0, 0};
    if (run_to_completion(dev, [&] { return dev.Identify(&ident, device); }) != RES_OK) {
        dlg_alert(tr("No connection"));
        return;
    }
    if (!FirmwareDeviceType(ident.type)) {
        dlg_alert(tr("Unsupported device"));
        return;
    }
    char text[TEXT_ID_SIZE + 127] = {};  // ReadTextId may fill 129 and more
    if (run_to_completion(dev, [&] { return dev.ReadTextId(text); }) == RES_OK) {
        text[TEXT_ID_SIZE - 1] = 0;
        char utf8[TEXT_ID_UTF8_SIZE];
        cp866_to_utf8(text, utf8, sizeof utf8);
        log_line(utf8);
    }
    dev.address = connection_settings.pump_address;
    connection_settings.pump_address = device;  // the boot commands go to the device
    const char* chosen = dlg_file_chooser(tr("Select a file"), FirmwareFilter(ident.type, true), 0, nullptr);
    if (!chosen) return;
    const std::string path = chosen;
    if (dlg_choice(tr("Start updating?"), tr("No"), tr("Yes"), nullptr) != 1) return;
    update_firmware(path.c_str());
}

int xMainForm::leave_bootloader() { return boot_switch(connection_settings.pump_address, 0); }
