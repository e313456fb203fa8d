// The main and extra settings between the controller and the session: the
// settings read after every identification, the reads of either block, and
// the writes -- each one checked by reading the block back, so "Write ok"
// is said only when the controller holds what was written.
//
// The forms are the window's: it builds main_edit (and the new
// extra_settings) from its fields and calls these with them.
#pragma once
#include "core/records.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

// How a block write ended, for callers that report it their own way.
struct WriteReport {
    int result = RES_PENDING;  // RES_OK: written and read back the same;
                               // RES_NOT_KEPT: read back different (diffs);
                               // else the failure of the write or the read-back
    bool written = false;      // the controller answered the write itself
    int last_error = 0;        // a refused write: the controller's reason
    int restart_result = RES_PENDING;  // the restart after a main block, when made
    int diff_count = 0;
    FieldDiff diffs[48];
};

// The settings read after an identification: the service counts (logged),
// the mode byte, the password state, then the main block into main_read.
// Returns the result of the main block's read.
int read_settings(Session& s, const Callbacks& cb);
// "Read settings" of "Main settings": the main block into main_read;
// returns the result of its read.
int read_main(Session& s, const Callbacks& cb);

// "Save settings" of "Main settings" with main_edit built: "Settings did not
// change" when it equals main_read, else the admin-password gate and
// store_main_edit.
void write_main(Session& s, const Callbacks& cb);
// Writes main_edit (the gate passed), reads it back and reports: "Write ok",
// the restart (when restart is set) and, when side A moved, identification
// at the new address; or the reason of a refusal, or the fields the
// controller did not keep. Also the end of an image write.
int store_main_edit(Session& s, const Callbacks& cb, bool restart = true, WriteReport* report = nullptr);

// "Read settings" of "Extra settings" (and the tab change): the extra block
// and the pressure readings; only verified blocks replace the copies.
void read_extra(Session& s, const Callbacks& cb);
// "Save settings" of "Extra settings" with extra_settings holding the form's
// values: the gate, the write and its read-back, the verdict, a new read.
void write_extra(Session& s, const Callbacks& cb);
// Writes x to the extra block and reads it back; the verdict
// ("Write extra settings ok", "Write extra settings error", or the fields
// not kept) goes to an alert.
int store_extra(Session& s, const Callbacks& cb, const ExtraSettings& x, WriteReport* report = nullptr);

// Tells, in an alert, the fields a verified write found not kept, or that
// the read-back did not come.
void alert_not_kept(const Callbacks& cb, const WriteReport& r);
// Writes the record rec (its fields described by table) to block b, reads it
// back into back and reports: result and written as the write ended, and
// the fields the controller did not keep. Says nothing to the user.
WriteReport write_record(ZOVEDevice& dev, const SettingsBlock& b, const FieldInfo* table, int count,
                         const void* rec, void* back);

}  // namespace workflow
