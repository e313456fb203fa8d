/*
 * Sends the filling commands to the watched pump side and fills the "Load" tab's totals text.
 * Every command goes through send_pump_command, which works from three globals: side_address and
 * nozzle_number, set by the side and nozzle selectors, and status_flags, which the status monitor
 * keeps up to date. The field handlers turn their text into a value in hundredths, or explain the
 * refusal, before any byte is sent. test_prices borrows the side and nozzle selection for a quiet
 * sweep and puts both back afterwards.
 */
#include "ops/filling.h"

#include <cstdio>
#include <cstring>

#include <FL/Fl_Choice.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Round_Button.H>

#include "core/catalog.h"
#include "core/connection.h"
#include "core/operation.h"
#include "core/fixed_point.h"
#include "core/pump_block.h"
#include "core/status_reply.h"
#include "ops/identify.h"
#include "ops/status_monitor.h"
#include "port/clock.h"
#include "port/port.h"
#include "protocol/zove_device.h"
#include "core/records.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"

namespace {

// When this bit is set, the totals text leaves out the litres line for each side.
constexpr uint16_t MASS_FOR_RETAIL = 0x10;  // mass_flags bit 4
// The nozzle travels in the low nibble of the command byte.
constexpr int NOZZLE_FIELD_MAX = 15;

// Waits for the first answer byte, testing every 10 ms, up to ms on the
// clock -- and, should the clock stand, no more than four times as many
// tests as the time allows. 1 with *byte taken, 0 when nothing came.
int wait_answer(uint32_t ms, uint8_t* byte) {
    // The deadline is kept on the 16-bit clock, so the sum wraps the same way Now16 does, and
    // Deadline16Reached compares against that wrapped value.
    uint16_t deadline = uint16_t(Now16() + ms);
    // For COMMAND_ANSWER_MS = 500 this gives 500/10*4+4 = 204 tests, about two seconds of sleeps,
    // which still ends the loop if the clock never moves.
    int tests = int(ms / 10) * 4 + 4;
    while (PortAvailable(port_handle()) < 1) {
        if (Deadline16Reached(deadline) || --tests <= 0) return 0;
        SleepMs(10);
    }
    return PortRead(port_handle(), byte, 1);
}

// The nozzle number is ORed into the low nibble of the announcing short command, and the block
// follows it directly as raw bytes.
void send_block(uint8_t announce, const uint8_t block[PUMP_BLOCK_LEN]) {
    SendShortCommand(port_handle(), side_address, uint8_t(announce | nozzle_number));
    PortWrite(port_handle(), block, PUMP_BLOCK_LEN);
}

// Both values are in hundredths: 1000000 is a price of 10000.00, and 100000000 is a value of
// 1000000.00, which matches the alert texts.
uint32_t value_limit(uint8_t code) { return code == PUMP_PRICE ? 1000000u : 100000000u; }

// A field's text as a command value; shows why when it cannot be one.
bool field_value(const char* text, uint8_t code, uint32_t* value) {
    // The 2 is the number of decimal places, so the value comes back in hundredths; the digit
    // limit depends on whether this is a price or another value.
    int digits = code == PUMP_PRICE ? PRICE_DIGITS : PUMP_VALUE_DIGITS;
    switch (check_fixed(text, 2, digits, value)) {
    case FIXED_OK: return true;
    case FIXED_NEGATIVE: dlg_alert(tr("The value must not be negative")); return false;
    case FIXED_TOO_MANY_DIGITS:
        dlg_alert(code == PUMP_PRICE ? tr("The price must be below 10000")
                                     : tr("The value must be below 1000000"));
        return false;
    // This branch covers every other result of check_fixed.
    default: dlg_alert(tr("The value is not a plain decimal number")); return false;
    }
}

void command_from_field(Fl_Input* field, uint8_t code) {
    uint32_t value = 0;
    // A missing field is parsed as empty text; the command is sent without quiet, so its outcome
    // is always shown.
    if (!field_value(field ? field->value() : "", code, &value)) return;
    send_pump_command(code, value, 0);
}

void append(char* text, size_t size, const char* part) {
    size_t used = strlen(text);
    // Nothing is added once only the terminator fits, and snprintf cuts a part that is too long,
    // so text stays terminated.
    if (used + 1 < size) snprintf(text + used, size - used, "%s", part);
}

}  // namespace

int send_pump_command(uint8_t code, uint32_t value, int quiet) {
    // Address 0 is what the side addresses hold before any settings read;
    // nothing there would answer for this pump.
    if (side_address == 0) {
        if (!quiet) dlg_alert(tr("Please read device id first"));
        return RES_REFUSED;
    }
    if (value >= value_limit(code)) {
        if (!quiet)
            dlg_alert(code == PUMP_PRICE ? tr("The price must be below 10000")
                                         : tr("The value must be below 1000000"));
        return RES_REFUSED;
    }
    // The monitor's pending exchange is finished first, so none of its reply bytes can be read as
    // this command's one-byte answer.
    pause_status_monitor();
    uint8_t block[PUMP_BLOCK_LEN];
    uint8_t answer = 0;
    if (!(status_flags & STATUS_FLAG_SESSION)) {
        build_pump_block(block, nozzle_number, PUMP_SESSION, 0);
        send_block(CMD_PUMP_BLOCK, block);
        // This answer is not examined; the command's own wait below overwrites it.
        wait_answer(SESSION_ANSWER_MS, &answer);
    }
    if (code == PUMP_PRICE) {
        build_price_block(block, nozzle_number, value);
        send_block(CMD_PRICE_BLOCK, block);
    } else {
        build_pump_block(block, nozzle_number, code, value);
        send_block(CMD_PUMP_BLOCK, block);
    }
    if (!wait_answer(COMMAND_ANSWER_MS, &answer)) {
        if (!quiet) dlg_alert(tr("Timeout!"));
        return RES_TIMEOUT;
    }
    if (!quiet) dlg_alert(answer == 0 ? tr("Ok") : tr("Operation failed"));
    return answer == 0 ? RES_OK : RES_FAILED;
}

void xMainForm::load_tab_activate() {
    // The side comes from the radio buttons, so commands go to the side shown on the tab.
    side_address = side_b_radio->value() ? main_read.side_b_addr : main_read.side_a_addr;
    char text[512] = "";
    for (int s = 0; s < SIDE_COUNT; ++s) {
        NozzleTotals t;
        // A side whose totals cannot be read adds no text at all, and its cached totals keep their
        // old values.
        if (read_block(zove_device, totals_block(meter_index(0, s)), &t) != RES_OK) continue;
        nozzle_totals[meter_index(0, s)] = t;
        char part[256];
        if (last_ident.type == DEVICE_TYPE_MASS) {
            char mass[32], amount[32];
            format_fixed(mass, sizeof mass, t.mass, 3, 2);
            format_fixed(amount, sizeof amount, t.amount, 3, 2);
            snprintf(part, sizeof part, tr_format("Side %d\n%s kg\n%s rub\n"), s + 1, mass, amount);
        } else {
            snprintf(part, sizeof part, tr_format("Side %d\n"), s + 1);
        }
        append(text, sizeof text, part);
        if (!(extra_settings.mass_flags & MASS_FOR_RETAIL)) {
            snprintf(part, sizeof part, tr_format("%lu.%02u l\n"), (unsigned long)t.volume_litres,
                     unsigned(t.volume_hundredths));
            append(text, sizeof text, part);
        }
        append(text, sizeof text, "\n");
    }
    counters_field->value(text);
    // The monitor starts only after the totals reads, so its exchanges never interleave with them.
    start_status_monitor(MONITOR_START_S);
}

void xMainForm::select_side(int side) {
    side_address = side ? main_read.side_b_addr : main_read.side_a_addr;
}

// The list is zero-based, while nozzle numbers start at 1.
void xMainForm::select_nozzle() { nozzle_number = uint8_t(nozzle_list->value() + 1); }

void xMainForm::load_volume() { command_from_field(volume_field, PUMP_LOAD_VOLUME); }
void xMainForm::load_amount() { command_from_field(amount_field, PUMP_LOAD_AMOUNT); }
void xMainForm::set_price() { command_from_field(price_field, PUMP_PRICE); }
void xMainForm::fulltank() { send_pump_command(PUMP_LOAD_VOLUME, FULLTANK_VALUE, 0); }
void xMainForm::finish_filling() { send_pump_command(PUMP_FINISH, 0, 0); }
void xMainForm::suspend_filling() { send_pump_command(PUMP_SUSPEND, 0, 0); }
void xMainForm::continue_filling() { send_pump_command(PUMP_CONTINUE, 0, 0); }

void xMainForm::test_prices() {
    if (main_read.side_a_addr == 0 && main_read.side_b_addr == 0) {
        dlg_alert(tr("Please read device id first"));
        return;
    }
    const uint8_t saved_side = side_address;
    const uint8_t saved_nozzle = nozzle_number;
    const uint8_t sides[2] = {main_read.side_a_addr, main_read.side_b_addr};
    // Each price is the unit times the nozzle number: on side A nozzle 3 gets 300 (3.00), on side
    // B it gets 3300 (33.00).
    const uint32_t unit[2] = {100, 1100};
    int count = main_read.noz_count;
    // The limit is 15 because the nozzle has to fit in the command byte's low nibble.
    if (count > NOZZLE_FIELD_MAX) count = NOZZLE_FIELD_MAX;
    for (int s = 0; s < SIDE_COUNT; ++s) {
        if (sides[s] == 0) continue;  // a one-sided pump: no side B to load
        side_address = sides[s];
        for (int n = 1; n <= count; ++n) {
            nozzle_number = uint8_t(n);
            // The call is quiet and its result is ignored, so the sweep goes on past nozzles that
            // fail.
            send_pump_command(PUMP_PRICE, unit[s] * uint32_t(n), 1);
        }
    }
    // The user's selection is restored, so later commands go where the selectors point.
    side_address = saved_side;
    nozzle_number = saved_nozzle;
}
