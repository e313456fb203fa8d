/*
 * Turns a subcommand's command line into Options, using one table of every option. parse_options
 * builds getopt_long's long table and short-letter string from the subcommand's list of ids,
 * looking each one up in OPTIONS through option_spec. Each option it finds is first checked by
 * line_value_error, which lets everything but the line settings pass, and is then stored by its
 * id. What is left after the scan becomes the operands. print_subcommand_help walks the same list
 * and table, so the help and the parser share one source. parse_int_option is the number check
 * under all of them, and parse_address_list uses it too.
 */
#include "cli/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/catalog.h"
#include "core/passwords.h"
#include "protocol/frame.h"

namespace {

// Each entry's id is what getopt_long returns for the long form. A short letter, when it is not 0,
// is mapped back to its id by searching the subcommand's option list. A multi-line help text
// indents its continuation lines to the column where print_subcommand_help starts the help.
const OptionSpec OPTIONS[] = {
    {OPT_HELP, "help", 'h', nullptr, "show this help and exit"},
    {OPT_PORT, "port", 'p', "NAME",
     "port: ttyUSB0, a device path, TCPS_<port> or TCPC_<ip>:<port> "
     "(default: the one in vantorix_v3.ini)"},
    {OPT_BAUD, "baud", 'b', "RATE", "line rate (default: vantorix_v3.ini, else 4800)"},
    {OPT_DATA_BITS, "data-bits", 0, "5..8", "data bits (default 8)"},
    {OPT_PARITY, "parity", 0, "N|O|E|M|S", "parity (default N)"},
    {OPT_STOP_BITS, "stop-bits", 0, "1|2", "stop bits (default 1)"},
    {OPT_MAX_BAUD, "max-baud", 0, "RATE",
     "rate to raise the line to for the download, 0 keeps the line rate (default: "
     "vantorix_v3.ini, else 38400)"},
    {OPT_ADDRESS, "address", 'a', "LIST", "controller addresses, e.g. 1 or 1,3,5-8"},
    {OPT_TRACE, "trace", 't', "FILE", "append every frame to FILE: time, direction, bytes, meaning"},
    {OPT_OUTPUT, "output", 'o', "FILE",
     "file to write; %a in the name becomes the controller address"},
    {OPT_IMAGE, "image", 'i', "FILE", "settings image file to write into the controllers"},
    {OPT_DRY_RUN, "dry-run", 'n', nullptr, "show what differs, write nothing"},
    {OPT_PASSWORD, "password", 0, "0..9999",
     "admin password; other users see it in the process list, so\n"
     "                             prefer --password-file or VANTORIX_ADMIN_PASSWORD (without either,\n"
     "                             the program asks on the terminal when a controller needs one)"},
    {OPT_PASSWORD_FILE, "password-file", 0, "FILE",
     "the admin password is the first line of FILE (a warning when other\n"
     "                             users can read it)"},
    {OPT_WAIT_CLIENT, "wait-client", 0, "SECONDS",
     "on a TCPS_ port, wait this long for the converter to connect before\n"
     "                             the first request (default 10, 0: do not wait)"},
    {OPT_NO_RESTART, "no-restart", 0, nullptr, "do not restart the controller after the write"},
    {OPT_JSON, "json", 'j', nullptr, "JSON instead of text"},
    {OPT_FILE, "file", 'f', "FILE", "firmware image file"},
    {OPT_ANY_NAME, "any-name", 0, nullptr,
     "send a file whose name is not that of the device type's firmware (trk_k77_v5_*.bin, ...)"},
    {OPT_NOZZLE, "nozzle", 0, "1..5", "the nozzle to watch (default 1)"},
    {OPT_DURATION, "duration", 0, "SECONDS", "stop after this many seconds"},
    {OPT_SAMPLE_COUNT, "count", 0, "N", "stop after N samples"},
    {OPT_START_VOLUME, "start-volume", 0, "LITRES",
     "first start a test filling of this volume (two decimals), and stop when it ends"},
    {OPT_START_AMOUNT, "start-amount", 0, "AMOUNT",
     "first start a test filling of this amount of money (two decimals), and stop when it ends"},
    {OPT_BACKUP_DIR, "backup-dir", 0, "DIR",
     "keep the backup of each controller's settings, made before it is written, in DIR "
     "(default $XDG_DATA_HOME/vantorix_v3/backups, else ~/.local/share/vantorix_v3/backups)"},
    {OPT_NO_BACKUP, "no-backup", 0, nullptr, "write without keeping a backup first"},
};

}  // namespace

// Linear search. An id missing from the table yields the --help entry instead of failing, so the
// caller always gets a reference into the table.
const OptionSpec& option_spec(OptionId id) {
    for (const OptionSpec& s : OPTIONS)
        if (s.id == id) return s;
    return OPTIONS[0];
}

// Base 10 only, and the whole text must be the number: "12" passes, but "12x", "" and "0x10" fail.
// strtol still accepts leading blanks and a sign, so " +7" passes as 7. *out is written only on
// success.
bool parse_int_option(const char* text, long lo, long hi, long* out) {
    if (!text || !*text) return false;
    // errno is cleared first, so an ERANGE left by strtol means this number overflowed and is not
    // a leftover error.
    errno = 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (errno || end == text || *end != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Each comma-separated item is a number or an ascending range a-b, with bounds 1..ADDR_ANY-1.
// Addresses are appended in first-seen order and repeats are dropped, so "3,1-3" gives 3,1,2. On
// failure, out may hold a partial list.
bool parse_address_list(const char* text, std::vector<uint8_t>* out) {
    out->clear();
    if (!text) return false;
    // "any" is accepted only on its own; inside a list it fails the number check.
    if (strcmp(text, "any") == 0) {
        out->push_back(ADDR_ANY);
        return true;
    }
    std::string s(text);
    size_t pos = 0;
    // The <= makes the text after the last comma an item too. An empty text or a trailing comma
    // then gives an empty item, which fails the check, so "" and "1," are rejected.
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        if (comma == std::string::npos) comma = s.size();
        const std::string item = s.substr(pos, comma - pos);
        // The item is split at its first dash. "-3" leaves the left part empty and fails; "8-5"
        // fails on b < a; "5-" fails on its empty right part.
        const size_t dash = item.find('-');
        long a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!parse_int_option(item.c_str(), 1, ADDR_ANY - 1, &a)) return false;
            b = a;
        } else if (!parse_int_option(item.substr(0, dash).c_str(), 1, ADDR_ANY - 1, &a) ||
                   !parse_int_option(item.substr(dash + 1).c_str(), 1, ADDR_ANY - 1, &b) || b < a) {
            return false;
        }
        // Each candidate address is compared with the whole list so far. This drops repeats within
        // overlapping ranges as well as repeats across items.
        for (long v = a; v <= b; ++v) {
            bool seen = false;
            for (uint8_t x : *out) seen = seen || x == v;
            if (!seen) out->push_back(uint8_t(v));
        }
        // When comma is the end of the text, this steps past size() and ends the loop.
        pos = comma + 1;
    }
    return !out->empty();
}

// Only the five line settings are checked. Any other id returns nullptr and leaves *out untouched,
// which lets parse_options send every option through here. Only --max-baud admits 0. Parity must
// be one upper-case letter, so "e" fails; *out gets that letter's character code.
const char* line_value_error(OptionId id, const char* text, long* out) {
    switch (id) {
        case OPT_BAUD: return parse_int_option(text, 50, 4000000, out) ? nullptr : N_("bad rate");
        case OPT_MAX_BAUD: return parse_int_option(text, 0, 4000000, out) ? nullptr : N_("bad rate");
        case OPT_DATA_BITS: return parse_int_option(text, 5, 8, out) ? nullptr : N_("bad data bits");
        case OPT_STOP_BITS: return parse_int_option(text, 1, 2, out) ? nullptr : N_("bad stop bits");
        case OPT_PARITY:
            if (!text || strlen(text) != 1 || !strchr("NOEMS", text[0])) return N_("bad parity");
            *out = text[0];
            return nullptr;
        default: return nullptr;
    }
}

int parse_options(const Subcommand& sub, int argc, char** argv, Options* o, FILE* err) {
    std::vector<option> longs;
    // Report missing arguments as ':'. A subcommand without operands stops
    // at the first one (it is an error); one with operands takes options
    // before and after them.
    std::string shorts = sub.max_operands ? ":" : "+:";
    // Every listed option goes into both tables. The long entry's val is the id itself, so
    // getopt_long returns a long option as its OptionId. takes_password records that the
    // subcommand offers --password, whether or not it is given.
    for (OptionId id : sub.options) {
        const OptionSpec& s = option_spec(id);
        if (id == OPT_PASSWORD) o->takes_password = true;
        longs.push_back({s.name, s.arg ? required_argument : no_argument, nullptr, int(id)});
        if (s.short_name) {
            shorts += s.short_name;
            if (s.arg) shorts += ':';
        }
    }
    // getopt_long finds the end of the long table at an all-zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});

    // Prints "vantorix_cli <sub>: <translated reason>", followed by ": value" when a value is
    // given, and yields -1 for the caller to return.
    auto bad = [&](const char* what, const char* value) {
        fprintf(err, "vantorix_cli %s: %s%s%s\n", sub.name, tr(what), value ? ": " : "", value ? value : "");
        return -1;
    };
    optind = 0;  // a fresh scan, also when cli_main runs more than once in a process
    // getopt's own messages are switched off. bad reports '?' and ':' instead, naming argv[optind
    // - 1], the argument just scanned.
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
        if (c == -1) break;
        int id = c;
        if (c == '?') return bad("unknown option", argv[optind - 1]);
        if (c == ':') return bad("option needs a value", argv[optind - 1]);
        if (c >= OPT_COUNT_) {  // a short option: its letter stands for the id
            // This split works because every id is below OPT_COUNT_ while the character code of
            // every short letter in the table is above it. A letter missing from the subcommand's
            // list leaves id 0, which ends in the default case.
            id = 0;
            for (OptionId oid : sub.options)
                if (option_spec(oid).short_name == c) id = oid;
        }
        long v = 0;
        // This runs for every option, but only the line settings can fail here. For them, v then
        // holds the checked value that the cases below store; for example, --parity E stores 'E'.
        if (const char* wrong = line_value_error(OptionId(id), optarg, &v)) return bad(wrong, optarg);
        switch (id) {
            case OPT_HELP: o->help = true; break;
            case OPT_PORT: o->port = optarg; break;
            case OPT_BAUD: o->baud = int(v); break;
            case OPT_DATA_BITS: o->data_bits = int(v); break;
            case OPT_PARITY: o->parity = char(v); break;
            case OPT_STOP_BITS: o->stop_bits = int(v); break;
            case OPT_MAX_BAUD: o->max_baud = int(v); break;
            case OPT_ADDRESS:
                if (!parse_address_list(optarg, &o->addresses)) return bad("bad address list", optarg);
                break;
            case OPT_TRACE: o->trace = optarg; break;
            case OPT_OUTPUT: o->output = optarg; break;
            case OPT_IMAGE: o->image = optarg; break;
            case OPT_DRY_RUN: o->dry_run = true; break;
            case OPT_PASSWORD:
                // The failure message leaves the value out, so a mistyped password is not echoed
                // to err.
                if (!parse_int_option(optarg, 0, PASSWORD_MAX, &v))
                    return bad("the password is a number from 0 to 9999", nullptr);
                o->password = int32_t(v);
                o->password_given = true;
                break;
            case OPT_NO_RESTART: o->no_restart = true; break;
            case OPT_JSON: o->json = true; break;
            case OPT_FILE: o->file = optarg; break;
            case OPT_ANY_NAME: o->any_name = true; break;
            case OPT_PASSWORD_FILE: o->password_file = optarg; break;
            case OPT_WAIT_CLIENT:
                if (!parse_int_option(optarg, 0, 3600, &v)) return bad("bad number of seconds (0..3600)", optarg);
                o->wait_client = int(v);
                break;
            case OPT_NOZZLE:
                if (!parse_int_option(optarg, 1, 5, &v)) return bad("the nozzle is a number from 1 to 5", optarg);
                o->nozzle = int(v);
                break;
            case OPT_DURATION:
                // The upper bound is 31 days in seconds, that is 2678400.
                if (!parse_int_option(optarg, 1, 31 * 24 * 3600, &v)) return bad("bad duration", optarg);
                o->duration_s = v;
                break;
            case OPT_SAMPLE_COUNT:
                if (!parse_int_option(optarg, 1, 1000000000, &v)) return bad("bad count", optarg);
                o->sample_count = v;
                break;
            case OPT_START_VOLUME: o->start_volume = optarg; break;
            case OPT_START_AMOUNT: o->start_amount = optarg; break;
            case OPT_BACKUP_DIR:
                // An empty directory is refused because an empty backup_dir stands for the default
                // folder.
                if (!*optarg) return bad("option needs a value", "--backup-dir");
                o->backup_dir = optarg;
                break;
            case OPT_NO_BACKUP: o->no_backup = true; break;
            // Reached by an id that getopt_long accepted but that has no case here.
            default: return bad("unknown option", argv[optind - 1]);
        }
    }
    // Without '+', getopt_long has moved the operands behind the options, so from optind on only
    // operands remain. With '+', the first non-option and everything after it land here.
    for (int i = optind; i < argc; ++i) o->operands.push_back(argv[i]);
    return 0;
}

// Each option line shows the short and long forms with the argument name, padded to 28 columns,
// followed by the help text. For --address, the subcommand's address_default is appended as "
// (default ...)".
void print_subcommand_help(const Subcommand& sub, FILE* out) {
    fprintf(out, "Usage: vantorix_cli %s %s\n\n%s\n\nOptions:\n", sub.name, sub.synopsis, sub.summary);
    for (OptionId id : sub.options) {
        const OptionSpec& s = option_spec(id);
        // Options without a letter get six blanks, the same width as "  -p, ", so every "--" lines
        // up.
        std::string left = s.short_name ? std::string("  -") + s.short_name + ", " : std::string("      ");
        left += "--";
        left += s.name;
        if (s.arg) {
            left += ' ';
            left += s.arg;
        }
        fprintf(out, "%-28s %s", left.c_str(), s.help);
        if (id == OPT_ADDRESS && sub.address_default) fprintf(out, " (default %s)", sub.address_default);
        fputc('\n', out);
    }
}
