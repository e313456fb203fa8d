/*
 * Sends filling commands to the watched side and nozzle and builds the totals text for the Load
 * tab. Every command goes through send_pump_command, which checks the address and the value limit,
 * pauses the status monitor, opens a session while status_flags lacks its session bit, then sends
 * the command or price block with RawRequest. Choosing a side or nozzle only changes
 * s.side_address or s.nozzle_number and drops the monitor's held sample. test_prices borrows both
 * and puts them back.
 */
#include "workflow/filling.h"

#include <cstdio>
#include <cstring>

#include "core/catalog.h"
#include "core/fixed_point.h"
#include "core/identification.h"
#include "core/pump_block.h"
#include "protocol/raw_request.h"
#include "workflow/blocks.h"
#include "workflow/monitor.h"

namespace workflow {

namespace {

constexpr uint16_t MASS_FOR_RETAIL = 0x10;  // mass_flags bit 4
// The nozzle travels in the low nibble of the command byte.
constexpr int NOZZLE_FIELD_MAX = 15;

// Values are in hundredths: the price limit 1000000 is 10000.00 and the other limit 100000000 is
// 1000000.00, the bounds the texts of too_large name.
uint32_t value_limit(uint8_t code) { return code == PUMP_PRICE ? 1000000u : 100000000u; }

const char* too_large(uint8_t code) {
    return code == PUMP_PRICE ? tr("The price must be below 10000") : tr("The value must be below 1000000");
}

// A sample the monitor still holds belongs to the side and nozzle watched
// before: nobody is to see it after they changed.
void forget_held_sample(Session& s) { s.monitor.cycle_sampled = false; }

// A full buffer takes nothing more; a part that does not fit is cut by snprintf, and text stays
// terminated either way.
void append(char* text, size_t size, const char* part) {
    const size_t used = strlen(text);
    if (used + 1 < size) snprintf(text + used, size - used, "%s", part);
}

}  // namespace

int send_pump_command(Session& s, const Callbacks& cb, uint8_t code, uint32_t value, int quiet) {
    // Address 0 is what the side addresses hold before any settings read;
    // nothing there would answer for this pump.
    if (s.side_address == 0) {
        if (!quiet) cb.alert(tr("Please read device id first"));
        return RES_REFUSED;
    }
    if (value >= value_limit(code)) {
        if (!quiet) cb.alert(too_large(code));
        return RES_REFUSED;
    }
    pause_status_monitor(s);
    uint8_t block[PUMP_BLOCK_LEN];
    uint8_t answer = 0;
    // The session block's answer is not checked; it lands in answer and is overwritten by the
    // command's answer below.
    if (!(s.status_flags & STATUS_FLAG_SESSION)) {
        build_pump_block(block, s.nozzle_number, PUMP_SESSION, 0);
        // The nozzle number is OR-ed into the low nibble of the command byte, which is why
        // test_prices stops at NOZZLE_FIELD_MAX.
        RawRequest(s.port(), s.side_address, uint8_t(CMD_PUMP_BLOCK | s.nozzle_number), block, PUMP_BLOCK_LEN,
                   &answer, 1, SESSION_ANSWER_MS);
    }
    uint8_t announce = CMD_PUMP_BLOCK;
    if (code == PUMP_PRICE) {
        build_price_block(block, s.nozzle_number, value);
        announce = CMD_PRICE_BLOCK;
    } else {
        build_pump_block(block, s.nozzle_number, code, value);
    }
    // Any result of RawRequest other than RES_OK is reported as RES_TIMEOUT.
    if (RawRequest(s.port(), s.side_address, uint8_t(announce | s.nozzle_number), block, PUMP_BLOCK_LEN, &answer,
                   1, COMMAND_ANSWER_MS) != RES_OK) {
        if (!quiet) cb.alert(tr("Timeout!"));
        return RES_TIMEOUT;
    }
    if (!quiet) cb.alert(answer == 0 ? tr("Ok") : tr("Operation failed"));
    return answer == 0 ? RES_OK : RES_FAILED;
}

int pump_command_from_text(Session& s, const Callbacks& cb, uint8_t code, const char* text) {
    uint32_t value = 0;
    const int digits = code == PUMP_PRICE ? PRICE_DIGITS : PUMP_VALUE_DIGITS;
    // A null text is checked as an empty one; only FIXED_OK sends, and every other outcome alerts
    // and returns RES_REFUSED.
    switch (check_fixed(text ? text : "", 2, digits, &value)) {
        case FIXED_OK: return send_pump_command(s, cb, code, value, 0);
        case FIXED_NEGATIVE: cb.alert(tr("The value must not be negative")); break;
        case FIXED_TOO_MANY_DIGITS: cb.alert(too_large(code)); break;
        default: cb.alert(tr("The value is not a plain decimal number")); break;
    }
    return RES_REFUSED;
}

void load_tab_activate(Session& s, bool side_b, char* out, size_t n) {
    s.side_address = side_b ? s.main_read.side_b_addr : s.main_read.side_a_addr;
    forget_held_sample(s);
    read_counters_text(s, out, n);
}

void read_counters_text(Session& s, char* out, size_t n) {
    // With n of 0 there is no room even for the terminator, so out is left untouched.
    if (n == 0) return;
    out[0] = '\0';
    for (int side = 0; side < SIDE_RECORD_COUNT; ++side) {
        NozzleTotals t;
        // Only nozzle 1 of each side is read; a side whose read fails keeps its stored totals and
        // adds nothing to the text.
        if (read_block(s.pump(), totals_block(meter_index(0, side)), &t) != RES_OK) continue;
        s.nozzle_totals[meter_index(0, side)] = t;
        char part[256];
        if (s.last_ident.type == DEVICE_TYPE_MASS) {
            char mass[32], amount[32];
            format_fixed(mass, sizeof mass, t.mass, 3, 2);
            format_fixed(amount, sizeof amount, t.amount, 3, 2);
            snprintf(part, sizeof part, tr_format("Side %d\n%s kg\n%s rub\n"), side + 1, mass, amount);
        } else {
            snprintf(part, sizeof part, tr_format("Side %d\n"), side + 1);
        }
        append(out, n, part);
        // Litres are left out when bit 4 of mass_flags is set; otherwise 12 litres and 5
        // hundredths print as 12.05 l.
        if (!(s.extra_settings.mass_flags & MASS_FOR_RETAIL)) {
            snprintf(part, sizeof part, tr_format("%lu.%02u l\n"), (unsigned long)t.volume_litres,
                     unsigned(t.volume_hundredths));
            append(out, n, part);
        }
        append(out, n, "\n");
    }
}

void select_side(Session& s, int side) {
    s.side_address = side ? s.main_read.side_b_addr : s.main_read.side_a_addr;
    forget_held_sample(s);
}

void select_nozzle(Session& s, int entry) {
    s.nozzle_number = uint8_t(entry + 1);
    forget_held_sample(s);
}

void test_prices(Session& s, const Callbacks& cb) {
    // Both side addresses 0 means no settings were read since the identification, so nothing would
    // answer.
    if (s.main_read.side_a_addr == 0 && s.main_read.side_b_addr == 0) {
        cb.alert(tr("Please read device id first"));
        return;
    }
    const uint8_t saved_side = s.side_address;
    const uint8_t saved_nozzle = s.nozzle_number;
    const uint8_t sides[2] = {s.main_read.side_a_addr, s.main_read.side_b_addr};
    // In hundredths: side A nozzle n gets n × 100 (1.00 each), side B n × 1100 (11.00 each); side
    // B nozzle 3 is sent 3300.
    const uint32_t unit[2] = {100, 1100};
    int count = s.main_read.noz_count;
    if (count > NOZZLE_FIELD_MAX) count = NOZZLE_FIELD_MAX;
    for (int side = 0; side < SIDE_RECORD_COUNT; ++side) {
        if (sides[side] == 0) continue;  // a one-sided pump: no side B to load
        s.side_address = sides[side];
        for (int n = 1; n <= count; ++n) {
            s.nozzle_number = uint8_t(n);
            // Sent quietly: a failure on one nozzle raises no alert and does not stop the others.
            send_pump_command(s, cb, PUMP_PRICE, unit[side] * uint32_t(n), 1);
        }
    }
    s.side_address = saved_side;
    s.nozzle_number = saved_nozzle;
}

}  // namespace workflow
