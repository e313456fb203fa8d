/*
 * Defines the connection's globals with a fresh process's values. The port changes only through
 * attach_port and detach_port, and reset_connection closes and renews the controller before
 * restoring the other state.
 */
#include "core/connection.h"

ConnectionSettings connection_settings = DEFAULT_CONNECTION_SETTINGS;
ZOVEDevice zove_device(0);
int boot_mode = 0;
DeviceIdent last_ident = {0, 0, 0};

void attach_port(PortHandle h) { zove_device.port = h; }

void detach_port() {
    if (zove_device.port) PortClose(zove_device.port);
    zove_device.port = 0;
}

void renew_controller() {
    detach_port();
    zove_device = ZOVEDevice(0);
}

void reset_connection() {
    renew_controller();
    connection_settings = DEFAULT_CONNECTION_SETTINGS;
    boot_mode = 0;
    last_ident = DeviceIdent{0, 0, 0};
}
