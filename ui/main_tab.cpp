// The operations of the "Main" tab, each an adapter of its workflow:
// identification and the search (workflow/identify.h), passwords
// (workflow/passwords.h), the service commands (workflow/service.h),
// settings images (workflow/image.h) and the firmware update
// (workflow/firmware_download.h). The adapters read what the form holds,
// choose files, and run the workflow with the window's callbacks.
#include <cstdio>
#include <cstring>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include "core/boot_frames.h"
#include "core/catalog.h"
#include "core/numbers.h"
#include "ui/dialogs.h"
#include "ui/log_pane.h"
#include "ui/main_form.h"
#include "workflow/firmware_download.h"
#include "workflow/identify.h"
#include "workflow/image.h"
#include "workflow/passwords.h"
#include "workflow/service.h"

// --- identification -------------------------------------------------------------

int xMainForm::identify_controller(uint8_t address, int quiet) {
    return workflow::identify_controller(session, callbacks, address, quiet != 0) ? 1 : 0;
}

int xMainForm::identify_and_read(uint8_t address) {
    return workflow::identify_and_read(session, callbacks, address) ? 1 : 0;
}

void xMainForm::get_identifier() { workflow::get_identifier(session, callbacks); }

void xMainForm::broadcast_search() { workflow::broadcast_search(session, callbacks); }

void xMainForm::search_pumps() {
    // The button stays inactive meanwhile, so the search cannot be started a
    // second time while the window repaints between the probes.
    search_pumps_button->deactivate();
    cursor(FL_CURSOR_WAIT);
    workflow::search_pumps(session, callbacks);
    search_pumps_button->activate();
    cursor(FL_CURSOR_DEFAULT);
}

int xMainForm::restart_controller() { return workflow::restart_controller(session, callbacks); }

// --- passwords -------------------------------------------------------------------

int xMainForm::ensure_admin_access(int old_prompt) {
    return workflow::ensure_admin_access(session, callbacks, old_prompt != 0) ? 1 : 0;
}

int xMainForm::query_last_error() { return workflow::query_last_error(session); }

void xMainForm::change_admin_password() {
    workflow::change_admin_password(session, callbacks, admin_password_field->value());
}

void xMainForm::change_calibration_password() {
    workflow::change_calibration_password(session, callbacks, calibration_password_field->value());
}

// --- service commands ---------------------------------------------------------------

void xMainForm::read_diagnostics() { workflow::read_diagnostics(session, callbacks); }

void xMainForm::show_totals() { workflow::show_totals(session, callbacks); }

void xMainForm::set_display_mode(int mode) { workflow::set_display_mode(session, callbacks, mode); }

void xMainForm::toggle_imitator() { workflow::toggle_imitator(session, callbacks); }

void xMainForm::controller_clear() { workflow::controller_clear(session, callbacks); }

// --- settings images ------------------------------------------------------------------

void xMainForm::save_image() { workflow::save_image(session, callbacks); }

void xMainForm::load_image() { workflow::load_image(session, callbacks); }

// --- firmware update --------------------------------------------------------------------

namespace {

int field_number(const char* text) { return clamp_int32(parse_leading_int(text ? text : "")); }

// The progress shown in the log pane -- the block's flash offset and beside
// it the share of the image done, "04900 (45 %)" -- replaced in place at the
// position where it was written, whatever text arrives after it. A block
// sent shows the blocks done before it; its acknowledgement counts it.
class Progress {
public:
    explicit Progress(xMainForm& f) : f_(f) {}
    void show(uint32_t offset, uint32_t done, uint32_t total) {
        Fl_Text_Buffer* b = f_.log_buffer;
        char text[32];
        snprintf(text, sizeof text, "%05X (%u %%)", unsigned(offset), PercentDone(done, total));
        if (pos_ >= 0 && pos_ + len_ <= b->length()) {
            b->replace(pos_, pos_ + len_, text);
        } else {
            pos_ = b->length();
            b->append(text);
        }
        len_ = int(strlen(text));
        f_.log_pane->scroll(b->count_lines(0, b->length()), 0);
    }

private:
    xMainForm& f_;
    int pos_ = -1;
    int len_ = 0;
};

// The window's callbacks with the progress number counting up in place.
Callbacks with_progress(xMainForm& f, Progress& progress) {
    Callbacks cb = f.callbacks;
    // Sent: index blocks are done before it; acknowledged: index counts it.
    cb.on_progress = [&progress](uint32_t index, uint32_t total, uint32_t offset, bool) {
        progress.show(offset, index, total);
    };
    return cb;
}

}  // namespace

// The rates the download uses are those the window shows: the "Max baud
// rate" field and the port row's baud field.
void xMainForm::start_firmware_update() {
    Progress progress(*this);
    workflow::start_firmware_update(session, with_progress(*this, progress), field_number(max_baud_field->value()),
                                    field_number(baud_field->value()));
}

void xMainForm::start_extended_update() {
    const char* answer = dlg_input(tr("Enter device address"), "");
    if (!answer) return;
    const int parsed = ParseExtendedAddress(answer);
    if (parsed < 0) {
        dlg_alert(tr("The device address must be a hexadecimal number from 1 to EF."));
        return;
    }
    Progress progress(*this);
    workflow::start_extended_update(session, with_progress(*this, progress), uint8_t(parsed),
                                    field_number(max_baud_field->value()), field_number(baud_field->value()));
}

int xMainForm::leave_bootloader() { return workflow::leave_bootloader(session, callbacks) ? 1 : 0; }
