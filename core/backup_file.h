// Backup files: what a controller held right before the tool changed it,
// kept so that a wrong write can be undone.
//
// A backup is a settings image file (core/settings_image.h) with more
// members beside "main_setts" and "mass_setts", so "Write image from file.."
// and vantorix_cli write-image read it as any image:
//   "main_block_hex", "extra_block_hex"  every byte of the two blocks as read
//                                        (side addresses, baud codes, heater
//                                        temperatures included), in hex;
//   "meters", "sides", "totals"          arrays of {"index":N,"hex":"..."},
//                                        the records that could be read;
//   "text_id"                            the text identifier (UTF-8);
//   "address"                            the pump address;
//   "time"                               local time, ISO 8601.
// vantorix_cli restore writes the two blocks of a backup back whole.
//
// Backups live in $XDG_DATA_HOME/vantorix_v3/backups (default
// ~/.local/share/vantorix_v3/backups), one file per write, named by the
// local date and time and the pump address. Toolkit-free; reading the
// controller is workflow/backup.h.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "core/codepage.h"
#include "core/records.h"

struct BackupContent {
    MainSettings main = {};
    ExtraSettings extra = {};
    bool meter_ok[METER_RECORD_COUNT] = {};
    MeterRecord meters[METER_RECORD_COUNT] = {};
    bool side_ok[SIDE_RECORD_COUNT] = {};
    SideRecord sides[SIDE_RECORD_COUNT] = {};
    bool totals_ok[TOTALS_RECORD_COUNT] = {};
    NozzleTotals totals[TOTALS_RECORD_COUNT] = {};
    char text_id_utf8[TEXT_ID_UTF8_SIZE] = {};
    uint8_t address = 0;
    time_t time = 0;
};

// The backup file's text.
std::string format_backup(const BackupContent& b);

// The folder backups go to: $XDG_DATA_HOME (when it is an absolute path)
// or the home folder's .local/share, then vantorix_v3/backups. "" when
// there is no home folder to be found.
std::string default_backup_dir();

// "2024-10-09_14-03-27_pump01.json" for that local time and address.
std::string backup_file_name(time_t when, uint8_t address);

// Makes the folder and its missing parents (each new one private to the
// user). FILE_OK, or FILE_ERR_CREATE with *os_error.
int make_folders(const std::string& dir, int* os_error);

// Writes the backup into dir under backup_file_name, with "-2", "-3", ...
// before ".json" when a file of that name exists. FILE_OK with *path set,
// or a FileResult (core/file_io.h) with *os_error; *path then names the
// file (or folder) that failed.
int write_backup(const std::string& dir, const BackupContent& b, std::string* path, int* os_error);

// Results of read_backup_blocks.
constexpr int BACKUP_READ_OK = 0;
constexpr int BACKUP_OPEN_FAILED = -1;  // see *file_result and *os_error
constexpr int BACKUP_NOT_JSON = -2;
constexpr int BACKUP_NO_BLOCKS = -3;    // "main_block_hex" or "extra_block_hex" missing or not whole

// The two whole blocks of a backup file, and the address and time it names
// (-1 and "" when absent).
struct BackupBlocks {
    MainSettings main = {};
    ExtraSettings extra = {};
    int address = -1;
    std::string time;
};
int read_backup_blocks(const char* path, BackupBlocks* out, int* file_result = nullptr, int* os_error = nullptr);
