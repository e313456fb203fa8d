// zove_sim: the controller simulator as a program. It builds a scenario from
// a file and the command line, starts one transport, prints a readiness line
// (flushed, so scripts can wait for it) and runs until SIGINT or SIGTERM.
//
// The options are one table: getopt_long's list and --help are both made
// from it.
#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "simulator/sim_internal.h"
#include "vx_version.h"

namespace {

using namespace zsim;

// Set only by on_signal and polled by the main loop every 50 ms; volatile sig_atomic_t is the type
// a handler may write and the loop may read without tearing.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// NO_TRANSPORT is the starting value and parse_options refuses to go on with it; each transport
// option overwrites the choice, so the last one given wins.
enum TransportChoice { NO_TRANSPORT, PTY, LISTEN, CONNECT, SERIAL };

// Everything the command line says; applied to the scenario after parsing.
struct Options {
    // Filled by --scenario and then overwritten field by field in apply_options. Command-line
    // settings therefore win over the file whatever their order on the line.
    Scenario sc;
    TransportChoice transport = NO_TRANSPORT;
    std::string link, host, serial_dev, trace_path, text_id, addresses;
    // serial_baud is read only when the transport is SERIAL; ncontrollers 0 means --controllers
    // was not given.
    long port = 0, serial_baud = 4800, ncontrollers = 0;
    // A value outside the option's accepted range marks "not given". text_end uses -2 because -1
    // is a valid choice (no terminator), baud_emulation uses -1 because 0 means off, and pump_step
    // uses 0 because its range starts at 1.
    long type = -1, admin = -1, calib = -1, lock = -1, text_end = -2, baud_emulation = -1, pump_step = 0;
    bool boot = false, key_off = false, quiet = false, help = false;
    Fault fault;
    // Any fault option sets this, and apply_options then replaces the scenario's whole Fault with
    // this one. A single --late drops every fault the scenario file set, with no merging.
    bool fault_given = false;
    // Boot loader settings given (-1, or -2 for missing_ack: not given).
    long page_kib = -1, flash_kib = -1, cpu_flags = -1, refuse_enter = -1, refuse_leave = -1;
    // missing_ack uses -2 as its "not given" value, but apply_options only tests for >= 0, so any
    // negative value is ignored.
    long flash_delay = -1, missing_ack = -2, ack_byte = -1;
    std::string capture;
    std::vector<ControllerConfig> devices;  // peripheral devices on the line
    // Holds the complaint of the last option whose apply returned false; parse_options prints it
    // as the usage error.
    std::string error;  // set by an option whose argument is wrong
};

// Base 0 lets strtol take decimal, 0x hex and leading-0 octal: "0x24" gives 36, "010" gives 8.
// Empty input, trailing characters ("12ab"), overflow and values outside lo..hi all return false
// and leave *out unchanged.
bool parse_long(const char* s, long lo, long hi, long* out) {
    if (s == nullptr || *s == 0) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 0);
    // end points past the last digit, so anything left over fails here; errno catches ERANGE from
    // strtol on overflow.
    if (*end != 0 || errno != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Takes a number within lo..hi into *out, or sets the option's complaint.
bool number(Options& o, const char* arg, long lo, long hi, long* out, const char* complaint) {
    if (parse_long(arg, lo, hi, out)) return true;
    // A null arg is shown as an empty string so the message can still be built.
    o.error = std::string(complaint) + ": " + (arg ? arg : "");
    return false;
}

// A peripheral device: TYPE@ADDR[:TEXT], e.g. 0x16@0x1A:PULT-3.
bool add_device(Options& o, const char* arg) {
    // "0x16@0x1A:PULT-3": at=4, colon=9; the type comes from "0x16"=22, the address from the 4
    // characters "0x1A"=26, and the text is "PULT-3".
    const std::string d = arg;
    const size_t at = d.find('@');
    // The colon is searched from the '@' on. Without an '@' the search starts at 0, but the test
    // below then fails before at+1 is used.
    const size_t colon = d.find(':', at == std::string::npos ? 0 : at);
    long type = 0, address = 0;
    if (at == std::string::npos || !parse_long(d.substr(0, at).c_str(), 0, 255, &type) ||
        !parse_long(d.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1).c_str(), 1,
                    239, &address)) {
        o.error = "--device needs TYPE@ADDR[:TEXT] with ADDR 1..239: " + d;
        return false;
    }
    ControllerConfig c;
    c.type = uint8_t(type);
    // A device has one address, so both side addresses get it.
    c.side_a = c.side_b = uint8_t(address);
    // Without ":TEXT" the config keeps its default text identifier.
    if (colon != std::string::npos && !utf8_to_cp866(d.substr(colon + 1), &c.text_id)) {
        o.error = "--device text cannot be written in code page 866: " + d;
        return false;
    }
    o.devices.push_back(c);
    return true;
}

// Like number, but narrows to int for a Fault field and counts as a fault option.
bool fault_number(Options& o, const char* arg, long lo, long hi, int* out, const char* complaint) {
    long v = 0;
    if (!number(o, arg, lo, hi, &v, complaint)) return false;
    *out = int(v);
    o.fault_given = true;
    return true;
}

bool stray_bytes(Options& o, const char* arg, std::vector<uint8_t>* out, const char* option) {
    // Empty input and more than 256 bytes are both refused.
    if (!parse_hex(arg, out) || out->empty() || out->size() > 256) {
        o.error = std::string(option) + " needs hexadecimal bytes: " + arg;
        return false;
    }
    // The assignment yields true, so success is returned and fault_given is set in one step.
    return o.fault_given = true;
}

// One row serves both getopt_long (name, arg) and print_help (arg, help). apply runs once per
// occurrence and returns false after setting Options::error.
struct Option {
    const char* name;  // nullptr: a heading line of the help, in 'help'
    const char* arg;   // the argument's name in the help; nullptr: no argument
    const char* help;  // lines after the first are indented under it
    bool (*apply)(Options& o, const char* arg);
};

// A row's index i becomes getopt's value 256+i, so rows can be reordered freely. Heading rows
// (name nullptr) keep their index but are never registered as options.
const Option OPTIONS[] = {
    {nullptr, nullptr, "Transport (exactly one):", nullptr},
    {"pty", nullptr, "create a pty; prints \"pty /dev/pts/N\" (the tool opens that path)",
     [](Options& o, const char*) { return o.transport = PTY, true; }},
    {"link", "PATH", "with --pty: also make a symlink PATH to the pty",
     [](Options& o, const char* a) { return o.link = a, true; }},
    {"tcp-listen", "PORT",
     "listen on 127.0.0.1:PORT (0 = any free port); prints\n"
     "\"listening on 127.0.0.1:PORT\" (the tool uses TCPC_127.0.0.1:PORT)",
     [](Options& o, const char* a) {
         // The transport is set before the port is checked; on a bad port parse_options exits
         // anyway.
         o.transport = LISTEN;
         return number(o, a, 0, 65535, &o.port, "--tcp-listen needs a port");
     }},
    {"tcp-connect", "H:P",
     "connect to the tool's TCP server (TCPS_P) at IPv4 H, port P;\n"
     "reconnects when the connection drops",
     [](Options& o, const char* a) {
         const std::string hp = a;
         // Splits at the last colon. The port must be 1..65535, unlike --tcp-listen, which also
         // accepts 0.
         const size_t colon = hp.rfind(':');
         if (colon == std::string::npos || !parse_long(hp.c_str() + colon + 1, 1, 65535, &o.port)) {
             o.error = "--tcp-connect needs HOST:PORT: " + hp;
             return false;
         }
         o.host = hp.substr(0, colon);
         // The help asks for an IPv4 H, so the name localhost is turned into its address.
         if (o.host == "localhost") o.host = "127.0.0.1";
         o.transport = CONNECT;
         return true;
     }},
    {"serial", "DEV", "use a real serial device, 8N1",
     [](Options& o, const char* a) { return o.serial_dev = a, o.transport = SERIAL, true; }},
    {"serial-baud", "RATE", "line rate of --serial (default 4800)",
     [](Options& o, const char* a) { return number(o, a, 1, 4000000, &o.serial_baud, "bad --serial-baud"); }},

    {nullptr, nullptr,
     "\nControllers (the built-in one is a two-sided mass-meter pump, two nozzles a side,\n"
     "side A at address 1, side B at 2, type 0x24, every settings block filled):",
     nullptr},
    {"scenario", "FILE", "JSON scenario: controllers, memory patches, passwords, faults",
     [](Options& o, const char* a) {
         // Loads into the same o.sc that apply_options later changes, so the file is the base and
         // the other options are overrides.
         std::string err;
         if (load_scenario_file(a, &o.sc, &err)) return true;
         o.error = "scenario: " + err;
         return false;
     }},
    {"controllers", "N", "N built-in controllers at addresses 1/2, 3/4, 5/6, ...",
     [](Options& o, const char* a) { return number(o, a, 1, 64, &o.ncontrollers, "--controllers needs 1..64"); }},
    {"addresses", "LIST", "side addresses of the controllers, e.g. 1:2,3:4 (one pair each)",
     [](Options& o, const char* a) { return o.addresses = a, true; }},
    {"type", "CODE", "device type code of every controller (0x23, 0x24; 0x25 is refused by the tool)",
     [](Options& o, const char* a) { return number(o, a, 0, 255, &o.type, "--type needs 0..255"); }},
    {"text-id", "TEXT", "text identifier (UTF-8, sent as code page 866)",
     [](Options& o, const char* a) { return o.text_id = a, true; }},
    {"text-end", "CODE", "text terminator: 0 (default), 0x7F, or -1 for none",
     [](Options& o, const char* a) { return number(o, a, -1, 255, &o.text_end, "--text-end needs -1..255"); }},
    {"boot-loader", nullptr, "start in the boot loader (identifier contains \"boot load\")",
     [](Options& o, const char*) { return o.boot = true; }},
    {"admin-password", "N", "admin password set to N (0..65535)",
     [](Options& o, const char* a) {
         return number(o, a, 0, 65535, &o.admin, "--admin-password needs 0..65535");
     }},
    {"calibration-password", "N", "calibration password set to N (0..65535)",
     [](Options& o, const char* a) {
         return number(o, a, 0, 65535, &o.calib, "--calibration-password needs 0..65535");
     }},
    {"lock", "BYTE", "password lock byte (0x07 admin locked, 0x38 calibration locked)",
     [](Options& o, const char* a) { return number(o, a, 0, 255, &o.lock, "--lock needs 0..255"); }},
    {"config-key-off", nullptr, "refuse protected writes with last error 'X'",
     [](Options& o, const char*) { return o.key_off = true; }},
    {"pump-step", "N", "a filling grows by N hundredths per status request (default 50)",
     [](Options& o, const char* a) {
         return number(o, a, 1, 1000000, &o.pump_step, "--pump-step needs 1..1000000");
     }},

    {nullptr, nullptr, "\nFaults (applied to replies; --fault-kind and --fault-count limit them):", nullptr},
    {"no-reply", nullptr, "do not answer",
     [](Options& o, const char*) { return o.fault.no_reply = o.fault_given = true; }},
    {"bad-check", nullptr, "answer with a wrong check byte",
     [](Options& o, const char*) { return o.fault.bad_check = o.fault_given = true; }},
    {"split", "N[:MS]", "send replies in parts of N bytes, MS ms apart (default 20)",
     [](Options& o, const char* a) {
         // "8:50" gives parts of 8 bytes, 50 ms apart. With "8" alone, colon is npos, substr takes
         // the whole string and ms keeps its default of 20.
         const std::string s = a;
         const size_t colon = s.find(':');
         long n = 0, ms = 20;
         if (!parse_long(s.substr(0, colon).c_str(), 1, 300, &n) ||
             (colon != std::string::npos && !parse_long(s.c_str() + colon + 1, 0, 60000, &ms))) {
             o.error = "--split needs N[:MS]: " + s;
             return false;
         }
         o.fault.split_bytes = int(n);
         o.fault.split_delay_ms = int(ms);
         return o.fault_given = true;
     }},
    {"late", "MS", "answer MS ms late",
     [](Options& o, const char* a) {
         return fault_number(o, a, 0, 60000, &o.fault.late_ms, "--late needs 0..60000 ms");
     }},
    {"stray", "HEX", "send these bytes after every reply, e.g. AA55",
     [](Options& o, const char* a) { return stray_bytes(o, a, &o.fault.stray, "--stray"); }},
    {"stray-before", "HEX", "send these bytes right before every reply",
     [](Options& o, const char* a) { return stray_bytes(o, a, &o.fault.stray_before, "--stray-before"); }},
    {"hang-up", "N", "send N bytes of a reply (never all of it), then hang up (close the\n"
                     "pty and open a new one, or drop the TCP peer)",
     [](Options& o, const char* a) {
         // 0 is allowed: the line then hangs up before any reply byte.
         return fault_number(o, a, 0, 300, &o.fault.hang_up_after, "--hang-up needs 0..300 bytes");
     }},
    {"echo", nullptr, "send every received byte back (RS-485 converter without echo suppression)",
     [](Options& o, const char*) { return o.fault.echo = o.fault_given = true; }},
    {"fault-kind", "KIND", nullptr,  // the help lists the kinds (kind_help)
     [](Options& o, const char* a) {
         // kind_from_name returns -2 for a name it does not know; any other value is stored as the
         // fault's kind.
         const int k = kind_from_name(a);
         if (k == -2) {
             o.error = std::string("unknown request kind: ") + a;
             return false;
         }
         o.fault.kind = k;
         return o.fault_given = true;
     }},
    {"fault-count", "N", "only the next N replies",
     [](Options& o, const char* a) {
         // -1 is accepted and means every reply, as Fault::count describes.
         return fault_number(o, a, -1, 1000000, &o.fault.count, "--fault-count needs a number");
     }},

    {nullptr, nullptr, "\nBoot loader (firmware download; settings apply to every controller):", nullptr},
    {"page-size", "KIB", "page size the processor information reports (1, 2, 4, 16; default 1)",
     [](Options& o, const char* a) { return number(o, a, 0, 255, &o.page_kib, "--page-size needs 0..255 KiB"); }},
    {"flash", "KIB", "flash size it reports, a multiple of 16 (default 64)",
     [](Options& o, const char* a) {
         // The upper bound 255*16 = 4080 keeps flash_kib/16 within the byte that flash_16k holds;
         // 64 KiB, for example, becomes 4.
         if (!number(o, a, 0, 255 * 16, &o.flash_kib, "--flash needs 0..4080 KiB")) return false;
         if (o.flash_kib % 16 == 0) return true;
         o.error = std::string("--flash needs a multiple of 16: ") + a;
         return false;
     }},
    {"cpu-flags", "BYTE", "processor flags: 0x40 L family, 0x80 can raise the rate (default 0x80)",
     [](Options& o, const char* a) { return number(o, a, 0, 255, &o.cpu_flags, "--cpu-flags needs 0..255"); }},
    {"refuse-enter", "N", "answer the first N boot mode entries (0xFA) with 0xFF",
     [](Options& o, const char* a) { return number(o, a, 0, 1000000, &o.refuse_enter, "bad --refuse-enter"); }},
    {"refuse-leave", "N", "answer the first N boot mode exits (0xF1) with 0xFF",
     [](Options& o, const char* a) { return number(o, a, 0, 1000000, &o.refuse_leave, "bad --refuse-leave"); }},
    {"flash-delay", "MS", "flash-write time before each block's acknowledgement",
     [](Options& o, const char* a) { return number(o, a, 0, 60000, &o.flash_delay, "--flash-delay needs 0..60000"); }},
    {"missing-ack", "K", "leave block K (0 = the first) without acknowledgement",
     [](Options& o, const char* a) { return number(o, a, 0, 1000000, &o.missing_ack, "bad --missing-ack"); }},
    {"ack-byte", "BYTE", "the byte that acknowledges a block (default 0)",
     [](Options& o, const char* a) { return number(o, a, 0, 255, &o.ack_byte, "--ack-byte needs 0..255"); }},
    {"capture", "FILE", "write the image received in boot mode to FILE after every block",
     [](Options& o, const char* a) { return o.capture = a, true; }},
    {"device", "TYPE@ADDR[:TEXT]",
     "add a peripheral device (display board 0x16, keyboard 0x18,\n"
     "panel 0x25, ...) at ADDR with its own text identifier; repeatable",
     add_device},

    {nullptr, nullptr, "\nLine and trace:", nullptr},
    {"baud-emulation", "RATE",
     "emulate the byte time of a RATE baud 8N1 line (e.g. 4800):\n"
     "replies follow the request's bytes and go out byte by byte",
     [](Options& o, const char* a) {
         // 0 is accepted and turns emulation off in the scenario, which differs from -1, "not
         // given".
         return number(o, a, 0, 4000000, &o.baud_emulation, "bad --baud-emulation");
     }},
    {"trace", "FILE", "write the trace (time, hex bytes, meaning) to FILE instead of stderr",
     [](Options& o, const char* a) { return o.trace_path = a, true; }},
    {"quiet", nullptr, "no trace", [](Options& o, const char*) { return o.quiet = true; }},
    {"help", nullptr, "this text", [](Options& o, const char*) { return o.help = true; }},
    {"version", nullptr, "print the version and exit",
     [](Options&, const char*) -> bool {
         // Prints and exits as soon as getopt reaches --version, so options after it are never
         // checked.
         std::printf("zove_sim %s\n", VX_VERSION);
         std::exit(0);
     }},
};

// Help text starts at this column; kind_help also wraps its list to 74 minus this width.
constexpr size_t HELP_COLUMN = 24;

// The request kinds --fault-kind takes, wrapped under the option.
std::string kind_help() {
    // Builds "only replies to:" followed by the kind names, with a comma after every kind except
    // index K_COUNT-1. K_OTHER and K_BAD_FRAME are skipped because they are not request kinds a
    // fault is aimed at.
    std::string text = "only replies to:", line;
    for (int k = 0; k < K_COUNT; ++k) {
        if (k == K_OTHER || k == K_BAD_FRAME) continue;
        const std::string word = std::string(" ") + kind_name(k) + (k + 1 < K_COUNT ? "," : "");
        // When a word would push the line past 50 characters, the line is flushed and the word,
        // without its leading space, starts the next one.
        if (text.size() + word.size() > 74 - HELP_COLUMN) {
            line += text + "\n";
            text = word.substr(1);
        } else {
            text += word;
        }
    }
    return line + text;
}

void print_help() {
    std::printf("Usage: zove_sim TRANSPORT [OPTIONS]\n"
                "Takes the place of fuel-dispenser controllers on the line for the service tool.\n\n");
    const std::string kinds = kind_help();
    for (const Option& o : OPTIONS) {
        if (o.name == nullptr) {
            std::printf("%s\n", o.help);
            continue;
        }
        // "  --tcp-connect H:P" is 19 characters and gets 5 spaces of padding to column 24; "
        // --calibration-password N" is 26, so its help goes on the next line, indented.
        std::string head = std::string("  --") + o.name + (o.arg ? std::string(" ") + o.arg : "");
        // The fault-kind row has no help of its own and gets the wrapped kind list.
        const std::string help = o.help ? o.help : kinds;
        // A long option name puts its help on the next line.
        head += head.size() + 1 > HELP_COLUMN ? "\n" + std::string(HELP_COLUMN, ' ')
                                              : std::string(HELP_COLUMN - head.size(), ' ');
        std::string body;
        // Each newline in the help text is followed by HELP_COLUMN spaces, so continuation lines
        // line up under the first.
        for (char c : help) body += c == '\n' ? "\n" + std::string(HELP_COLUMN, ' ') : std::string(1, c);
        std::printf("%s%s\n", head.c_str(), body.c_str());
    }
}

int usage_error(const std::string& what) {
    // Exit code 2 sets usage errors apart from a failed start, which returns 1.
    std::fprintf(stderr, "zove_sim: %s\nTry zove_sim --help.\n", what.c_str());
    return 2;
}

// Parses the command line into o; returns -1 to go on, else the exit code.
int parse_options(int argc, char** argv, Options& o) {
    // Only named rows are registered. Values from 256 up cannot clash with 'h', '?' or ':', and
    // c-256 indexes OPTIONS directly.
    std::vector<option> longopts;
    for (size_t i = 0; i < std::size(OPTIONS); ++i)
        if (OPTIONS[i].name)
            longopts.push_back(option{OPTIONS[i].name, OPTIONS[i].arg ? required_argument : no_argument, nullptr,
                                      int(256 + i)});
    // getopt_long needs an all-zero entry to mark the end of the list.
    longopts.push_back(option{nullptr, 0, nullptr, 0});
    // opterr=0 silences getopt's own messages so usage_error alone reports. optind=1 restarts the
    // scan from argv[1].
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading '+' stops at the first non-option argument. The ':' makes a missing argument
        // return ':' instead of '?'. "h" adds -h as a short form of --help.
        const int c = getopt_long(argc, argv, "+:h", longopts.data(), nullptr);
        if (c == -1) break;
        if (c == 'h') {
            o.help = true;
        } else if (c == '?' || c == ':') {
            // argv[optind-1] is the argument getopt last consumed, used to name the offender.
            return usage_error(std::string(c == ':' ? "incomplete option: " : "unknown or incomplete option: ") +
                               argv[optind - 1]);
        } else if (!OPTIONS[c - 256].apply(o, optarg)) {
            return usage_error(o.error);
        }
        // Checked after every option, so help is printed and 0 returned at once. Options after
        // --help are neither applied nor validated: "--help --bogus" exits 0.
        if (o.help) {
            print_help();
            return 0;
        }
    }
    // Because of '+', scanning stops at the first stray word; it is reported instead of being
    // ignored.
    if (optind < argc) return usage_error(std::string("unknown or incomplete option: ") + argv[optind]);
    if (o.transport == NO_TRANSPORT)
        return usage_error("choose a transport (--pty, --tcp-listen, --tcp-connect, --serial)");
    return -1;
}

// Command-line controllers replace the scenario's list; single settings
// apply to every controller. Returns -1, or the exit code of an error.
int apply_options(Options& o) {
    Scenario& sc = o.sc;
    // Either option replaces the scenario's controller list completely; with neither, the file's
    // list stays.
    if (o.ncontrollers > 0 || !o.addresses.empty()) {
        sc.controllers.clear();
        std::string rest = o.addresses;
        // "1:2,3:4" is split at commas into pairs. Each side must be 1..239, and a 65th pair is
        // refused like a malformed one.
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string pair = rest.substr(0, comma);
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
            const size_t colon = pair.find(':');
            long a = 0, b = 0;
            if (colon == std::string::npos || !parse_long(pair.substr(0, colon).c_str(), 1, 239, &a) ||
                !parse_long(pair.c_str() + colon + 1, 1, 239, &b) || sc.controllers.size() >= 64)
                return usage_error("--addresses needs A:B pairs of 1..239: " + pair);
            ControllerConfig c;
            c.side_a = uint8_t(a);
            c.side_b = uint8_t(b);
            sc.controllers.push_back(c);
        }
        // Numbering continues after the listed pairs: --addresses 10:11 --controllers 3 gives
        // 10/11, then 3/4 (k=1) and 5/6 (k=2).
        for (long k = long(sc.controllers.size()); k < o.ncontrollers; ++k) {
            ControllerConfig c;
            c.side_a = uint8_t(2 * k + 1);
            c.side_b = uint8_t(2 * k + 2);
            sc.controllers.push_back(c);
        }
    }
    // With no controllers from either source, one default built-in controller is used.
    if (sc.controllers.empty()) sc.controllers.push_back(ControllerConfig());
    std::string text_cp866;
    // Converted once, before the loop, so a bad text fails before any controller is changed.
    if (!o.text_id.empty() && !utf8_to_cp866(o.text_id, &text_cp866))
        return usage_error("--text-id cannot be written in code page 866: " + o.text_id);
    // Runs before the devices are appended at the next step, so devices keep their own type and
    // text identifier.
    for (ControllerConfig& c : sc.controllers) {
        if (o.type >= 0) c.type = uint8_t(o.type);
        if (!text_cp866.empty()) c.text_id = text_cp866;
        // -1 (no terminator) must pass here, hence >= -1 rather than >= 0.
        if (o.text_end >= -1) c.text_terminator = int(o.text_end);
        if (o.boot) c.boot_loader = true;
        if (o.admin >= 0) c.admin_password = int(o.admin);
        if (o.calib >= 0) c.calibration_password = int(o.calib);
        if (o.lock >= 0) c.password_lock = uint8_t(o.lock);
        if (o.key_off) c.config_key_on = false;
        if (o.pump_step > 0) c.pump_step = int(o.pump_step);
    }
    for (const ControllerConfig& d : o.devices) sc.controllers.push_back(d);
    // Runs after the devices are appended, so boot loader settings reach the peripheral devices
    // too.
    for (ControllerConfig& c : sc.controllers) {
        BootLoaderConfig& b = c.boot;
        if (o.page_kib >= 0) b.page_kib = uint8_t(o.page_kib);
        // Already checked to be a multiple of 16, so the division is exact.
        if (o.flash_kib >= 0) b.flash_16k = uint8_t(o.flash_kib / 16);
        if (o.cpu_flags >= 0) b.cpu_flags = uint8_t(o.cpu_flags);
        if (o.refuse_enter >= 0) b.refuse_enter = int(o.refuse_enter);
        if (o.refuse_leave >= 0) b.refuse_leave = int(o.refuse_leave);
        if (o.flash_delay >= 0) b.flash_delay_ms = int(o.flash_delay);
        if (o.missing_ack >= 0) b.missing_ack_block = int(o.missing_ack);
        if (o.ack_byte >= 0) b.ack_byte = uint8_t(o.ack_byte);
    }
    if (o.fault_given) sc.fault = o.fault;
    if (o.baud_emulation >= 0) sc.baud_emulation = int(o.baud_emulation);
    return -1;
}

// Starts the chosen transport; returns 0 or an errno-style code.
int start(Simulator& sim, const Options& o, std::string* ready) {
    // Each branch also builds the readiness line. For --tcp-listen 0 it reports the port actually
    // chosen, so scripts learn it from stdout.
    int r = 0;
    if (o.transport == PTY) {
        std::string path;
        r = sim.start_pty(&path, o.link.empty() ? nullptr : o.link.c_str());
        *ready = "pty " + path + (o.link.empty() ? "" : " linked at " + o.link);
    } else if (o.transport == LISTEN) {
        uint16_t chosen = 0;
        r = sim.start_tcp_listen(uint16_t(o.port), &chosen);
        *ready = "listening on 127.0.0.1:" + std::to_string(chosen);
    } else if (o.transport == CONNECT) {
        r = sim.start_tcp_connect(o.host.c_str(), uint16_t(o.port));
        *ready = "connecting to " + o.host + ":" + std::to_string(o.port);
    } else {
        r = sim.start_serial(o.serial_dev.c_str(), int(o.serial_baud));
        *ready = "serial " + o.serial_dev + " at " + std::to_string(o.serial_baud);
    }
    return r;
}

// Writes the image a controller received in boot mode to path whenever it
// changed since the last look (the latest download wins).
void capture_images(const Simulator& sim, const std::string& path, std::vector<unsigned>* seen) {
    // New entries start at 0, so a controller whose change counter is still 0 is not written.
    seen->resize(size_t(sim.controller_count()), 0);
    for (int i = 0; i < sim.controller_count(); ++i) {
        std::vector<uint8_t> image;
        // The image is copied inside the callback only when the counter moved, so the copy and the
        // counter come from the same visit.
        const unsigned changes = sim.with_controller(i, [&](const Controller& c) {
            if (c.image_changes != (*seen)[size_t(i)]) image = c.image;
            return c.image_changes;
        });
        // The counter is recorded before the file is opened, so a failed open is not retried until
        // the image changes again.
        if (changes == (*seen)[size_t(i)]) continue;
        (*seen)[size_t(i)] = changes;
        // Every controller writes the same path, so when several change in one pass the highest
        // index is written last and wins.
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) continue;
        // An empty image still truncates the file to zero bytes.
        if (!image.empty()) std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // -1 means "go on"; any other value is an exit code (0 after --help, 2 on a usage error).
    int exit_code = parse_options(argc, argv, o);
    if (exit_code < 0) exit_code = apply_options(o);
    if (exit_code >= 0) return exit_code;

    // Trace lines go to stderr unless --trace names a file, so stdout carries only the readiness
    // lines.
    FILE* trace = stderr;
    if (!o.trace_path.empty()) {
        trace = std::fopen(o.trace_path.c_str(), "w");
        if (trace == nullptr) return usage_error("cannot open the trace file: " + o.trace_path);
    }
    Simulator sim(o.sc);
    if (!o.quiet) {
        // Without a sink the simulator still keeps trace lines in memory, but nothing is printed.
        sim.set_trace_sink([trace](const std::string& line) {
            std::fprintf(trace, "%s\n", line.c_str());
            // Flushing after each line keeps a trace file current while the simulator runs.
            std::fflush(trace);
        });
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Ignored so that writing to a pty or TCP peer that went away returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string ready;
    // start returns an errno-style code, so strerror can describe it.
    if (const int r = start(sim, o, &ready)) {
        std::fprintf(stderr, "zove_sim: cannot start: %s\n", std::strerror(r));
        return 1;
    }
    std::printf("%s\n", ready.c_str());
    for (int i = 0; i < sim.controller_count(); ++i)
        std::printf("controller %d: side A %d, side B %d\n", i, sim.side_a(i), sim.side_b(i));
    // Scripts waiting on a pipe see the readiness line only after this flush.
    std::fflush(stdout);

    std::vector<unsigned> captured;
    // The loop only sleeps and captures; a signal ends it within about 50 ms.
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!o.capture.empty()) capture_images(sim, o.capture, &captured);
    }
    // One last capture after the stop signal keeps a block written just before it.
    if (!o.capture.empty()) capture_images(sim, o.capture, &captured);
    sim.stop();
    // stderr is never closed; only a file opened for --trace is.
    if (trace != stderr) std::fclose(trace);
    return 0;
}
