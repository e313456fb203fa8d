/*
 * Runs the service commands against the controller through the session's one device object, with
 * each request addressed to the pump or to the watched side. Reads go through read_block with a
 * block descriptor. Single-byte writes go through write_byte, which wraps the value in a one-byte
 * service register. read_diagnostics_dump and read_totals are the shared readers:
 * read_controller_record, read_diagnostics and show_totals build on them. Commands that change the
 * controller pass the admin gate (and the backup) first, and toggle_imitator and clear_side read
 * the controller back before they report success.
 */
#include "workflow/service.h"

#include <cstdio>
#include <cstring>

#include "core/catalog.h"
#include "core/meter_rows.h"
#include "workflow/backup.h"
#include "workflow/blocks.h"
#include "workflow/identify.h"
#include "workflow/monitor.h"
#include "workflow/passwords.h"
#include "workflow/safety.h"

namespace workflow {

namespace {

// Builds a one-byte service register at address and passes on write_block's result unchanged;
// nothing is read back here.
int write_byte(ZOVEDevice& dev, uint32_t address, uint8_t value) {
    return write_block(dev, service_register(address, 1), &value, 1);
}

}  // namespace

// Every slot gets its own result code, so a caller can tell which values are valid. Each byte is
// zeroed before its read and each array after a failed read, so an unread value always shows as 0.
void read_diagnostics_dump(ZOVEDevice& dev, DiagnosticsDump* d) {
    for (int k = 0; k < DIAG_BYTE_COUNT; ++k) {
        d->bytes[k] = 0;
        d->byte_result[k] = read_block(dev, service_register(DIAG_BYTE_ADDRS[k], 1), &d->bytes[k]);
    }
    for (int a = 0; a < DIAG_ARRAY_COUNT; ++a) {
        d->array_result[a] =
            read_block(dev, service_register(DIAG_ARRAY_ADDRS[a], DIAG_ARRAY_BYTES), d->arrays[a]);
        // A failed read may leave unchecked bytes behind: it shows zeros.
        if (d->array_result[a] != RES_OK) memset(d->arrays[a], 0, DIAG_ARRAY_BYTES);
    }
}

// totals_order fills slots for m's side and nozzle counts and returns how many it filled. Only
// that many entries of out are written, and each record is zeroed before its read.
int read_totals(ZOVEDevice& dev, const MainSettings& m, TotalsReading out[TOTALS_RECORD_COUNT]) {
    TotalsSlot slots[TOTALS_RECORD_COUNT];
    const int count = totals_order(m.side_count, m.noz_count, slots);
    for (int k = 0; k < count; ++k) {
        out[k].slot = slots[k];
        out[k].record = NozzleTotals{};
        out[k].result = read_block(dev, totals_block(slots[k].index), &out[k].record);
    }
    return count;
}

void read_controller_record(Session& s, ControllerRecord* r) {
    *r = ControllerRecord();
    ZOVEDevice& dev = s.pump();
    r->main_result = read_block(dev, BLOCK_MAIN, &r->main);
    r->extra_result = read_block(dev, BLOCK_EXTRA, &r->extra);
    r->password_result = read_block(dev, BLOCK_PASSWORD_STATE, r->password_state);
    r->counts_result = read_block(dev, BLOCK_SERVICE_COUNTS, &r->counts);
    // Meter records and totals are sized by the main block's nozzle count, so they are read only
    // after a good main read. The diagnostics below are read either way.
    if (r->main_result == RES_OK) {
        r->meter_count = block_meter_count(r->main.noz_count);
        for (int i = 0; i < r->meter_count; ++i) {
            // The meter is read into a scratch record, so a failed read keeps the zeroed entry
            // from the reset.
            MeterRecord fresh = {};
            r->meter_result[i] = read_block(dev, meter_block(i), &fresh);
            if (r->meter_result[i] == RES_OK) r->meters[i] = fresh;
        }
        r->totals_count = read_totals(dev, r->main, r->totals);
    }
    read_diagnostics_dump(dev, &r->diag);
}

void read_diagnostics(Session& s, const Callbacks& cb) {
    DiagnosticsDump d;
    read_diagnostics_dump(s.pump(), &d);
    char line[128];
    for (int k = 0; k < DIAG_BYTE_COUNT; ++k) {
        format_diag_byte(DIAG_BYTE_ADDRS[k], d.byte_result[k], d.bytes[k], line, sizeof line);
        cb.log(line);
    }
    // Each counter line combines the same index from the first three diagnostic arrays.
    for (int i = 0; i < DIAG_COUNTERS; ++i) {
        format_diag_counters(i, d.arrays[0], d.arrays[1], d.arrays[2], line, sizeof line);
        cb.log(line);
    }
}

void show_totals(Session& s, const Callbacks& cb) {
    const MainSettings& m = s.main_read;
    // The alert does not return: the read still runs with whatever m holds.
    if (m.side_count * m.noz_count == 0) cb.alert(tr("Please read device id first"));
    TotalsReading read[TOTALS_RECORD_COUNT];
    const int count = read_totals(s.pump(), m, read);
    for (int k = 0; k < count; ++k) {
        const TotalsReading& t = read[k];
        // A failed check leaves unverified bytes behind: only a good read
        // replaces the table's record.
        if (t.result == RES_OK) s.nozzle_totals[t.slot.index] = t.record;
        char line[128];
        // Side 0 is labelled with side A's address; any other side is labelled with side B's.
        format_totals_line(t.slot.side == 0 ? m.side_a_addr : m.side_b_addr, t.slot.nozzle, t.result,
                           t.record.volume_litres, t.record.volume_hundredths, line, sizeof line);
        cb.log(line);
    }
}

int set_display_mode(Session& s, const Callbacks& cb, int mode) {
    // mode is cut to its low byte. The result is only logged and returned, with no read-back.
    const int r = write_byte(s.pump(), REG_DISPLAY_MODE, uint8_t(mode));
    cb.logf(tr_format("Display mode result=%d"), r);
    return r;
}

int toggle_imitator(Session& s, const Callbacks& cb) {
    // wanted flips the cached mode_byte from the last read, not a fresh value from the controller.
    // When the gate refuses, res stays RES_REFUSED and nothing is logged.
    const uint8_t wanted = imitator_toggled(s.mode_byte);
    int res = RES_REFUSED;
    if (ensure_admin_access(s, cb, false)) {
        res = write_byte(s.pump(), BLOCK_MODE_BYTE.address, wanted);
        if (res == RES_OK) {
            uint8_t now = 0;
            res = read_block(s.pump(), BLOCK_MODE_BYTE, &now);
            if (res == RES_OK) {
                // The cache takes the read-back even when it disagrees, so the light shows the
                // controller's real state. Success needs the read-back's imitator state to equal
                // wanted's.
                s.mode_byte = now;
                if (imitator_on(now) != imitator_on(wanted)) res = RES_REFUSED;
            }
        }
        cb.logf(tr_format("Imit result=%d"), res);
    }
    // The light shows the mode byte, whatever the click did to it.
    cb.changed(CHANGE_MODE_BYTE);
    return res;
}

// The order is: gate, confirmation, backup, then the clear key. The restart follows whatever
// result the write returned.
void controller_clear(Session& s, const Callbacks& cb) {
    if (!ensure_admin_access(s, cb, false)) return;
    if (!ask_about_pump(s, cb, tr("This will set all pump totals to 0"))) return;
    if (!backup_before_write(s, cb)) return;
    cb.logf(tr_format("Controller clear result=%d"), write_byte(s.pump(), REG_CONTROLLER_CLEAR, CONTROLLER_CLEAR_KEY));
    restart_controller(s, cb);
}

void clear_side(Session& s, const Callbacks& cb, int side) {
    // An out-of-range side returns without a message. Here the backup comes before the gate.
    if (side < 0 || side >= SIDE_RECORD_COUNT) return;
    if (!backup_before_write(s, cb)) return;
    if (!ensure_admin_access(s, cb, false)) return;
    int res = write_byte(s.pump(), REG_WRONG_CLEAR, uint8_t(side));
    int reread[SIDE_RECORD_COUNT];
    // The side records are re-read even after a failed write. The verdict takes the write's
    // failure first, then this side's re-read result, then requires the counter in s.side_records
    // to be 0.
    read_side_records(s, reread);
    if (res == RES_OK) res = reread[side];
    if (res == RES_OK && s.side_records[side].wrong_clear_count != 0) res = RES_REFUSED;
    cb.alert(res == RES_OK ? tr("Ok") : tr("Operation failed"));
    cb.changed(CHANGE_SIDES);
}

void sip_diag(Session& s, char* out, size_t n) {
    // The monitor is paused before this request is readdressed to the watched side, not to the
    // pump.
    pause_status_monitor(s);
    uint8_t data[SIP_DIAG_BYTES];
    const int res = read_block(s.device_at(s.side_address), service_register(REG_SIP_DIAG, SIP_DIAG_BYTES), data);
    if (res == RES_OK)
        format_sip_diag(data, out, n);
    else
        snprintf(out, n, "%s", tr("Read error"));
}

void sip_set_address(Session& s, const Callbacks& cb) {
    cb.alert(tr("Set the desired meter's switch to 'calibrate'.\nTake the corresponding nozzle out"));
    // Counts from the out-mask as the monitor last left it; exactly one nozzle must be out.
    if (nozzles_out_count(s.nozzle_out_mask) != 1) {
        cb.alert(tr("No nozzles (or more than 1) were taken out"));
        return;
    }
    pause_status_monitor(s);
    uint8_t record[SIP_ADDRESS_BYTES];
    // The record goes back to the controller as it was read, so it is read
    // with its CRC: a damaged or shifted reply must never be written into
    // the meter's settings.
    SettingsBlock checked = service_register(REG_SIP_ADDRESS, SIP_ADDRESS_BYTES);
    checked.check_mode = READ_CHECK_CRC;
    if (read_block(s.device_at(s.side_address), checked, record) != RES_OK) {
        cb.alert(tr("Read error"));
        return;
    }
    // A zero first byte is taken as the meter not replying, so nothing is written.
    if (record[0] == 0) {
        cb.alert(tr("Meter does not reply"));
        return;
    }
    // The record goes back unchanged to the same register; this write uses the register's default
    // descriptor.
    if (write_block(s.device_at(s.side_address), service_register(REG_SIP_ADDRESS, SIP_ADDRESS_BYTES), record,
                    SIP_ADDRESS_BYTES) != RES_OK)
        cb.alert(tr("Meter does not reply. Address changing failed"));
}

}  // namespace workflow
