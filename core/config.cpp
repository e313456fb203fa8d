#include "core/config.h"

#include <cstdio>
#include <cstring>

#include "core/file_io.h"

int load_config(ConnectionSettings& c) {
    const ConnectionSettings& d = DEFAULT_CONNECTION_SETTINGS;
    c.baud_rate = d.baud_rate;
    c.data_bits = d.data_bits;
    c.parity = d.parity;
    c.stop_bits = d.stop_bits;
    c.max_baud_rate = d.max_baud_rate;

    int opened;
    FILE* f = open_input_file(CONFIG_FILE_NAME, &opened);
    if (!f) return -1;
    // Room for the longest line save_config writes: a 99-character name and
    // five numbers of up to 11 characters, each after a space. With less, a
    // long port name (a /dev/serial/by-id path) would push the settings
    // after it out of the line, and what was saved would not read back.
    char line[256];
    if (!fgets(line, sizeof line, f)) line[0] = '\0';
    fclose(f);

    // Parse into temporaries and copy in order, so a field that cannot be
    // read keeps its default together with every field after it.
    char name[100];
    int baud, data, stop, max_baud;
    char parity;
    int got = sscanf(line, "%99s %d %d %c %d %d", name, &baud, &data, &parity, &stop, &max_baud);
    if (got >= 1) {
        strncpy(c.port_name, name, sizeof c.port_name - 1);
        c.port_name[sizeof c.port_name - 1] = '\0';
    }
    if (got >= 2) c.baud_rate = baud;
    if (got >= 3) c.data_bits = data;
    if (got >= 4) c.parity = parity;
    if (got >= 5) c.stop_bits = stop;
    if (got >= 6) c.max_baud_rate = max_baud;
    return 1;
}

int save_config(const ConnectionSettings& c) {
    char line[256];
    const int n = snprintf(line, sizeof line, "%s %d %d %c %d %d", c.port_name, c.baud_rate, c.data_bits,
                           c.parity, c.stop_bits, c.max_baud_rate);
    if (n <= 0 || size_t(n) >= sizeof line) return -1;
    return replace_file(CONFIG_FILE_NAME, line, size_t(n)) == FILE_OK ? 1 : -1;
}
