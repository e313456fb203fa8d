// Settings image files on the "Main" tab: "Read image to file.." keeps the
// controller's portable settings in a JSON file, "Write image from file.."
// writes such a file into the controller at hand. The file format, its
// reader and writer are core/settings_image.
//
// Both operations work only from blocks read from the controller right
// then: an image is never built from a stale or cleared copy, and an image
// is written only over the controller's own main and extra blocks, so the
// fields the image does not carry (side addresses, baud codes, heater
// temperatures) keep the controller's values.
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/records.h"
#include "core/settings_image.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"

namespace {

const char JSON_SUFFIX[] = ".json";

const char* chooser_title() { return tr("Select a file"); }
const char* chooser_filter() { return tr("JSON format\t*.json\n"); }

// Copies the chosen name (the dialog seam reuses its buffer); 0 when it
// does not fit.
int keep_name(const char* chosen, char* out, size_t n, bool add_suffix) {
    const int w = add_suffix ? snprintf(out, n, "%s%s", chosen, JSON_SUFFIX)
                             : snprintf(out, n, "%s", chosen);
    return w >= 0 && size_t(w) < n;
}

}  // namespace

void xMainForm::save_image() {
    // The image holds what the controller holds now; a block that cannot be
    // read leaves nothing to save.
    MainSettings main_block;
    ExtraSettings extra_block;
    if (read_block(zove_device, BLOCK_MAIN, &main_block) != RES_OK ||
        read_block(zove_device, BLOCK_EXTRA, &extra_block) != RES_OK) {
        dlg_alert(tr("Settings read error"));
        return;
    }
    extra_settings = extra_block;

    const char* chosen = dlg_file_chooser(chooser_title(), chooser_filter(), 1, nullptr);
    if (!chosen || !*chosen) return;
    char name[PATH_MAX + sizeof JSON_SUFFIX];
    // A name that contains ".json" anywhere is taken as it is.
    if (!keep_name(chosen, name, sizeof name, strstr(chosen, JSON_SUFFIX) == nullptr) ||
        write_settings_image(name, main_block, extra_block) != IMAGE_WRITE_OK) {
        dlg_alert(tr("Write error"));
        return;
    }
    dlg_alert("OK");  // the one verdict here that is not looked up
}

void xMainForm::load_image() {
    const char* chosen = dlg_file_chooser(chooser_title(), chooser_filter(), 0, nullptr);
    if (!chosen || !*chosen) return;
    char name[PATH_MAX + 1];
    if (!keep_name(chosen, name, sizeof name, false)) {
        dlg_alert(tr("File load error"));
        return;
    }

    // A file that is no image is refused before anything goes to the line.
    MainSettings probe_main;
    ExtraSettings probe_extra;
    memset(&probe_main, 0, sizeof probe_main);
    memset(&probe_extra, 0, sizeof probe_extra);
    if (read_settings_image(name, probe_main, probe_extra) != IMAGE_READ_OK) {
        dlg_alert(tr("File load error"));
        return;
    }

    // The controller's own blocks are the base of both records.
    MainSettings main_block;
    ExtraSettings extra_block;
    if (read_block(zove_device, BLOCK_MAIN, &main_block) != RES_OK ||
        read_block(zove_device, BLOCK_EXTRA, &extra_block) != RES_OK) {
        dlg_alert(tr("Settings read error"));
        return;
    }
    if (read_settings_image(name, main_block, extra_block) != IMAGE_READ_OK) {
        dlg_alert(tr("File load error"));
        return;
    }

    if (dlg_choice(tr("Start writing?"), tr("No"), tr("Yes"), nullptr) != 1) return;
    // The password comes before the first block is written.
    if (ensure_admin_access(0) != 1) return;
    const int r = write_block(zove_device, BLOCK_EXTRA, &extra_block);
    dlg_alert(r == RES_OK ? tr("Write extra settings ok") : tr("Write extra settings error"));
    main_edit = main_block;
    store_main_edit();
}
