// The subcommands. Each takes its parsed options and the run's streams and
// returns an exit code of cli/cli.h.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "cli/context.h"
#include "cli/options.h"
#include "core/settings_image.h"
#include "workflow/identify.h"

int cmd_scan(const Options& o, FILE* out, FILE* err);
int cmd_read_image(const Options& o, FILE* out, FILE* err);
int cmd_write_image(const Options& o, FILE* out, FILE* err);
int cmd_totals(const Options& o, FILE* out, FILE* err);
int cmd_diagnostics(const Options& o, FILE* out, FILE* err);
int cmd_report(const Options& o, FILE* out, FILE* err);
int cmd_firmware(const Options& o, FILE* out, FILE* err);
int cmd_monitor(const Options& o, FILE* out, FILE* err);
int cmd_restore(const Options& o, FILE* out, FILE* err);

// Identifies the controller at address with its text identifier, makes it
// the controller the next workflows talk to, and reports what went wrong.
// With need_firmware a controller in its boot loader is refused too (it has
// no settings to read). Returns an exit code.
int identify_target(CliContext& c, uint8_t address, bool need_firmware, workflow::IdentifyInfo* info);

// The admin-password gate of the window program, with the password state
// read from the controller right before it. Returns an exit code.
int admin_login(CliContext& c, uint8_t address);

// The output name for address: "%a" in pattern becomes the address.
std::string output_name(const std::string& pattern, uint8_t address);

// Printable name of a device type: "0x24 ($)".
std::string device_type_name(uint8_t type);

// --- the write of whole blocks (cli/cmd_image.cpp), for write-image and restore

// Reads the controller's main and extra blocks; reports a failure.
int read_settings_pair(CliContext& c, uint8_t address, MainSettings* m, ExtraSettings* e);
// "address N: K fields differ:" and one line per field ("  main_setts.noz_count: 2 -> 3").
void print_block_changes(FILE* out, uint8_t address, const std::vector<BlockChange>& diff);
// The backup of what the controller holds (unless --no-backup), its file named.
int keep_backup(CliContext& c, uint8_t address);
// The login, the backup, both blocks written (extra first) and read back,
// the restart unless --no-restart; done_format (a catalog key with one %u,
// the address) tells that the write was verified.
int write_blocks(CliContext& c, const Options& o, uint8_t address, const MainSettings& m, const ExtraSettings& e,
                 const char* done_format);
