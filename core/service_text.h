// The controller's service registers and the texts the service commands make
// of them, without any window: the diagnostics dump, the totals listing, the
// SIP diagnostics text, the nozzle count behind "SIP set address" and the
// imitator bit.
//
// All registers are area 2 memory addresses below 0x100 that act as command
// and status registers: reading and writing the same address can mean
// different things (0x24 reads and writes the mode byte, 0x08 and 0x09 are
// write-only commands).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/records.h"

constexpr uint8_t SERVICE_AREA = 2;

// "Read diagnostics": eight single bytes, then three arrays of twelve
// little-endian 32-bit counters (A, B, AB).
constexpr int DIAG_BYTE_COUNT = 8;
extern const uint8_t DIAG_BYTE_ADDRS[DIAG_BYTE_COUNT];  // 0x02 0x03 0x22..0x27
constexpr int DIAG_ARRAY_COUNT = 3;
extern const uint8_t DIAG_ARRAY_ADDRS[DIAG_ARRAY_COUNT];  // 0x2B 0x2C 0x2D
constexpr int DIAG_COUNTERS = 12;
constexpr int DIAG_ARRAY_BYTES = 4 * DIAG_COUNTERS;  // 48

constexpr uint32_t REG_CONTROLLER_CLEAR = 0x08;
constexpr uint8_t CONTROLLER_CLEAR_KEY = 0x55;   // the byte that clears all totals
constexpr uint32_t REG_WRONG_CLEAR = 0x09;       // byte: 0 side A, 1 side B
// The mode byte (0x24, read and written) is BLOCK_MODE_BYTE of the records,
// its imitator bit MODE_IMITATOR_BIT.
constexpr uint32_t REG_DISPLAY_MODE = 0x25;

// SIP (meters on the peripheral line): twelve text entries of 12 bytes, and
// the 12-byte address record that a meter takes when it is written back.
constexpr uint32_t REG_SIP_DIAG = 0x34;
constexpr int SIP_ENTRIES = 12;
constexpr int SIP_ENTRY_BYTES = 12;
constexpr int SIP_DIAG_BYTES = SIP_ENTRIES * SIP_ENTRY_BYTES;  // 144
constexpr uint32_t REG_SIP_ADDRESS = 0x35;
constexpr int SIP_ADDRESS_BYTES = 12;
// Twelve lines "c - " + 12 bytes + "\n", and the terminator.
constexpr size_t SIP_TEXT_SIZE = SIP_ENTRIES * (4 + SIP_ENTRY_BYTES + 1) + 1;

// One diagnostic byte's line: the translated "$%02X val=$%02X (%d)" when res
// is RES_OK, else the translated "$%02d read error res=%d" (which prints the
// address in decimal).
void format_diag_byte(uint8_t address, int res, uint8_t value, char* out, size_t n);
// Counter i (0..11) of a 48-byte array.
uint32_t diag_counter(const uint8_t array[DIAG_ARRAY_BYTES], int i);
// "[%d]: A=%4lu B=%4lu AB=%4lu" of counter i of the three arrays (not translated).
void format_diag_counters(int i, const uint8_t a[DIAG_ARRAY_BYTES],
                          const uint8_t b[DIAG_ARRAY_BYTES], const uint8_t ab[DIAG_ARRAY_BYTES],
                          char* out, size_t n);

// "Show totals" reads side A's nozzles, then side B's, each in nozzle order.
struct TotalsSlot {
    uint8_t side;    // 0 = A, 1 = B
    uint8_t nozzle;  // 1-based
    uint8_t index;   // meter index (nozzle - 1) x 2 + side
};
// Fills the slots for the counts (clamped to 2 sides and 5 nozzles, so never
// more than the records the totals table holds); returns their number.
int totals_order(int side_count, int noz_count, TotalsSlot out[TOTALS_RECORD_COUNT]);
// The translated "address %d, nozzle %d: %d.%02d" when res is RES_OK, else
// "address %d, nozzle %d: error read".
void format_totals_line(uint8_t address, int nozzle, int res, uint32_t litres,
                        uint8_t hundredths, char* out, size_t n);

// The "SIP diag" text of the 144 bytes read: line i is the character 0x30 + i,
// " - ", the 12 bytes of entry i, "\n"; the text ends at the first zero byte
// of the data. out must hold SIP_TEXT_SIZE bytes (n smaller cuts it).
void format_sip_diag(const uint8_t data[SIP_DIAG_BYTES], char* out, size_t n);

// Nozzles out of their holders on both sides (bits 0..5 of each mask byte).
int nozzles_out_count(const uint8_t mask[2]);

inline uint8_t imitator_toggled(uint8_t mode) { return uint8_t(mode ^ MODE_IMITATOR_BIT); }
inline bool imitator_on(uint8_t mode) { return (mode & MODE_IMITATOR_BIT) != 0; }

// A service register of count bytes, read without a reply check.
SettingsBlock service_register(uint32_t address, int count);

// The diagnostics dump as read (workflow/service.h): the eight register
// bytes with their results, then the three counter arrays (zero where the
// read failed).
struct DiagnosticsDump {
    int byte_result[DIAG_BYTE_COUNT];
    uint8_t bytes[DIAG_BYTE_COUNT];
    int array_result[DIAG_ARRAY_COUNT];
    uint8_t arrays[DIAG_ARRAY_COUNT][DIAG_ARRAY_BYTES];
};

// One nozzle's totals as read; the record is valid only with RES_OK.
// (The reads are workflow/service.h.)
struct TotalsReading {
    TotalsSlot slot;
    int result;
    NozzleTotals record;
};

