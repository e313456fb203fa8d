// The one connection to the controller: the controller object every
// operation talks through, the port it is reached over, what the last
// identification found out, and the connection's settings.
//
// The port handle is kept in one place only, the controller object's port
// member; attach_port() and detach_port() are the only ways to change it,
// so the connection and the controller can never disagree about the port.
// Everything here exists before the first window is built and lives until
// the process ends; reset_connection() gives the state of a fresh process
// (the window tests build many windows in one process).
#pragma once
#include <cstdint>

#include "port/port.h"
#include "protocol/zove_device.h"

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

extern ConnectionSettings connection_settings;

// The one controller object. Its address follows the pump address; its port
// member is the open port (0 when none).
extern ZOVEDevice zove_device;

// 1 while the identified controller runs its boot loader; changed only by an
// identification that read the text identifier.
extern int boot_mode;
// The last successful Identify reply: address, device type, third byte.
extern DeviceIdent last_ident;

// The open port, 0 when none.
inline PortHandle port_handle() { return zove_device.port; }
// The controller talks over h from now on (h is open; the caller opened it).
void attach_port(PortHandle h);
// Closes the open port, if any; the controller keeps no handle whose slot a
// later open may give to another port.
void detach_port();
// A fresh controller object with no port; an open port is closed first.
void renew_controller();
// The state of a fresh process: no port, a fresh controller object, default
// settings, nothing identified.
void reset_connection();
