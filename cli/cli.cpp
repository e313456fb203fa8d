/*
 * Runs the command-line tool: `cli_main` hands the arguments to `run`, then checks that everything
 * written to `out` actually arrived. `run` handles the global help and version flags, then looks
 * the first argument up in the `COMMANDS` table. For a matching command it parses the rest with
 * that command's options, prints its help or rejects extra operands, and otherwise calls the
 * command's handler. The table is the single source for dispatch and for the command list in the
 * main help.
 */
#include "cli/cli.h"

#include <cerrno>
#include <cstring>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/options.h"
#include "core/catalog.h"
#include "vx_version.h"

namespace {

using Handler = int (*)(const Options&, FILE*, FILE*);

// One command: its `Subcommand` description feeds both option parsing and help text, and `run`
// calls its handler with the parsed options and the two output streams.
struct Entry {
    Subcommand sub;
    Handler run;
};

// The line settings shared by every command. Adding an option here adds it to all commands at
// once.
#define LINE_OPTIONS OPT_PORT, OPT_BAUD, OPT_DATA_BITS, OPT_PARITY, OPT_STOP_BITS, OPT_WAIT_CLIENT, OPT_TRACE

// Searched in order by `run` and listed in this order by `print_main_help`. A `Subcommand` that
// leaves out the trailing operand count gets zero from aggregate initialisation, so such a command
// rejects any operand.
const Entry COMMANDS[] = {
    {{"scan", "[options]",
      "Asks every address (1 to 32 unless --address) who answers and prints address, device type,\n"
      "boot mode, side addresses and the text identifier.",
      {OPT_HELP, LINE_OPTIONS, OPT_ADDRESS, OPT_JSON}, "1-32"},
     cmd_scan},
    {{"read-image", "--output FILE [options]",
      "Saves the settings image of each controller to a file in the window program's format.",
      {OPT_HELP, LINE_OPTIONS, OPT_ADDRESS, OPT_OUTPUT}, "1"},
     cmd_read_image},
    {{"write-image", "--image FILE [options]",
      "Writes a settings image into each controller: shows the fields that differ, keeps a backup\n"
      "of what the controller holds, writes them (after the admin password when the controller has\n"
      "one), reads them back and names every field that did not arrive, then restarts the\n"
      "controller. --dry-run only shows the fields.",
      {OPT_HELP, LINE_OPTIONS, OPT_ADDRESS, OPT_IMAGE, OPT_DRY_RUN, OPT_PASSWORD, OPT_PASSWORD_FILE, OPT_NO_RESTART,
       OPT_BACKUP_DIR, OPT_NO_BACKUP},
      "1"},
     cmd_write_image},
    {{"restore", "[options] FILE",
      "Writes a backup back into the controller: its main and extra settings blocks whole, side\n"
      "addresses, baud codes and heater temperatures included. Shows the fields that differ, keeps\n"
      "a backup of what the controller holds now, writes both blocks (after the admin password when\n"
      "the controller has one), reads them back and restarts the controller. The tool keeps such a\n"
      "backup before every write (see --backup-dir); the address defaults to the backup's own.",
      {OPT_HELP, LINE_OPTIONS, OPT_ADDRESS, OPT_DRY_RUN, OPT_PASSWORD, OPT_PASSWORD_FILE, OPT_NO_RESTART,
       OPT_BACKUP_DIR, OPT_NO_BACKUP},
      "the backup's", 1},
     cmd_restore},
    {{"totals", "[options]",
      "Prints every nozzle's totals (volume, amount, and mass on mass-meter controllers).",
      {OPT_HELP, LINE_OPTIONS, OPT_ADDRESS, OPT_JSON}, "1"},
     cmd_totals},
    {{"diagnostics", "[options]",
      "Prints the diagnostics dump: the diagnostic registers and the three counter arrays.",
      {OPT_HELP, LINE_OPTIONS, OPT_ADDRESS, OPT_JSON}, "1"},
     cmd_diagnostics},
    {{"report", "[options]",
      "Writes the record of a service visit: identifier, main and extra settings by field name,\n"
      "meters, totals, diagnostics, password state and the time (to stdout unless --output).",
      {OPT_HELP, LINE_OPTIONS, OPT_ADDRESS, OPT_OUTPUT, OPT_JSON}, "1"},
     cmd_report},
    {{"firmware", "[options] FILE",
      "Downloads a firmware image into the device at the address through its boot mode, as the\n"
      "window program's firmware update does: identifies the device, asks for its processor, enters\n"
      "the boot mode, raises the line rate on a serial port when the device can (--max-baud), sends\n"
      "the image block by block and leaves the boot mode. FILE may also be given with --file. The\n"
      "file's name must match the device type's firmware (the window's file filter) unless --any-name.",
      {OPT_HELP, LINE_OPTIONS, OPT_MAX_BAUD, OPT_ADDRESS, OPT_FILE, OPT_ANY_NAME}, "1", 1},
     cmd_firmware},
    {{"monitor", "[options]",
      "Watches one pump side as the window program's \"Load\" tab does and prints every sample.\n"
      "It sends the same requests at the same pace and prints one line per status reply about the\n"
      "nozzle: CSV with a header, or JSON (--json) with t_ms, address, nozzle, state, state_text,\n"
      "counter, and on mass-meter controllers mass_flow and pressure (null when not read: they are\n"
      "read while the controller loads). It runs until --duration, --count or Ctrl-C.\n"
      "--start-volume or --start-amount first starts a test filling (after the admin password when\n"
      "the controller has one) and stops when that filling has ended. Three status requests in a row\n"
      "without a valid reply end it with exit code 3.",
      {OPT_HELP, LINE_OPTIONS, OPT_ADDRESS, OPT_NOZZLE, OPT_DURATION, OPT_SAMPLE_COUNT, OPT_START_VOLUME,
       OPT_START_AMOUNT, OPT_PASSWORD, OPT_PASSWORD_FILE, OPT_JSON},
      "1"},
     cmd_monitor},
};

// Shared by the main help and each command's help, so both list the same codes from the CLI_
// constants.
void print_exit_codes(FILE* out) {
    fprintf(out,
            "Exit codes:\n"
            "  %d  done\n"
            "  %d  local failure: the port or a file could not be opened or written\n"
            "  %d  bad input: options, addresses, an image file that is no image\n"
            "  %d  no answer: a controller did not answer or its reply was damaged\n"
            "  %d  refused: wrong password, configuration key off, write refused,\n"
            "     unsupported device, controller in its boot loader\n"
            "  %d  verification failed: a written field read back different\n"
            "  With several controllers the highest code of them is returned.\n",
            CLI_OK, CLI_FAILURE, CLI_BAD_INPUT, CLI_NO_ANSWER, CLI_REFUSED, CLI_MISMATCH);
}

// Written to `err` when no command is given and to `out` when help is asked for.
void print_main_help(FILE* out) {
    fprintf(out,
            "Usage: vantorix_cli COMMAND [options]\n"
            "       vantorix_cli COMMAND --help\n"
            "       vantorix_cli --version\n\n"
            "The command-line companion of vantorix_v3 for batch work on a line of controllers.\n\n"
            "Commands:\n");
    for (const Entry& e : COMMANDS) {
        // Only the summary's first line goes into the list; the full text appears in the command's
        // own help.
        const char* nl = strchr(e.sub.summary, '\n');
        const int n = nl ? int(nl - e.sub.summary) : int(strlen(e.sub.summary));
        // The field of 13 lines up the summaries for names up to 13 characters, such as
        // "diagnostics" and "write-image".
        fprintf(out, "  %-13s %.*s\n", e.sub.name, n, e.sub.summary);
    }
    fputc('\n', out);
    print_exit_codes(out);
}

// Everything printed on out reached it: the last of it is flushed and the
// stream has seen no error. Otherwise the reason is told on err and the run
// fails, whatever else it did: a report that went nowhere is no report.
int output_checked(int code, FILE* out, FILE* err) {
    // Cleared so that a stale value left by the command is not reported as the cause of this
    // flush.
    errno = 0;
    const bool flushed = fflush(out) == 0;
    // Saved before `fprintf` below can overwrite it.
    const int e = errno;
    // `ferror` also catches a write that failed earlier, even if this flush succeeds.
    if (flushed && !ferror(out)) return code;
    fprintf(err, tr_format("vantorix_cli: cannot write the output: %s\n"), e ? strerror(e) : tr("write error"));
    // The command's own result is combined with the output failure rather than replaced, so a run
    // that already failed worse keeps its code.
    return worse(code, CLI_FAILURE);
}

// Returns a CLI_ exit code; output checking is left to `cli_main`.
int run(int argc, char** argv, FILE* out, FILE* err) {
    // With no command at all, the help goes to `err` because the call itself is wrong.
    if (argc < 2) {
        print_main_help(err);
        return CLI_BAD_INPUT;
    }
    const char* name = argv[1];
    if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0 || strcmp(name, "help") == 0) {
        print_main_help(out);
        return CLI_OK;
    }
    if (strcmp(name, "--version") == 0) {
        fprintf(out, "vantorix_cli %s\n", VX_VERSION);
        return CLI_OK;
    }
    // Each run does a linear search on exact names; a prefix or wrong case falls through to
    // "unknown command".
    for (const Entry& e : COMMANDS) {
        if (strcmp(e.sub.name, name) != 0) continue;
        Options o;
        // The command name is passed as the first element, so the parser starts at the arguments
        // that come after it.
        if (parse_options(e.sub, argc - 1, argv + 1, &o, err) != 0) {
            fprintf(err, tr_format("Try 'vantorix_cli %s --help'.\n"), name);
            return CLI_BAD_INPUT;
        }
        // `--help` wins over every other check, so it works even with stray operands.
        if (o.help) {
            print_subcommand_help(e.sub, out);
            fputc('\n', out);
            print_exit_codes(out);
            return CLI_OK;
        }
        // Operands beyond the command's limit are rejected by naming the first extra one: with a
        // limit of 1 and operands "a b", "b" is reported.
        if (o.operands.size() > e.sub.max_operands) {
            fprintf(err, tr_format("vantorix_cli %s: unexpected argument: %s\n"), name, o.operands[e.sub.max_operands].c_str());
            return CLI_BAD_INPUT;
        }
        return e.run(o, out, err);
    }
    // Reached only when no table entry matches.
    fprintf(err, tr_format("vantorix_cli: unknown command: %s (try vantorix_cli --help)\n"), name);
    return CLI_BAD_INPUT;
}

}  // namespace

// Wrapping `run` here puts every path, help and version included, through the same output check.
int cli_main(int argc, char** argv, FILE* out, FILE* err) { return output_checked(run(argc, argv, out, err), out, err); }
