/*
 * Builds and reads the 8-byte filling blocks. Values become packed BCD bytes through bcd_pair,
 * most significant pair first, and byte 7 carries Check8 of the first seven bytes. The decoders
 * test that byte before the BCD digits and leave their outputs untouched on any failure.
 */
#include "core/pump_block.h"

#include "protocol/frame.h"

namespace {

// Keeps the two lowest decimal digits, so each output byte takes one pair: 12345678 fills bytes
// 3-6 with 12, 34, 56, 78.
uint8_t bcd_pair(uint32_t v) { return ToBcd(uint8_t(v % 100)); }

bool is_bcd(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

// Packed BCD bytes in[0..n-1], most significant first; false on a bad nibble.
bool bcd_value(const uint8_t* in, int n, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (!is_bcd(in[i])) return false;
        // Each byte adds two decimal digits: 0x12 then 0x34 gives 1234.
        v = v * 100 + FromBcd(in[i]);
    }
    *out = v;
    return true;
}

}  // namespace

void build_pump_block(uint8_t out[PUMP_BLOCK_LEN], uint8_t nozzle, uint8_t code, uint32_t value) {
    out[0] = nozzle;
    out[1] = code;
    out[2] = 0;
    out[3] = bcd_pair(value / 1000000);
    out[4] = bcd_pair(value / 10000);
    out[5] = bcd_pair(value / 100);
    out[6] = bcd_pair(value);
    out[7] = Check8(out, 7);
}

void build_price_block(uint8_t out[PUMP_BLOCK_LEN], uint8_t nozzle, uint32_t price) {
    out[0] = nozzle;
    out[1] = 0;
    out[2] = bcd_pair(price / 10000);
    out[3] = bcd_pair(price / 100);
    out[4] = bcd_pair(price);
    out[5] = 0x01;
    out[6] = 0x00;
    out[7] = Check8(out, 7);
}

int decode_pump_block(const uint8_t in[PUMP_BLOCK_LEN], uint8_t* nozzle, uint8_t* code,
                      uint32_t* value) {
    if (Check8(in, 7) != in[7]) return RES_BAD_CHECK;
    uint32_t v;
    if (!bcd_value(in + 3, 4, &v)) return RES_FAILED;
    *nozzle = in[0];
    *code = in[1];
    *value = v;
    return RES_OK;
}

int decode_price_block(const uint8_t in[PUMP_BLOCK_LEN], uint8_t* nozzle, uint32_t* price) {
    if (Check8(in, 7) != in[7]) return RES_BAD_CHECK;
    uint32_t v;
    if (!bcd_value(in + 2, 3, &v)) return RES_FAILED;
    *nozzle = in[0];
    *price = v;
    return RES_OK;
}
