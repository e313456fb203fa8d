/*
 * Decodes and encodes the 8-byte status reply, testing or setting its Check8 byte. It also turns
 * the reply's fields into the texts the tool shows: state names, the state line with its BCD
 * counter, the counter as a number, and the performance line from flow-block words.
 */
#include "core/status_reply.h"

#include <cstdio>
#include <cstring>

#include "core/catalog.h"
#include "protocol/frame.h"

// The check is tested before any field is copied, so a bad reply leaves *out as it was; byte 2 is
// never read.
int decode_status_reply(const uint8_t raw[STATUS_REPLY_LEN], StatusReply* out) {
    if (Check8(raw, 7) != raw[7]) return RES_BAD_CHECK;
    out->nozzle = raw[0];
    out->flags = raw[1];
    memcpy(out->counter, raw + 3, 3);
    out->state = raw[6];
    return RES_OK;
}

// Byte 2 is always written as zero, and the check is computed last, over bytes 0 to 6 already
// filled.
void encode_status_reply(const StatusReply& r, uint8_t raw[STATUS_REPLY_LEN]) {
    raw[0] = r.nozzle;
    raw[1] = r.flags;
    raw[2] = 0;
    memcpy(raw + 3, r.counter, 3);
    raw[6] = r.state;
    raw[7] = Check8(raw, 7);
}

const char* state_text(uint8_t code) {
    switch (code) {
    case 0x00: return tr("Free");
    case 0x10: return tr("Nozzle On");
    case 0x20: return tr("Nozzle wait");
    case 0x21: return tr("Load start");
    case 0x30: return tr("Loading");
    case 0x40: return tr("Finished");
    case 0x41: return tr("Overfill");
    case 0x45: return tr("Timeout");
    case 0x46: return tr("PC suspend");
    case 0x47: return tr("Nozzle suspend");
    case 0x48: return tr("PC timeout");
    case 0x49: return tr("No external module");
    case 0x4A: return tr("Meter error stop");
    case 0x4B: return tr("Valve power loss");
    case 0x4C: return tr("Performance stop");
    case 0x4D: return tr("Mechanical counters stop");
    case 0x4E: return tr("Temperature meter stop");
    case 0x4F: return tr("Power loss stop");
    case 0x50: return tr("Mechanical counters overflow");
    case 0x51: return tr("Performance too high");
    case 0x52: return tr("Pressure too high");
    case 0x53: return tr("Pressure fall");
    case 0x54: return tr("Full tank (pressure metered)");
    case 0x55: return tr("Pressure meter error");
    case 0x56: return tr("SIP error");
    case 0x57: return tr("POS error");
    default: return nullptr;
    }
}

// Codes without a text get the hex fallback, e.g. 0x42 gives "status=42"; snprintf cuts either
// text to n-1 bytes.
void format_state_text(uint8_t code, char* out, size_t n) {
    if (!out || n == 0) return;
    const char* known = state_text(code);
    if (known)
        snprintf(out, n, "%s", known);
    else
        snprintf(out, n, "status=%02X", code);
}

void format_state_line(const StatusReply& r, char* out, size_t n) {
    if (!out || n == 0) return;
    char text[96];
    format_state_text(r.state, text, sizeof text);
    // From 0x30 on, the counter bytes are printed as hex, which shows BCD digits as they stand:
    // {0x01,0x23,0x45} gives "0123.45 Loading".
    if (r.state >= STATE_LOADING)
        snprintf(out, n, "%02X%02X.%02X %s", r.counter[0], r.counter[1], r.counter[2], text);
    else
        snprintf(out, n, "%s", text);
}

// Each byte adds two decimal digits, so {0x01,0x23,0x45} gives 1, then 123, then 12345 hundredths;
// a nibble above 9 returns false and leaves *hundredths untouched.
bool status_counter(const StatusReply& r, uint32_t* hundredths) {
    uint32_t v = 0;
    for (uint8_t b : r.counter) {
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
        v = v * 100 + uint32_t(b >> 4) * 10 + (b & 0x0F);
    }
    *hundredths = v;
    return true;
}

bool filling_active(uint8_t state) {
    switch (state) {
    case STATE_LOAD_START:
    case STATE_LOADING:
    case STATE_PC_SUSPEND:
    case STATE_NOZZLE_SUSPEND: return true;
    default: return false;
    }
}

// An out-of-range k gives 0; word k is byte 2k (low) and 2k+1 (high), so 0x34,0x12 gives 0x1234.
uint16_t flow_word(const uint8_t block[FLOW_BLOCK_LEN], int k) {
    if (k < 0 || k >= FLOW_BLOCK_LEN / 2) return 0;
    return uint16_t(block[2 * k] | (block[2 * k + 1] << 8));
}

// Both values are tenths: flow 1234 and pressure 57 print as "123.4" and "  5.7".
void format_performance(uint16_t flow, uint16_t pressure, char* out, size_t n) {
    if (!out || n == 0) return;
    snprintf(out, n, tr_format("mass flow %3d.%d, pressure  %3d.%d"), flow / 10, flow % 10,
             pressure / 10, pressure % 10);
}
