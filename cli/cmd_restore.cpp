// restore: a backup written back into the controller. The tool keeps a
// backup (core/backup_file.h) before every write; this puts the two settings
// blocks it holds back whole, with the write of write-image: the fields that
// differ shown, the admin password, a backup of what the controller holds
// now, both blocks written and read back, the restart.
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"
#include "core/backup_file.h"
#include "core/catalog.h"
#include "core/codepage.h"
#include "core/file_io.h"
#include "core/settings_image.h"

using namespace workflow;

namespace {

std::string backup_read_error(int r, int file_result, int os_error) {
    switch (r) {
        case BACKUP_OPEN_FAILED: return std::string(tr("cannot be read")) + ": " + file_result_text(file_result, os_error);
        case BACKUP_NOT_JSON: return tr("is not JSON");
        case BACKUP_NO_BLOCKS: return tr("holds no whole \"main_block_hex\" and \"extra_block_hex\": it is no backup");
        default: return tr("cannot be read");
    }
}

// The backup's blocks written into the controller at wanted; an exit code.
int restore_into(CliContext& c, const Options& o, const BackupBlocks& backup, uint8_t wanted) {
    FILE* out = c.out;
    IdentifyInfo info;
    int code = identify_target(c, wanted, true, &info);
    if (code != CLI_OK) return code;
    const uint8_t address = info.ident.address;
    MainSettings main_now = {};
    ExtraSettings extra_now = {};
    code = read_settings_pair(c, address, &main_now, &extra_now);
    if (code != CLI_OK) return code;
    const std::string when = backup.time.empty() ? tr("unknown time") : escape_controls(backup.time.c_str());
    if (backup.address >= 0)
        fprintf(out, tr_format("address %u: backup of %s from address %d\n"), address, when.c_str(), backup.address);
    else
        fprintf(out, tr_format("address %u: backup of %s\n"), address, when.c_str());
    const std::vector<BlockChange> diff = block_changes(main_now, extra_now, backup.main, backup.extra);
    if (diff.empty()) {
        fprintf(out, tr_format("address %u: already holds the backup, nothing to write\n"), address);
        return CLI_OK;
    }
    print_block_changes(out, address, diff);
    if (o.dry_run) return CLI_OK;
    return write_blocks(c, o, address, backup.main, backup.extra, N_("address %u: restored and verified\n"));
}

}  // namespace

int cmd_restore(const Options& o, FILE* out, FILE* err) {
    CliContext c(out, err, "restore");
    if (o.operands.size() != 1) {
        c.error("give the backup file");
        return CLI_BAD_INPUT;
    }
    const std::string path = o.operands[0];
    BackupBlocks backup;
    int file_result = 0, os_error = 0;
    const int r = read_backup_blocks(path.c_str(), &backup, &file_result, &os_error);
    if (r != BACKUP_READ_OK) {
        c.error("the backup file %s %s", path.c_str(), backup_read_error(r, file_result, os_error).c_str());
        return CLI_BAD_INPUT;
    }
    // A backup holds one controller's side addresses: it goes to one
    // controller, by default the one it was taken from.
    if (o.addresses.size() > 1 || (!o.addresses.empty() && o.addresses[0] == ADDR_ANY)) {
        c.error("a backup goes to one controller: give its address");
        return CLI_BAD_INPUT;
    }
    int wanted = o.addresses.empty() ? backup.address : o.addresses[0];
    if (wanted < 1 || wanted >= ADDR_ANY) {
        c.error("the backup names no address: give --address");
        return CLI_BAD_INPUT;
    }
    c.session.backups_off = o.no_backup;
    c.session.backup_dir = o.backup_dir;
    int code = c.open(o);
    if (code != CLI_OK) return code;

    return c.finish(restore_into(c, o, backup, uint8_t(wanted)));
}
