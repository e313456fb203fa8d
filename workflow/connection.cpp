/*
 * Starts the clock and port table, opens the port either from the saved connection settings or
 * with the port button's choice, and closes it again. Each open sets the line first and only then
 * stores the handle in s.zove_device. close_port stops the status monitor before the handle is
 * dropped and clears main_valid. watch_line polls an open port for new clients, an echo notice and
 * loss, and closes the port itself when it is lost.
 */
#include "workflow/connection.h"

#include <cstdio>

#include "core/catalog.h"
#include "core/config.h"
#include "port/clock.h"
#include "port/port.h"
#include "workflow/monitor.h"

namespace workflow {

void start_clock_and_ports() {
    ClockStart();
    PortTableInit();  // does nothing when the table is there already
}

int open_configured_port(Session& s, int* os_error) {
    const ConnectionSettings& c = s.connection_settings;
    PortHandle h = 0;
    const int r = PortOpen(&h, c.port_name, os_error);
    if (r != PORT_OK) return r;
    PortSetLine(h, c.baud_rate, uint8_t(c.data_bits), c.parity, uint8_t(c.stop_bits));
    s.zove_device.port = h;
    return PORT_OK;
}

// Unlike open_configured_port, this one changes the connection settings only after PortOpen
// succeeds, so a failed open leaves the saved name and rates as they were; save_config then stores
// the new choice.
int open_port(Session& s, const Callbacks& cb, const char* name, int32_t baud, int32_t max_baud, int* os_error) {
    PortHandle h = 0;
    const int r = PortOpen(&h, name, os_error);
    if (r != PORT_OK) return r;
    ConnectionSettings& c = s.connection_settings;
    PortSetLine(h, baud, uint8_t(c.data_bits), c.parity, uint8_t(c.stop_bits));
    s.zove_device.port = h;
    c.baud_rate = baud;
    c.max_baud_rate = max_baud;
    snprintf(c.port_name, sizeof c.port_name, "%s", name);
    save_config(c);
    cb.changed(CHANGE_PORT);
    return PORT_OK;
}

void close_port(Session& s, const Callbacks& cb) {
    stop_status_monitor(s);
    if (s.zove_device.port) PortClose(s.zove_device.port);
    // The device object is replaced even when no port was open, so no earlier handle survives into
    // the next open.
    s.zove_device = ZOVEDevice(0);
    // Whatever comes on the next open may be another controller: the
    // settings tabs go off until settings are read again.
    s.main_valid = false;
    cb.changed(CHANGE_MAIN_SETTINGS);
    cb.changed(CHANGE_PORT);
}

int report_new_clients(Session& s, const Callbacks& cb) {
    int n = 0;
    PortPeer peer;
    // Drains every pending client: the loop ends at the first result other than 1, so n counts
    // only the clients reported by this call.
    while (PortNextClient(s.port(), &peer) == 1) {
        char who[32];
        PortPeerText(peer, who, sizeof who);
        cb.logf(tr_format("Client %s connected"), who);
        ++n;
    }
    return n;
}

LineNews watch_line(Session& s, const Callbacks& cb) {
    LineNews news;
    const PortHandle h = s.port();
    if (!h) return news;
    news.clients = report_new_clients(s, cb);
    if (PortEchoNotice(h)) {
        news.echo = true;
        cb.log(tr("The converter echoes what the tool sends: the echo is skipped"));
    }
    if (PortLost(h)) {
        news.lost = true;
        cb.log(tr("The port is lost (adapter unplugged or converter switched off) and was closed. "
                  "Open it again when the device is back."));
        // news.lost is already set, so the caller learns of the loss even though s.port() is 0
        // from here on.
        close_port(s, cb);
    }
    return news;
}

}  // namespace workflow
