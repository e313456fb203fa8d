/*
 * Identifies a controller at an address and builds the session's identify buttons on it.
 * identify_device and read_text_identifier talk to a ZOVEDevice only, while identify_controller
 * wraps them for a Session: it forgets the previous controller, records last_ident, adopts the
 * answering address after a broadcast, and stores boot_mode and the UTF-8 text. identify_and_read
 * adds a settings read unless the controller is in boot mode, and get_identifier, broadcast_search
 * and search_pumps all go through it.
 */
#include "workflow/identify.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/catalog.h"
#include "protocol/run.h"
#include "workflow/settings.h"

namespace workflow {

IdentifyOutcome identify_device(ZOVEDevice& dev, uint8_t address, int read_text, IdentifyInfo* info) {
    *info = IdentifyInfo();
    // read_text_identifier takes no address, so it asks whichever device this assignment
    // addressed.
    dev.address = address;
    DeviceIdent ident = {0, 0, 0};
    info->result = run_to_completion(dev, [&] { return dev.Identify(&ident, address); });
    if (info->result != RES_OK) return IDENT_NO_CONNECTION;
    info->ident = ident;
    if (!device_type_supported(ident.type)) return IDENT_UNSUPPORTED;
    if (!read_text) return IDENT_OK;

    info->result = read_text_identifier(dev, info->text, info->text_utf8);
    if (info->result != RES_OK) return IDENT_NO_TEXT;
    // Any occurrence of BOOT_LOADER_MARK anywhere in the text sets boot_mode to 1.
    info->boot_mode = strstr(info->text, BOOT_LOADER_MARK) ? 1 : 0;
    return IDENT_OK;
}

int read_text_identifier(ZOVEDevice& dev, char* text, char* text_utf8) {
    char reply[TEXT_ID_SIZE + 127] = {};  // ReadTextId asks for 129 at least
    const int r = run_to_completion(dev, [&] { return dev.ReadTextId(reply); });
    if (r != RES_OK) return r;
    // Terminates at the last byte kept, so text is a string even when the reply filled the buffer;
    // bytes past TEXT_ID_SIZE - 1 are dropped.
    reply[TEXT_ID_SIZE - 1] = 0;
    memcpy(text, reply, TEXT_ID_SIZE);
    // Converts the same truncated bytes, so both forms hold the same identifier.
    if (text_utf8) cp866_to_utf8(reply, text_utf8, TEXT_ID_UTF8_SIZE);
    return r;
}

void set_pump_address(Session& s, const Callbacks& cb, int address) {
    // Only the low 8 bits are kept: 257 becomes 1.
    s.connection_settings.pump_address = uint8_t(address & 0xFF);
    cb.changed(CHANGE_PUMP_ADDRESS);
}

void forget_controller(Session& s, const Callbacks& cb) {
    memset(&s.main_read, 0, sizeof s.main_read);
    s.main_valid = false;
    s.password_flags = 0;
    s.password_lock = 0;
    s.admin_password_cache = 0;
    cb.changed(CHANGE_MAIN_SETTINGS);
}

bool identify_controller(Session& s, const Callbacks& cb, uint8_t address, bool quiet) {
    // Forget the previous controller before anything else, whatever the
    // outcome, so no other controller's data is ever shown or written.
    forget_controller(s, cb);
    // The log is cleared only after the old controller was forgotten, and never in a quiet probe.
    if (!quiet) cb.clear_log();

    IdentifyInfo info;
    // Passing !quiet as read_text makes a quiet probe stop after Identify.
    const IdentifyOutcome outcome = identify_device(s.zove_device, address, !quiet, &info);
    if (outcome == IDENT_NO_CONNECTION) {
        if (!quiet) cb.log(tr("No connection"));
        return false;
    }
    // Also kept for an unsupported type, whose ident is valid; not kept when nothing answered.
    s.last_ident = info.ident;
    if (outcome == IDENT_UNSUPPORTED) {
        if (!quiet) cb.log(tr("Unsupported device"));
        return false;
    }
    if (quiet) return true;
    // Adopted before the text check, so a broadcast keeps the new address even if the text
    // identifier then fails.
    if (address == ADDR_ANY) set_pump_address(s, cb, info.ident.address);
    if (outcome == IDENT_NO_TEXT) {
        cb.log(tr("Cannot read text identifier"));
        return false;
    }
    // boot_mode and the text change only on full success; a failure leaves the previous values in
    // the session.
    s.boot_mode = info.boot_mode;
    memcpy(s.text_id_utf8, info.text_utf8, sizeof s.text_id_utf8);
    cb.log(info.text_utf8);
    return true;
}

bool identify_and_read(Session& s, const Callbacks& cb, uint8_t address) {
    const bool found = identify_controller(s, cb, address, false);
    // A controller in its boot loader has no settings to read.
    if (found && s.boot_mode == 0) read_settings(s, cb);
    return found;
}

void get_identifier(Session& s, const Callbacks& cb) { identify_and_read(s, cb, s.pump_address()); }

void broadcast_search(Session& s, const Callbacks& cb) { identify_and_read(s, cb, ADDR_ANY); }

void search_pumps(Session& s, const Callbacks& cb) {
    std::string found_list;
    for (int a = SEARCH_FIRST; a <= SEARCH_LAST; ++a) {
        const bool found = identify_controller(s, cb, uint8_t(a), true);
        // For a = 3 this logs "Pump 03 found".
        cb.logf(found ? tr_format("Pump %02d found") : tr_format("Pump %02d not found"), a);
        // Finding 1 and 3 builds "1, 3".
        if (found) found_list += (found_list.empty() ? "" : ", ") + std::to_string(a);
        cb.pass();
    }
    if (found_list.empty())
        cb.log(tr("No pump found"));
    else
        cb.logf(tr_format("Pumps found: %s"), found_list.c_str());
    // Every probe forgot the controller before it: the pump is identified
    // and read again, so the window is as it was before the search. The
    // search's lines stay in the log.
    Callbacks keep_log = cb;
    keep_log.on_clear_log = nullptr;
    identify_and_read(s, keep_log, s.pump_address());
}

int restart_device(ZOVEDevice& dev) {
    const uint8_t b = RESTART_BYTE;
    // Restarts by writing the single byte RESTART_BYTE to RESTART_ADDRESS in RESTART_AREA.
    return run_to_completion(dev, [&] { return dev.WriteMemory(RESTART_ADDRESS, RESTART_AREA, &b, 1); });
}

int restart_controller(Session& s, const Callbacks& cb) {
    const int r = restart_device(s.pump());
    cb.logf(tr_format("Reset result=%d"), r);
    return r;
}

}  // namespace workflow
