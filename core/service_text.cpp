/*
 * Turns raw service-register reads into the display texts of the service commands and lists the
 * meters the totals listing reads. A diagnostic byte gives one line, and the three counter arrays
 * are combined counter by counter into A/B/AB lines. totals_order fixes which meters are read and
 * in what order, and format_totals_line renders each reading. The SIP text is built in a
 * fixed-size buffer, and service_register describes the unchecked area-2 reads.
 */
#include "core/service_text.h"

#include <cstdio>
#include <cstring>

#include "core/catalog.h"
#include "core/meter_rows.h"
#include "protocol/frame.h"

const uint8_t DIAG_BYTE_ADDRS[DIAG_BYTE_COUNT] = {0x02, 0x03, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
const uint8_t DIAG_ARRAY_ADDRS[DIAG_ARRAY_COUNT] = {0x2B, 0x2C, 0x2D};

void format_diag_byte(uint8_t address, int res, uint8_t value, char* out, size_t n) {
    if (res == RES_OK)
        snprintf(out, n, tr_format("$%02X val=$%02X (%d)"), address, value, value);
    else
        snprintf(out, n, tr_format("$%02d read error res=%d"), address, res);
}

// Counter i is bytes 4i..4i+3, low byte first; an index outside 0..11 yields 0 instead of reading
// past the 48 bytes.
uint32_t diag_counter(const uint8_t array[DIAG_ARRAY_BYTES], int i) {
    if (i < 0 || i >= DIAG_COUNTERS) return 0;
    const uint8_t* p = array + 4 * i;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void format_diag_counters(int i, const uint8_t a[DIAG_ARRAY_BYTES],
                          const uint8_t b[DIAG_ARRAY_BYTES], const uint8_t ab[DIAG_ARRAY_BYTES],
                          char* out, size_t n) {
    snprintf(out, n, "[%d]: A=%4lu B=%4lu AB=%4lu", i, (unsigned long)diag_counter(a, i),
             (unsigned long)diag_counter(b, i), (unsigned long)diag_counter(ab, i));
}

static_assert(2 * NOZZLES_MAX <= TOTALS_RECORD_COUNT, "the totals table holds every meter");

// Side-major order, e.g. 2 sides and 3 nozzles give A1(0), A2(2), A3(4), B1(1), B2(3), B3(5) and
// return 6.
int totals_order(int side_count, int noz_count, TotalsSlot out[TOTALS_RECORD_COUNT]) {
    const int sides = bounded_sides(side_count);
    const int nozzles = bounded_nozzles(noz_count);
    int k = 0;
    for (int s = 0; s < sides; ++s)
        for (int nz = 1; nz <= nozzles; ++nz)
            out[k++] = TotalsSlot{uint8_t(s), uint8_t(nz), uint8_t(meter_index(nz - 1, s))};
    return k;
}

void format_totals_line(uint8_t address, int nozzle, int res, uint32_t litres,
                        uint8_t hundredths, char* out, size_t n) {
    if (res == RES_OK)
        snprintf(out, n, tr_format("address %d, nozzle %d: %d.%02d"), address, nozzle, int(litres),
                 hundredths);
    else
        snprintf(out, n, tr_format("address %d, nozzle %d: error read"), address, nozzle);
}

// Count is cut to 8 bits; check mode 0 means the read is not verified.
SettingsBlock service_register(uint32_t address, int count) {
    return SettingsBlock{SERVICE_AREA, address, uint8_t(count), 0};
}

void format_sip_diag(const uint8_t data[SIP_DIAG_BYTES], char* out, size_t n) {
    if (n == 0) return;
    size_t k = 0;
    // put refuses a zero byte or the last free cell; once it refuses, open stays false and
    // everything after is skipped, so k < n holds at the terminator.
    auto put = [&](char c) {
        if (c == '\0' || k + 1 >= n) return false;
        out[k++] = c;
        return true;
    };
    bool open = true;
    for (int i = 0; i < SIP_ENTRIES && open; ++i) {
        open = put(char(0x30 + i)) && put(' ') && put('-') && put(' ');
        for (int j = 0; j < SIP_ENTRY_BYTES && open; ++j)
            open = put(char(data[i * SIP_ENTRY_BYTES + j]));
        if (open) open = put('\n');
    }
    out[k] = '\0';
}

int nozzles_out_count(const uint8_t mask[2]) {
    int count = 0;
    for (int side = 0; side < 2; ++side)
        for (int bit = 0; bit < 6; ++bit) count += (mask[side] >> bit) & 1;
    return count;
}
