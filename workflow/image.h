// Settings images between controllers and files (the file format is
// core/settings_image.h): "Read image to file.." keeps what the controller
// holds in a JSON file, "Write image from file.." writes such a file into
// the controller at hand; vantorix_cli's read-image and write-image run the
// same transfers.
//
// Both directions work only from blocks read from the controller right
// then: an image is never built from a stale or cleared copy, and an image
// is written only over the controller's own main and extra blocks, so the
// fields the image does not carry (side addresses, baud codes, heater
// temperatures) keep the controller's values.
#pragma once
#include "core/records.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"
#include "workflow/settings.h"

namespace workflow {

// Reads the pump's main and extra blocks; RES_OK only when both came.
int read_image_blocks(Session& s, MainSettings* main, ExtraSettings* extra);

// "Read image to file..": the blocks read now, then a file chosen to write
// them to (".json" is added unless the name holds it). "OK" or the reason.
void save_image(Session& s, const Callbacks& cb);

// "Write image from file..": a file chosen, the image in it over the
// controller's own blocks, the fields it changes listed, the rules of "Save
// settings" on the main block, "Start writing?", the backup, the gate, then
// write_image.
void load_image(Session& s, const Callbacks& cb);

// The rules of "Save settings" (core/main_rules.h) on a main block made
// over held, the block the controller holds: true when it keeps them, else
// the form's alert for the first rule broken.
bool main_rules_kept(const Callbacks& cb, const MainSettings& main, const MainSettings& held);

// Lists in the log the fields the image changes (label, old -> new), the
// list vantorix_cli write-image --dry-run prints; an image that changes
// nothing is "Settings did not change" and false.
bool show_image_changes(const Callbacks& cb, const MainSettings& main_now, const ExtraSettings& extra_now,
                        const MainSettings& main, const ExtraSettings& extra);

struct ImageWriteOptions {
    bool stop_after_extra_failure = false;  // else the main block is still written
    bool restart = true;                    // restart after the main block
};
struct ImageWriteReport {
    WriteReport extra;
    WriteReport main;
    bool main_tried = false;
};
// Writes an image (the gate passed): the extra block, then the main block
// (store_main_edit), each read back.
int write_image(Session& s, const Callbacks& cb, const MainSettings& main, const ExtraSettings& extra,
                const ImageWriteOptions& options, ImageWriteReport* report = nullptr);

}  // namespace workflow
