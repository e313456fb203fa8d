// scan: who answers at which address.
#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "core/catalog.h"
#include "core/codepage.h"
#include "core/records.h"
#include "workflow/settings.h"

using namespace workflow;

// Prints the type in hex, and adds the character in brackets only for printable ASCII above the
// space (0x21 to 0x7E). For example, 0x41 gives "0x41 (A)", while 0x05 or 0x20 give only "0x05" or
// "0x20". The longest result, "0xFF" plus " (x)", fits the 16-byte buffer.
std::string device_type_name(uint8_t type) {
    char b[16];
    if (type > 0x20 && type < 0x7F) snprintf(b, sizeof b, "0x%02X (%c)", type, type);
    else snprintf(b, sizeof b, "0x%02X", type);
    return b;
}

// Any converters that have connected are reported first, so their messages come before the
// request. Each identification outcome maps to one exit code, and only IDENT_OK goes on to the
// boot-loader check and the change of target.
int identify_target(CliContext& s, uint8_t address, bool need_firmware, IdentifyInfo* info) {
    s.note_clients();
    switch (identify_device(s.session.zove_device, address, 1, info)) {
        case IDENT_NO_CONNECTION:
            s.error("address %u: no answer (result %d)", address, info->result);
            return CLI_NO_ANSWER;
        case IDENT_UNSUPPORTED:
            s.error("address %u: unsupported device type %s", address,
                    device_type_name(info->ident.type).c_str());
            return CLI_REFUSED;
        case IDENT_NO_TEXT:
            s.error("address %u: the text identifier did not come (result %d)", address, info->result);
            return CLI_NO_ANSWER;
        case IDENT_OK: break;
    }
    // A boot-loader refusal returns before s.target, so the session keeps talking to the
    // controller it had before.
    if (need_firmware && info->boot_mode) {
        s.error("address %u: the controller runs its boot loader", address);
        return CLI_REFUSED;
    }
    // What the workflows know of a controller belongs to the one identified
    // last: the settings of the one before are gone.
    Session& session = s.session;
    // The target is the address that answered, not the one asked for; the two differ when the
    // request went to the "any" address.
    s.target(info->ident.address);
    session.last_ident = info->ident;
    session.boot_mode = info->boot_mode;
    memcpy(session.text_id_utf8, info->text_utf8, sizeof session.text_id_utf8);
    forget_controller(session, s.callbacks);
    return CLI_OK;
}

// Each "%a" is replaced, and any other '%' is kept as it is. For example, with address 7,
// "r_%a.json" becomes "r_7.json", "%%a" becomes "%7", and a lone trailing '%' stays.
std::string output_name(const std::string& pattern, uint8_t address) {
    std::string r;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'a') {
            r += std::to_string(address);
            ++i;
        } else {
            r += pattern[i];
        }
    }
    return r;
}

// Opens the line once and asks every given address, or 1 to 32 by default, for its identity, one
// request each. Silent addresses leave no row and are not counted.
int cmd_scan(const Options& o, FILE* out, FILE* err) {
    CliContext s(out, err, "scan");
    int code = s.open(o);
    if (code != CLI_OK) return code;
    std::vector<uint8_t> addresses = o.addresses;
    if (addresses.empty())
        for (int a = 1; a <= 32; ++a) addresses.push_back(uint8_t(a));

    // In JSON mode the text header is left out, so standard output holds only the one array
    // printed at the end.
    cJSON* list = o.json ? cJSON_CreateArray() : nullptr;
    if (!o.json) fprintf(out, "%-5s %-9s %-5s %-6s %-6s %s\n", "ADDR", "TYPE", "BOOT", "SIDE_A", "SIDE_B", "IDENTIFIER");
    int found = 0;
    for (uint8_t a : addresses) {
        s.note_clients();
        IdentifyInfo info;
        const IdentifyOutcome r = identify_device(s.session.zove_device, a, 1, &info);
        if (r == IDENT_NO_CONNECTION) continue;
        ++found;
        const uint8_t at = info.ident.address;  // the answering address (differs after "any")
        // Side addresses live in the main settings, which a boot loader has not.
        s.target(at);
        // The && stops early, so main settings are read only from a fully identified controller
        // running its firmware. For the others the side columns show "-".
        const bool have_sides = r == IDENT_OK && !info.boot_mode && read_main(s.session, s.callbacks) == RES_OK;
        const MainSettings& m = s.session.main_read;
        std::string sa = have_sides ? std::to_string(m.side_a_addr) : "-";
        std::string sb = have_sides ? std::to_string(m.side_b_addr) : "-";
        // Shown escaped: an identifier is bytes from the line, and a terminal
        // would obey the control sequences among them.
        const std::string text = escape_controls(r == IDENT_OK ? info.text_utf8 : "");
        // "?" marks a controller whose identification stopped before its boot state was known.
        const char* boot = r == IDENT_OK ? (info.boot_mode ? "yes" : "no") : "?";
        if (o.json) {
            cJSON* e = cJSON_CreateObject();
            cJSON_AddNumberToObject(e, "address", at);
            cJSON_AddNumberToObject(e, "device_type", info.ident.type);
            cJSON_AddBoolToObject(e, "supported", r != IDENT_UNSUPPORTED);
            cJSON_AddStringToObject(e, "identifier", text.c_str());
            if (r == IDENT_OK) cJSON_AddBoolToObject(e, "boot_mode", info.boot_mode != 0);
            if (have_sides) {
                cJSON_AddNumberToObject(e, "side_a", m.side_a_addr);
                cJSON_AddNumberToObject(e, "side_b", m.side_b_addr);
            }
            cJSON_AddItemToArray(list, e);
        } else {
            fprintf(out, "%-5u %-9s %-5s %-6s %-6s %s%s\n", at, device_type_name(info.ident.type).c_str(),
                    boot, sa.c_str(), sb.c_str(), text.c_str(),
                    r == IDENT_UNSUPPORTED ? "(unsupported device)" : r == IDENT_NO_TEXT ? "(no text identifier)" : "");
        }
    }
    if (o.json) {
        char* t = cJSON_Print(list);
        fprintf(out, "%s\n", t);
        cJSON_free(t);
        cJSON_Delete(list);
    }
    // The count goes to err so that standard output stays a single table or JSON document.
    // addresses.size() counts repeated addresses each time.
    fprintf(err, tr_format("%d of %zu addresses answered\n"), found, addresses.size());
    // The exit code is no-answer only when not one address answered; finish closes the port and
    // the trace.
    return s.finish(found ? CLI_OK : CLI_NO_ANSWER);
}
