// The one-line configuration file vantorix_v3.ini in the current directory,
// which keeps the connection's settings:
//   "%s %d %d %c %d %d"  port name, baud, data bits, parity, stop bits, max baud
// with no newline. The pump address is asked at every start and never stored.
#pragma once
#include <cstdint>

// The connection's settings: where the controller is reached, the line it
// runs, and the pump address the tool talks to.
struct ConnectionSettings {
    char port_name[100];
    int32_t baud_rate;
    int data_bits;
    char parity;
    int stop_bits;
    int32_t max_baud_rate;
    uint8_t pump_address;
};

// What a fresh process starts with; the configuration file starts from
// these too (all but the port name and the pump address).
constexpr ConnectionSettings DEFAULT_CONNECTION_SETTINGS = {"", 4800, 8, 'N', 1, 38400, 1};

constexpr const char* CONFIG_FILE_NAME = "vantorix_v3.ini";

// Sets every field of c but the port name and the pump address to its
// default, then reads the file's first line field by field up to the first
// field that is missing or unreadable. Returns 1 when the file was read, -1
// when it cannot be opened.
int load_config(ConnectionSettings& c);

// Writes c. The line goes to a temporary file beside the real one and is
// renamed over it, so a crash or a full disk never leaves the old file empty
// or half-written. Returns 1, or -1 when the file cannot be written.
int save_config(const ConnectionSettings& c);
