// The ports the window offers and what it says when one does not open.
//
// The list is made when it is shown: the serial devices there are now
// (PortEnumerate: adapters under their stable /dev/serial/by-id name, ttys
// with a device behind them) and the configured port when the enumeration
// does not list it (a TCP port, a path), so the last port used can be
// chosen again.
//
// A failed open names the port and the reason; a serial device the user
// may not open says how to get the right: membership of the device's group
// (dialout on Debian).
#pragma once
#include <string>
#include <vector>

#include "workflow/session.h"

namespace workflow {

std::vector<std::string> port_choices(const Session& s);

// "Cannot open serial port", then "<name>: <reason>", then for a serial
// device refused for want of the right, how to get it. Translated.
std::string port_open_failure_text(const char* name, int result, int os_error);

}  // namespace workflow
