// Options of the subcommands: one table of every option, and per subcommand
// the list of those it takes. getopt_long's tables and the --help text are
// both generated from them, so the help can never disagree with the parser.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum OptionId : int {
    OPT_HELP = 1,
    OPT_PORT,
    OPT_BAUD,
    OPT_DATA_BITS,
    OPT_PARITY,
    OPT_STOP_BITS,
    OPT_MAX_BAUD,
    OPT_ADDRESS,
    OPT_TRACE,
    OPT_OUTPUT,
    OPT_IMAGE,
    OPT_DRY_RUN,
    OPT_PASSWORD,
    OPT_NO_RESTART,
    OPT_JSON,
    OPT_FILE,
    OPT_ANY_NAME,
    OPT_WAIT_CLIENT,
    OPT_PASSWORD_FILE,
    OPT_NOZZLE,
    OPT_DURATION,
    OPT_SAMPLE_COUNT,
    OPT_START_VOLUME,
    OPT_START_AMOUNT,
    OPT_BACKUP_DIR,
    OPT_NO_BACKUP,
    OPT_COUNT_
};

struct OptionSpec {
    OptionId id;
    const char* name;  // long name
    char short_name;   // 0: none
    const char* arg;   // nullptr: no argument
    const char* help;
};

struct Subcommand {
    const char* name;
    const char* synopsis;
    const char* summary;
    std::vector<OptionId> options;
    // Default of --address, shown in the help.
    const char* address_default;
    // Operands (arguments after the options) the subcommand takes.
    size_t max_operands = 0;
};

const OptionSpec& option_spec(OptionId id);

// Parsed values of every option (unused ones keep their defaults).
struct Options {
    bool help = false;
    std::string port;
    int baud = 0;
    int data_bits = 0;
    char parity = 0;
    int stop_bits = 0;
    int max_baud = -1;
    std::vector<uint8_t> addresses;
    std::string trace;
    std::string output;
    std::string image;
    bool dry_run = false;
    bool password_given = false;
    int32_t password = 0;
    std::string password_file;
    bool takes_password = false;  // the subcommand writes what a password guards
    int wait_client = 10;  // seconds a TCPS_ port waits for its first client
    bool no_restart = false;
    bool json = false;
    std::string file;
    bool any_name = false;
    int nozzle = 1;
    long duration_s = 0;    // 0: no limit
    long sample_count = 0;  // 0: no limit
    std::string start_volume;  // as typed; checked by the command
    std::string start_amount;
    std::string backup_dir;  // "": the default folder
    bool no_backup = false;
    std::vector<std::string> operands;
};

// Parses argv (argv[0] is the subcommand's name) with the subcommand's
// options into o. Returns 0, or writes the reason to err and returns -1.
int parse_options(const Subcommand& sub, int argc, char** argv, Options* o, FILE* err);

// The help of one subcommand, generated from its option list.
void print_subcommand_help(const Subcommand& sub, FILE* out);

// "1,3,7-9" or "any" into addresses 1..239 (240 for "any"); false on anything else.
bool parse_address_list(const char* text, std::vector<uint8_t>* out);
// A whole decimal number within [lo, hi]; false on anything else.
bool parse_int_option(const char* text, long lo, long hi, long* out);

// The check of a line setting's value (--baud, --data-bits, --parity,
// --stop-bits, --max-baud), also applied to the values vantorix_v3.ini
// gives: nullptr when text is a good value (then *out holds it, the letter
// for --parity), else what is wrong ("bad rate", ...).
const char* line_value_error(OptionId id, const char* text, long* out);
