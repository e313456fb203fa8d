/*
 * Moves the main and extra settings blocks between the controller and the session. Each write goes
 * through write_record, which writes, reads the block back through write_verified and lists the
 * differing fields. store_main_edit and store_extra turn its WriteReport into alerts, with
 * alert_not_kept naming what was not kept. Reads land in scratch records and replace the session's
 * copies only on RES_OK. write_main and write_extra run the backup, then the admin gate, before
 * storing.
 */
#include "workflow/settings.h"

#include <cstring>
#include <string>

#include "core/catalog.h"
#include "core/passwords.h"
#include "workflow/backup.h"
#include "workflow/blocks.h"
#include "workflow/identify.h"
#include "workflow/passwords.h"

namespace workflow {

// Diffs are gathered only for RES_NOT_KEPT. The count from diff_fields is capped at the 48 slots
// of diffs, so diff_count never reaches past the array.
WriteReport write_record(ZOVEDevice& dev, const SettingsBlock& b, const FieldInfo* table, int count,
                         const void* rec, void* back) {
    WriteReport r;
    const VerifiedWrite w = write_verified(dev, b, rec, back);
    r.result = w.result;
    r.written = w.written;
    if (r.result == RES_NOT_KEPT) {
        constexpr int room = int(sizeof r.diffs / sizeof r.diffs[0]);
        r.diff_count = diff_fields(table, count, rec, back, r.diffs, room);
        if (r.diff_count > room) r.diff_count = room;
    }
    return r;
}

void alert_not_kept(const Callbacks& cb, const WriteReport& r) {
    // Any result other than RES_NOT_KEPT is reported as a missing read-back.
    if (r.result != RES_NOT_KEPT) {
        cb.alert(tr("The settings were written, but could not be read back"));
        return;
    }
    std::string text = tr("The controller did not keep these settings:");
    std::string listed;  // each label once, though several fields may share it
    for (int i = 0; i < r.diff_count; ++i) {
        const std::string label = field_label(*r.diffs[i].field);
        // Wrapping both sides in newlines matches whole labels only. For example, "Side" already
        // listed does not hide a later "Side A".
        if (("\n" + listed + "\n").find("\n" + label + "\n") != std::string::npos) continue;
        listed += listed.empty() ? label : "\n" + label;
    }
    cb.alert((text + "\n" + listed).c_str());
}

int read_settings(Session& s, const Callbacks& cb) {
    ServiceCounts counts;
    if (read_block(s.pump(), BLOCK_SERVICE_COUNTS, &counts) == RES_OK) {
        cb.logf(tr_format("Factory clear count: %u"), unsigned(counts.factory_clear_count));
        cb.logf(tr_format("Reprogram count: %u"), unsigned(counts.reprogram_count));
    }

    uint8_t mode = 0;
    s.mode_byte_read = read_block(s.pump(), BLOCK_MODE_BYTE, &mode) == RES_OK;
    // A failed read shows a mode byte of 0 rather than a stale imitator bit; the change is
    // signalled either way.
    s.mode_byte = s.mode_byte_read ? mode : 0;
    cb.changed(CHANGE_MODE_BYTE);

    read_password_state(s, cb);

    // Read into a scratch record: a reply that fails its check has already
    // been copied out by ReadMemory, and must not become main_read.
    MainSettings fresh;
    const int r = read_block(s.pump(), BLOCK_MAIN, &fresh);
    // A failed main read returns before main_read, main_valid or the change signal are touched, so
    // the previous values stay.
    if (r != RES_OK) return r;
    s.main_read = fresh;
    s.main_valid = true;
    cb.changed(CHANGE_MAIN_SETTINGS);
    return r;
}

int read_main(Session& s, const Callbacks& cb) {
    MainSettings fresh;
    const int r = read_block(s.pump(), BLOCK_MAIN, &fresh);
    // Unlike read_settings, a failed read clears main_valid but keeps main_read's old contents.
    s.main_valid = r == RES_OK;
    if (s.main_valid) s.main_read = fresh;
    cb.changed(CHANGE_MAIN_SETTINGS);
    return r;
}

void write_main(Session& s, const Callbacks& cb) {
    if (memcmp(&s.main_edit, &s.main_read, sizeof s.main_edit) == 0) {
        cb.alert(tr("Settings did not change"));
        return;
    }
    if (!backup_before_write(s, cb)) return;
    if (!ensure_admin_access(s, cb, false)) return;
    store_main_edit(s, cb);
}

int store_main_edit(Session& s, const Callbacks& cb, bool restart, WriteReport* report) {
    WriteReport local;
    // Without a report from the caller, the results go into a local report.
    WriteReport& r = report ? *report : local;
    MainSettings back;
    r = write_record(s.pump(), BLOCK_MAIN, MAIN_FIELDS, MAIN_FIELD_COUNT, &s.main_edit, &back);
    if (!r.written) {
        r.last_error = query_last_error(s);
        // Only the configuration-key reason gets its own message; any other reason is shown as
        // "Write error".
        cb.alert(r.last_error == LAST_ERR_CONFIG_KEY ? tr("Turn the configuration key on") : tr("Write error"));
        return r.result;
    }
    if (r.result != RES_OK) {
        // What the controller holds now is what it answered, not the form.
        if (r.result == RES_NOT_KEPT) s.main_read = back;
        alert_not_kept(cb, r);
        return r.result;
    }
    cb.alert(tr("Write ok"));
    if (!restart) {
        s.main_read = s.main_edit;
        return r.result;
    }
    // restart_result is recorded but never changes the returned result.
    r.restart_result = restart_controller(s, cb);
    // When side A moved, main_read is not set here; the pump address follows the new address and
    // identification runs there.
    if (s.main_edit.side_a_addr == s.main_read.side_a_addr) {
        s.main_read = s.main_edit;
        return r.result;
    }
    // The controller now answers at its new side A address: follow it.
    const uint8_t moved_to = s.main_edit.side_a_addr;
    set_pump_address(s, cb, moved_to);
    identify_and_read(s, cb, moved_to);
    return r.result;
}

void read_extra(Session& s, const Callbacks& cb) {
    ExtraSettings fresh;
    if (read_block(s.pump(), BLOCK_EXTRA, &fresh) == RES_OK) s.extra_settings = fresh;
    PressureReadings p;
    if (read_block(s.pump(), BLOCK_PRESSURE, &p) == RES_OK) {
        // The raw values are shifted right by 4, so raw 0x1230 is stored as 0x123 (291).
        s.pressure_readings[0] = uint16_t(p.raw[0] >> 4);
        s.pressure_readings[1] = uint16_t(p.raw[1] >> 4);
    }
    cb.changed(CHANGE_EXTRA_SETTINGS);
}

int store_extra(Session& s, const Callbacks& cb, const ExtraSettings& x, WriteReport* report) {
    WriteReport local;
    WriteReport& r = report ? *report : local;
    ExtraSettings back;
    r = write_record(s.pump(), BLOCK_EXTRA, EXTRA_FIELDS, EXTRA_FIELD_COUNT, &x, &back);
    if (!r.written)
        cb.alert(tr("Write extra settings error"));
    else if (r.result != RES_OK)
        alert_not_kept(cb, r);
    else
        cb.alert(tr("Write extra settings ok"));
    return r.result;
}

void write_extra(Session& s, const Callbacks& cb) {
    if (!backup_before_write(s, cb)) return;
    if (!ensure_admin_access(s, cb, false)) return;
    // The read that follows replaces extra_settings only with a verified block, so the form can
    // show what the controller now holds whatever the verdict.
    store_extra(s, cb, s.extra_settings);
    read_extra(s, cb);
}

}  // namespace workflow
