// The pump side's live data as it travels on the line, decoded without any
// window: the 8-byte status reply to the short command 0x80 | nozzle, the
// 2-byte nozzle block (which nozzles are out of their holders) and the
// 24-byte flow block (pressure and mass flow words of type 0x24 controllers),
// plus the texts the "Load" tab shows for them.
//
// The status reply is raw: nozzle, flags, unused, three BCD counter bytes
// (four integer and two decimal digits), state code, Check8 of bytes 0-6.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t CMD_STATUS = 0x80;      // | nozzle number: request the status reply
constexpr int STATUS_REPLY_LEN = 8;
constexpr uint8_t STATUS_FLAG_SESSION = 0x80;  // flags bit 7: command 0x13 already given

// State codes with a meaning to the tool beyond their text.
constexpr uint8_t STATE_FREE = 0x00;
constexpr uint8_t STATE_NOZZLE_ON = 0x10;
constexpr uint8_t STATE_NOZZLE_WAIT = 0x20;
constexpr uint8_t STATE_LOAD_START = 0x21;
constexpr uint8_t STATE_LOADING = 0x30;   // and every code above: the counter is shown
constexpr uint8_t STATE_FINISHED = 0x40;
constexpr uint8_t STATE_PC_SUSPEND = 0x46;
constexpr uint8_t STATE_NOZZLE_SUSPEND = 0x47;

// Blocks of area 2 read by the monitor (controller memory addresses).
constexpr uint8_t PUMP_AREA = 2;
constexpr uint32_t NOZZLE_BLOCK_ADDR = 0x2E;
constexpr uint8_t NOZZLE_BLOCK_LEN = 2;
constexpr uint8_t NOZZLE_BLOCK_CHECK = 0;  // no reply check
constexpr uint32_t FLOW_BLOCK_ADDR = 0x29;
constexpr uint8_t FLOW_BLOCK_LEN = 24;
constexpr uint8_t FLOW_BLOCK_CHECK = 2;    // Crc32Words
constexpr int FLOW_WORD_PRESSURE = 4;      // + side (0 = A, 1 = B)
constexpr int FLOW_WORD_MASS_FLOW = 10;    // + side

struct StatusReply {
    uint8_t nozzle;
    uint8_t flags;
    uint8_t counter[3];  // packed BCD, most significant first
    uint8_t state;
};

// RES_OK with *out filled, or RES_BAD_CHECK when byte 7 is not Check8 of
// bytes 0-6 (*out untouched).
int decode_status_reply(const uint8_t raw[STATUS_REPLY_LEN], StatusReply* out);
// The reply bytes for r, check included (the controller's side of it).
void encode_status_reply(const StatusReply& r, uint8_t raw[STATUS_REPLY_LEN]);

// Translated text of a state code, nullptr for the codes without a text.
const char* state_text(uint8_t code);
// The "State" line: for codes of 0x30 and up the counter as "%02X%02X.%02X "
// (BCD digits read as decimal), then the translated text or "status=%02X".
void format_state_line(const StatusReply& r, char* out, size_t n);

// Nozzle block: byte 0 side A, byte 1 side B; bit n = nozzle n + 1 is out.
inline bool nozzle_out(const uint8_t mask[2], int side, int nozzle_index) {
    return (mask[side & 1] >> nozzle_index) & 1;
}

// Little-endian word k (0..11) of the flow block.
uint16_t flow_word(const uint8_t block[FLOW_BLOCK_LEN], int k);
// The translated "Performance" line of mass flow and pressure in tenths.
void format_performance(uint16_t flow, uint16_t pressure, char* out, size_t n);
