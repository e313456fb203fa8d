/*
 * Builds the port names the window offers and the text shown when opening one fails. port_choices
 * enumerates the ports now and adds the configured name when the enumeration lacks it.
 * port_open_failure_text turns the port layer's result and errno into a reason. For a permission
 * refusal on a serial device it adds the group that grants access and the command that joins it,
 * found from the device node's group and the current user.
 */
#include "workflow/port_names.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/catalog.h"
#include "port/port.h"

namespace workflow {

namespace {

// STUB and the TCP prefixes are the names that are not serial devices; only serial names get the
// group advice.
bool is_serial_name(const char* name) {
    return strcmp(name, "STUB") != 0 && strncmp(name, "TCPS_", 5) != 0 && strncmp(name, "TCPC_", 5) != 0;
}

// The reason of a refusal by the system, in the user's words where the
// cause is a common one.
std::string system_reason(int os_error) {
    // Related errno values share one message; any other value falls back to strerror's text.
    switch (os_error) {
        case ENOENT: return tr("there is no such device");
        case ENODEV:
        case ENXIO: return tr("the device is not there (is the adapter plugged in?)");
        case EACCES:
        case EPERM: return tr("permission denied");
        case EBUSY:
        case EWOULDBLOCK: return tr("the device is in use by another program");
        case EADDRINUSE: return tr("the TCP port is in use by another program");
        case ENOTTY: return tr("this is not a serial device");
        default: return strerror(os_error);
    }
}

// Only PORT_ERR_OS looks at os_error here; other results use the port layer's own text.
std::string reason(int result, int os_error) {
    switch (result) {
        case PORT_ERR_NAME: return tr("not a port name: a serial device, TCPS_<port> or TCPC_<a.b.c.d>:<port>");
        case PORT_ERR_ARG: return tr("not a usable port name");
        case PORT_ERR_TABLE: return tr("too many open ports");
        case PORT_ERR_OS: return system_reason(os_error);
        default: return PortResultText(result, os_error);
    }
}

// How to get the right to a serial device: its group and the command.
std::string how_to_get_the_right(const char* name) {
    char path[PORT_NAME_LEN + 8];
    // The port name is turned into the device path whose group is looked up.
    PortSerialPath(name, path, sizeof path);
    // "dialout" stays when stat fails, the group has no name or the node belongs to group 0, so
    // the advice never names the root group.
    std::string group = "dialout";
    struct stat st;
    if (stat(path, &st) == 0) {
        const struct group* g = getgrgid(st.st_gid);
        if (g && g->gr_name && st.st_gid != 0) group = g->gr_name;
    }
    const passwd* pw = getpwuid(getuid());
    // When the user cannot be looked up, "$USER" is left in the command for the shell to expand.
    const std::string user = pw && pw->pw_name ? pw->pw_name : "$USER";
    char text[1024];
    // snprintf cuts the text to fit the 1024-byte buffer.
    snprintf(text, sizeof text,
             tr_format("Your user may not use %s. Add it to the group %s (sudo adduser %s %s), then log out and "
                       "in again."),
             path, group.c_str(), user.c_str(), group.c_str());
    return text;
}

}  // namespace

std::vector<std::string> port_choices(const Session& s) {
    std::vector<std::string> names;
    PortEnumerate();
    // The copy is bounded by both the enumerated count and the list's size.
    for (int i = 0; i < PortCount && i < PORT_LIST_SIZE; ++i) names.push_back(PortList[i]);
    const char* configured = s.connection_settings.port_name;
    // An empty configured name counts as listed, so nothing empty is added.
    bool listed = !configured[0];
    for (const std::string& n : names) listed = listed || n == configured;
    if (!listed) names.push_back(configured);
    return names;
}

std::string port_open_failure_text(const char* name, int result, int os_error) {
    std::string text = tr("Cannot open serial port");
    // A missing or empty name gets the short message, without a reason.
    if (!name || !*name) return text + "\n" + tr("No port was chosen.");
    text += "\n" + std::string(name) + ": " + reason(result, os_error);
    // The advice is added only for an OS refusal of permission on a serial name.
    if (result == PORT_ERR_OS && (os_error == EACCES || os_error == EPERM) && is_serial_name(name))
        text += "\n" + how_to_get_the_right(name);
    return text;
}

}  // namespace workflow
