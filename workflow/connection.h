// The life of the one connection: the clock and the port table started, a
// port opened with the line settings (at start-up from the configuration
// file, later by the port button, which then saves its choice), the port
// closed, and what the line itself tells meanwhile (a converter that echoes,
// a device that has gone).
#pragma once
#include <cstdint>

#include "workflow/callbacks.h"
#include "workflow/session.h"

namespace workflow {

// The millisecond clock and the port table, once per process (a second call
// does nothing). Before the first port is opened.
void start_clock_and_ports();

// Opens the port connection_settings names with its line settings and
// attaches the controller object to it. PORT_OK, or the port layer's result
// (*os_error: the system's errno when it refused).
int open_configured_port(Session& s, int* os_error);

// The port button's open: name with baud (and max_baud kept for the
// firmware download); on success the settings take the name and the rates
// and the configuration file is written. PORT_OK or the port layer's result.
int open_port(Session& s, const Callbacks& cb, const char* name, int32_t baud, int32_t max_baud, int* os_error);

// Closes the open port, if any: the controller object keeps no handle whose
// slot a later open may give to another port; the monitor stops and the
// settings tabs go off.
void close_port(Session& s, const Callbacks& cb);

// What the line told since the last look.
struct LineNews {
    bool echo = false;  // the converter echoes what the tool sends (said once per port)
    bool lost = false;  // the device behind the port has gone; the port was closed
    int clients = 0;    // converters that connected to a TCPS_ port since the last look
};
// A TCPS_ port: one log line naming each client that connected since the
// last look ("Client %s connected"); returns how many. Nothing for other ports.
int report_new_clients(Session& s, const Callbacks& cb);
// Looks at the line: names the converters that connected to a TCPS_ port,
// says an echoing converter once, and closes the port of a device that has
// gone, with a line each in the log.
LineNews watch_line(Session& s, const Callbacks& cb);

}  // namespace workflow
