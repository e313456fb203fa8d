/*
 * Saves the controller's settings as a JSON image and writes an image back to it. Both directions
 * first read the main and extra blocks from the pump. Loading reads the file twice: once into
 * zeroed copies to refuse a bad file before the line is used, then onto the controller's blocks.
 * After that, loading shows the changed fields, checks the main rules, asks for confirmation,
 * makes a backup and gets admin access. write_image then stores extra before main.
 */
#include "workflow/image.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/catalog.h"
#include "core/main_rules.h"
#include "core/settings_image.h"
#include "workflow/backup.h"
#include "workflow/blocks.h"
#include "workflow/passwords.h"
#include "workflow/safety.h"

namespace workflow {

namespace {

const char JSON_SUFFIX[] = ".json";

const char* chooser_title() { return tr("Select a file"); }
const char* chooser_filter() { return tr("JSON format\t*.json\n"); }

}  // namespace

bool main_rules_kept(const Callbacks& cb, const MainSettings& main, const MainSettings& held) {
    // The rules see the new main block together with the held one, the controller's current copy.
    const MainVerdict v = check_main_rules(main_rule_input(main, held));
    if (v.rule == MAIN_RULES_OK) return true;
    cb.alert(main_rule_text(v.rule));
    return false;
}

int read_image_blocks(Session& s, MainSettings* main, ExtraSettings* extra) {
    int r = read_block(s.pump(), BLOCK_MAIN, main);
    // Extra is read only after main succeeded, so the result is the first failure.
    if (r == RES_OK) r = read_block(s.pump(), BLOCK_EXTRA, extra);
    return r;
}

void save_image(Session& s, const Callbacks& cb) {
    // The image holds what the controller holds now; a block that cannot be
    // read leaves nothing to save.
    MainSettings main_block;
    ExtraSettings extra_block;
    if (read_image_blocks(s, &main_block, &extra_block) != RES_OK) {
        cb.alert(tr("Settings read error"));
        return;
    }
    // The session's extra copy is refreshed even if the file chooser is then cancelled.
    s.extra_settings = extra_block;
    std::string name;
    if (!cb.choose_file(chooser_title(), chooser_filter(), true, &name)) return;
    // A name that contains ".json" anywhere is taken as it is.
    if (name.find(JSON_SUFFIX) == std::string::npos) name += JSON_SUFFIX;
    // A name longer than PATH_MAX is reported as a write error without trying.
    if (name.size() > PATH_MAX || write_settings_image(name.c_str(), main_block, extra_block) != IMAGE_WRITE_OK) {
        cb.alert(tr("Write error"));
        return;
    }
    cb.alert("OK");  // the one verdict here that is not looked up
}

void load_image(Session& s, const Callbacks& cb) {
    std::string chosen;
    if (!cb.choose_file(chooser_title(), chooser_filter(), false, &chosen)) return;
    const char* path = chosen.c_str();
    // A file that is no image is refused before anything goes to the line.
    MainSettings probe_main = {};
    ExtraSettings probe_extra = {};
    if (strlen(path) > PATH_MAX || read_settings_image(path, probe_main, probe_extra) != IMAGE_READ_OK) {
        cb.alert(tr("File load error"));
        return;
    }
    // The controller's own blocks are the base of both records.
    MainSettings main_block;
    ExtraSettings extra_block;
    if (read_image_blocks(s, &main_block, &extra_block) != RES_OK) {
        cb.alert(tr("Settings read error"));
        return;
    }
    // These snapshots are the "from" side of the change list and the held block for the rule
    // check.
    const MainSettings main_now = main_block;
    const ExtraSettings extra_now = extra_block;
    if (read_settings_image(path, main_block, extra_block) != IMAGE_READ_OK) {
        cb.alert(tr("File load error"));
        return;
    }
    if (!show_image_changes(cb, main_now, extra_now, main_block, extra_block)) return;
    if (!main_rules_kept(cb, main_block, main_now)) return;
    if (!ask_about_pump(s, cb, tr("Start writing?"))) return;
    // A backup is taken only after every check and the confirmation have passed.
    if (!backup_before_write(s, cb)) return;
    // The password comes before the first block is written.
    if (!ensure_admin_access(s, cb, false)) return;
    write_image(s, cb, main_block, extra_block, ImageWriteOptions());
}

bool show_image_changes(const Callbacks& cb, const MainSettings& main_now, const ExtraSettings& extra_now,
                        const MainSettings& main, const ExtraSettings& extra) {
    // Each change holds a field with its old and new value, logged for example as "  Label: 5 ->
    // 7".
    const std::vector<BlockChange> changes = block_changes(main_now, extra_now, main, extra);
    if (changes.empty()) {
        cb.alert(tr("Settings did not change"));
        return false;
    }
    cb.logf(tr_format("Fields the image changes (%d):"), int(changes.size()));
    for (const BlockChange& c : changes) cb.logf("  %s: %u -> %u", field_label(*c.field), c.from, c.to);
    return true;
}

int write_image(Session& s, const Callbacks& cb, const MainSettings& main, const ExtraSettings& extra,
                const ImageWriteOptions& options, ImageWriteReport* report) {
    ImageWriteReport local;
    // The local report is used when the caller passes none; either way it is reset first.
    ImageWriteReport& r = report ? *report : local;
    r = ImageWriteReport();
    store_extra(s, cb, extra, &r.extra);
    // With stop_after_extra_failure set, main is never tried, so main_tried stays false.
    if (r.extra.result != RES_OK && options.stop_after_extra_failure) return r.extra.result;
    // store_main_edit writes the session's main_edit, so the image's main block is placed there
    // first.
    s.main_edit = main;
    r.main_tried = true;
    return store_main_edit(s, cb, options.restart, &r.main);
}

}  // namespace workflow
