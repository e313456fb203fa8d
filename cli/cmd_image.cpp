// read-image and write-image: settings images between controllers and files,
// in exactly the window program's file format (core/settings_image), with
// the window program's transfers (workflow/image.h). The write of whole
// blocks is shared with restore (cli/cmd_restore.cpp).
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"
#include "core/catalog.h"
#include "core/main_rules.h"
#include "core/passwords.h"
#include "core/records.h"
#include "core/settings_image.h"
#include "workflow/backup.h"
#include "workflow/image.h"
#include "workflow/passwords.h"

using namespace workflow;

namespace {

const char* image_read_error(int r) {
    switch (r) {
        case IMAGE_OPEN_FAILED: return tr("cannot be opened");
        case IMAGE_NOT_JSON: return tr("is not JSON");
        case IMAGE_NO_OBJECTS: return tr("lacks \"main_setts\" or \"mass_setts\"");
        case IMAGE_BAD_VALUE: return tr("holds a value that does not fit its field");
        default: return tr("cannot be read");
    }
}

}  // namespace

// Both settings blocks the image is made of, read whole; only a complete
// pair is worth anything (an image of half-read settings would be a lie).
int read_settings_pair(CliContext& c, uint8_t address, MainSettings* m, ExtraSettings* e) {
    const int r = read_image_blocks(c.session, m, e);
    if (r != RES_OK) c.error("address %u: the settings could not be read (result %d)", address, r);
    return exit_code_of(r);
}

namespace {

// Explains a write that did not go through: no answer, or the controller's
// last error.
int refused(CliContext& c, uint8_t address, const char* what, int res) {
    if (res == RES_TIMEOUT || res == RES_BAD_CHECK) {
        c.error("address %u: %s: no answer (result %d)", address, tr(what), res);
        return CLI_NO_ANSWER;
    }
    const int code = query_last_error(c.session);
    c.error("address %u: %s refused: %s (last error 0x%02X)", address, tr(what), login_refusal_text(code), code);
    return CLI_REFUSED;
}

// A write that the controller answered but that did not read back the same.
int not_kept(CliContext& c, uint8_t address, const char* group, const WriteReport& r) {
    if (r.result != RES_NOT_KEPT) {
        c.error("address %u: the settings could not be read back (result %d)", address, r.result);
        return exit_code_of(r.result);
    }
    for (int i = 0; i < r.diff_count; ++i)
        c.error("address %u: field %s.%s did not arrive: wrote %u, read back %u", address, group,
                r.diffs[i].field->key.name, r.diffs[i].wrote, r.diffs[i].read);
    return CLI_MISMATCH;
}

}  // namespace

int admin_login(CliContext& c, uint8_t address) {
    const int r = read_password_state(c.session, c.callbacks);
    if (r != RES_OK) {
        c.error("address %u: the password state could not be read (result %d)", address, r);
        return exit_code_of(r);
    }
    c.password_unavailable = c.password_malformed = false;
    AdminAccess access;
    if (ensure_admin_access(c.session, c.callbacks, false, &access)) return CLI_OK;
    if (c.password_unavailable) {
        c.error("address %u: the controller needs its admin password: give --password or run on a terminal",
                address);
        return CLI_BAD_INPUT;
    }
    if (c.password_malformed) {
        c.error("the password is a number from 0 to 9999");
        return CLI_BAD_INPUT;
    }
    // A typed password that was refused is asked again at the next controller.
    if (c.password_typed) c.password_known = false;
    if (access.login_result == RES_TIMEOUT || access.login_result == RES_BAD_CHECK) {
        c.error("address %u: login: no answer (result %d)", address, access.login_result);
        return CLI_NO_ANSWER;
    }
    c.error("address %u: login refused: %s (last error 0x%02X)", address, login_refusal_text(access.last_error),
            access.last_error);
    return CLI_REFUSED;
}

namespace {

// The image's main block over the controller's, checked with the rules of
// the window's "Save settings": nothing that the window would refuse to
// write is written from a file either.
int check_rules(CliContext& c, uint8_t address, const MainSettings& merged, const MainSettings& held) {
    const MainVerdict v = check_main_rules(main_rule_input(merged, held));
    if (v.rule == MAIN_RULES_OK) return CLI_OK;
    char buf[32];
    const char* field = main_rule_field(v, buf, sizeof buf);
    SettingsKey key = {0, 1, field};
    for (const FieldInfo& f : MAIN_FIELDS)
        if (strcmp(f.key.name, field) == 0) key = f.key;
    c.error("address %u: main settings field %s = %u: %s; nothing was written", address, field,
            unsigned(key_get(&merged, key)), main_rule_text(v.rule));
    return CLI_BAD_INPUT;
}

int write_one(CliContext& c, const Options& o, uint8_t address, const std::string& image_text) {
    FILE* out = c.out;
    IdentifyInfo info;
    int code = identify_target(c, address, true, &info);
    if (code != CLI_OK) return code;
    address = info.ident.address;
    MainSettings m0 = {}, m1 = {};
    ExtraSettings e0 = {}, e1 = {};
    code = read_settings_pair(c, address, &m0, &e0);
    if (code != CLI_OK) return code;
    // The image goes over what the controller holds, so the fields it does
    // not carry (side addresses, baud codes, heater temperatures) stay.
    m1 = m0;
    e1 = e0;
    const int ir = parse_settings_image(image_text.c_str(), m1, e1);
    if (ir != IMAGE_READ_OK) {
        c.error("the image %s", image_read_error(ir));
        return CLI_BAD_INPUT;
    }
    const std::vector<BlockChange> diff = block_changes(m0, e0, m1, e1);
    if (diff.empty()) {
        fprintf(out, tr_format("address %u: already holds the image, nothing to write\n"), address);
        return CLI_OK;
    }
    print_block_changes(out, address, diff);
    code = check_rules(c, address, m1, m0);
    if (code != CLI_OK || o.dry_run) return code;
    return write_blocks(c, o, address, m1, e1, N_("address %u: written and verified\n"));
}

}  // namespace

void print_block_changes(FILE* out, uint8_t address, const std::vector<BlockChange>& diff) {
    if (diff.size() == 1) fprintf(out, tr_format("address %u: 1 field differs:\n"), address);
    else fprintf(out, tr_format("address %u: %zu fields differ:\n"), address, diff.size());
    for (const BlockChange& d : diff) fprintf(out, "  %s.%s: %u -> %u\n", d.group, d.field->key.name, d.from, d.to);
}

int keep_backup(CliContext& c, uint8_t address) {
    BackupReport backup;
    if (!make_backup(c.session, &backup)) {
        c.error("address %u: %s", address, backup_failure_text(backup).c_str());
        return backup.read_result == RES_OK || backup.file_result != 0 ? CLI_FAILURE : exit_code_of(backup.read_result);
    }
    if (backup.written) fprintf(c.out, tr_format("address %u: backup written to %s\n"), address, backup.path.c_str());
    return CLI_OK;
}

int write_blocks(CliContext& c, const Options& o, uint8_t address, const MainSettings& m1, const ExtraSettings& e1,
                 const char* done_format) {
    FILE* out = c.out;
    // The backup first, as in the window: a refused login leaves it behind,
    // but a long read never stands between the login and the write.
    int code = keep_backup(c, address);
    if (code != CLI_OK) return code;
    code = admin_login(c, address);
    if (code != CLI_OK) return code;
    // Extra block first, main block last, as the window program writes an
    // image: the main block is the one the controller restarts with.
    ImageWriteOptions options;
    options.stop_after_extra_failure = true;
    options.restart = !o.no_restart;
    ImageWriteReport report;
    write_image(c.session, c.callbacks, m1, e1, options, &report);
    if (!report.extra.written) return refused(c, address, N_("write of the extra settings"), report.extra.result);
    if (report.extra.result != RES_OK) return not_kept(c, address, "mass_setts", report.extra);
    if (!report.main.written) return refused(c, address, N_("write of the main settings"), report.main.result);
    if (report.main.result != RES_OK) return not_kept(c, address, "main_setts", report.main);
    fprintf(out, tr_format(done_format), address);
    if (!o.no_restart) {
        if (report.main.restart_result != RES_OK) {
            c.error("address %u: the restart got no answer (result %d)", address, report.main.restart_result);
            return CLI_NO_ANSWER;
        }
        fprintf(out, tr_format("address %u: restarted\n"), address);
        // A written side A address moves the controller; the session followed it.
        if (c.session.pump_address() != address)
            fprintf(out, tr_format("address %u: the controller now answers at address %u\n"), address,
                    unsigned(c.session.pump_address()));
    }
    return CLI_OK;
}

int cmd_read_image(const Options& o, FILE* out, FILE* err) {
    CliContext c(out, err, "read-image");
    if (o.output.empty()) {
        c.error("give --output FILE");
        return CLI_BAD_INPUT;
    }
    std::vector<uint8_t> addresses = o.addresses;
    if (addresses.empty()) addresses.push_back(1);
    if (addresses.size() > 1 && o.output.find("%a") == std::string::npos) {
        c.error("several addresses need %%a in the --output name");
        return CLI_BAD_INPUT;
    }
    int code = c.open(o);
    if (code != CLI_OK) return code;
    int worst = CLI_OK;
    for (uint8_t a : addresses) {
        IdentifyInfo info;
        code = identify_target(c, a, true, &info);
        MainSettings m = {};
        ExtraSettings e = {};
        if (code == CLI_OK) code = read_settings_pair(c, info.ident.address, &m, &e);
        if (code == CLI_OK) {
            const std::string name = output_name(o.output, info.ident.address);
            std::string reason;
            if (write_settings_image(name.c_str(), m, e, &reason) != IMAGE_WRITE_OK) {
                c.error("cannot write %s: %s", name.c_str(), reason.c_str());
                code = CLI_FAILURE;
            } else {
                fprintf(out, tr_format("address %u: image written to %s\n"), info.ident.address, name.c_str());
            }
        }
        worst = worse(worst, code);
    }
    return c.finish(worst);
}

int cmd_write_image(const Options& o, FILE* out, FILE* err) {
    CliContext c(out, err, "write-image");
    if (o.image.empty()) {
        c.error("give --image FILE");
        return CLI_BAD_INPUT;
    }
    std::vector<uint8_t> addresses = o.addresses;
    if (addresses.empty()) addresses.push_back(1);
    for (uint8_t a : addresses) {
        if (a == ADDR_ANY) {
            // Settings for whoever answers could land in any controller of the line.
            c.error("an image goes to one controller at a time: give its address");
            return CLI_BAD_INPUT;
        }
    }
    // The file is read once, before anything else is opened (the trace may
    // be the same file), and what is no image is refused before the line.
    std::string text, reason;
    if (load_settings_image_text(o.image.c_str(), &text, &reason) != IMAGE_READ_OK) {
        c.error("cannot read the image file %s: %s", o.image.c_str(), reason.c_str());
        return CLI_BAD_INPUT;
    }
    bool refused = false;
    for (const ImageFinding& f : check_settings_image_text(text.c_str())) {
        c.error("%s%s: %s", f.error ? "" : tr("warning: "), o.image.c_str(), f.text.c_str());
        refused = refused || f.error;
    }
    MainSettings m = {};
    ExtraSettings e = {};
    const int ir = parse_settings_image(text.c_str(), m, e);
    if (ir != IMAGE_READ_OK && !refused) c.error("the image file %s %s", o.image.c_str(), image_read_error(ir));
    if (refused || ir != IMAGE_READ_OK) return CLI_BAD_INPUT;
    int code = c.open(o);
    if (code != CLI_OK) return code;
    int worst = CLI_OK;
    c.session.backups_off = o.no_backup;
    c.session.backup_dir = o.backup_dir;
    for (uint8_t a : addresses) worst = worse(worst, write_one(c, o, a, text));
    return c.finish(worst);
}
