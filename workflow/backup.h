// The backup kept before every write that changes a controller's settings or
// clears its totals: "Save settings" of "Main settings" and "Extra
// settings", "Write settings" of "Side and nozzle settings", "Write image
// from file..", the factory apply, "Controller clear", the side "Clear"
// buttons, and vantorix_cli write-image and restore.
//
// The backup is read from the controller right then: its main and extra
// blocks (both must come, or there is no backup), and the meter, side and
// totals records and the text identifier that come. It is written as a file
// of its own (core/backup_file.h). A backup that cannot be made stops the
// write: nothing may be lost that the tool could have kept.
#pragma once
#include <string>

#include "core/backup_file.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

// What a backup came to.
struct BackupReport {
    bool off = false;       // backups are switched off: nothing was read or written
    bool written = false;   // the file is there
    std::string path;       // the file written, or the file or folder that failed
    int read_result = RES_PENDING;  // of the two settings blocks
    int file_result = 0;    // a FileResult when the file or its folder failed
    int os_error = 0;
};

// Reads what the pump holds now into *b.
int read_backup_content(Session& s, BackupContent* b);

// Reads the pump and writes its backup to the session's backup folder.
// true when written (or backups are off).
bool make_backup(Session& s, BackupReport* r);

// Why a backup could not be made, translated.
std::string backup_failure_text(const BackupReport& r);

// The step before every such write: the backup made and its file named in
// the log; or an alert says why it could not be made, and false tells the
// caller to change nothing.
bool backup_before_write(Session& s, const Callbacks& cb);

}  // namespace workflow
