#include "workflow/backup.h"

#include <cstring>
#include <ctime>

#include "core/catalog.h"
#include "core/file_io.h"
#include "core/meter_rows.h"
#include "workflow/blocks.h"
#include "workflow/identify.h"
#include "workflow/service.h"

namespace workflow {

int read_backup_content(Session& s, BackupContent* b) {
    *b = BackupContent();
    b->address = s.pump_address();
    b->time = time(nullptr);
    // Read into scratch records: a reply that fails its check has already
    // been copied out, and a backup holds only what was verified.
    MainSettings main;
    ExtraSettings extra;
    int r = read_block(s.pump(), BLOCK_MAIN, &main);
    if (r == RES_OK) r = read_block(s.pump(), BLOCK_EXTRA, &extra);
    if (r != RES_OK) return r;
    b->main = main;
    b->extra = extra;
    const int meters = block_meter_count(main.noz_count);
    for (int i = 0; i < meters; ++i) {
        MeterRecord m;
        b->meter_ok[i] = read_block(s.pump(), meter_block(i), &m) == RES_OK;
        if (b->meter_ok[i]) b->meters[i] = m;
    }
    for (int side = 0; side < SIDE_RECORD_COUNT; ++side) {
        SideRecord rec;
        b->side_ok[side] = read_block(s.pump(), side_block(side), &rec) == RES_OK;
        if (b->side_ok[side]) b->sides[side] = rec;
    }
    TotalsReading totals[TOTALS_RECORD_COUNT];
    const int count = read_totals(s.pump(), main, totals);
    for (int k = 0; k < count; ++k) {
        if (totals[k].result != RES_OK) continue;
        b->totals_ok[totals[k].slot.index] = true;
        b->totals[totals[k].slot.index] = totals[k].record;
    }
    // The text identifier alone: an identification would end the admin
    // login the write may already hold.
    char text[TEXT_ID_SIZE];
    read_text_identifier(s.pump(), text, b->text_id_utf8);
    return RES_OK;
}

bool make_backup(Session& s, BackupReport* r) {
    *r = BackupReport();
    if (s.backups_off) {
        r->off = true;
        return true;
    }
    // The folder is settled first: a backup that has nowhere to go is known
    // before the line is used.
    const std::string dir = s.backup_dir.empty() ? default_backup_dir() : s.backup_dir;
    r->path = dir;
    r->file_result = make_folders(dir, &r->os_error);
    if (r->file_result != FILE_OK) return false;
    BackupContent b;
    r->read_result = read_backup_content(s, &b);
    if (r->read_result != RES_OK) return false;
    r->file_result = write_backup(dir, b, &r->path, &r->os_error);
    r->written = r->file_result == FILE_OK;
    return r->written;
}

std::string backup_failure_text(const BackupReport& r) {
    std::string why;
    if (r.read_result != RES_OK && r.file_result == FILE_OK) {
        why = tr("The controller's settings could not be read.");
    } else if (r.path.empty()) {
        why = tr("There is no home folder to keep it in.");
    } else {
        why = r.path + ": " + file_result_text(r.file_result, r.os_error);
    }
    return std::string(tr("The backup of the controller's settings could not be written, so nothing was changed.")) +
           "\n" + why;
}

bool backup_before_write(Session& s, const Callbacks& cb) {
    BackupReport r;
    if (!make_backup(s, &r)) {
        cb.alert(backup_failure_text(r).c_str());
        return false;
    }
    if (r.written) cb.logf(tr_format("Backup of the controller's settings: %s"), r.path.c_str());
    return true;
}

}  // namespace workflow
