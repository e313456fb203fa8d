// Filling commands on the wire: a short frame 0x10 | nozzle (ordinary
// command) or 0x50 | nozzle (price) announces an 8-byte block, which follows
// as it is; the controller answers one byte, 0 for done.
//
// Ordinary block: nozzle, code, 0, then the value in hundredths as eight
// packed BCD digits (bytes 3-6, most significant first), Check8 of bytes 0-6.
// Price block: nozzle, 0, then the price in hundredths as six BCD digits
// (bytes 2-4), 0x01, 0x00, Check8.
#pragma once
#include <cstdint>

constexpr uint8_t CMD_PUMP_BLOCK = 0x10;   // | nozzle
constexpr uint8_t CMD_PRICE_BLOCK = 0x50;  // | nozzle
constexpr int PUMP_BLOCK_LEN = 8;

constexpr uint8_t PUMP_LOAD_VOLUME = 0x01;
constexpr uint8_t PUMP_LOAD_AMOUNT = 0x11;
constexpr uint8_t PUMP_FINISH = 0x0F;
constexpr uint8_t PUMP_SUSPEND = 0x0E;
constexpr uint8_t PUMP_CONTINUE = 0x0A;
// Given once before the first command while bit 7 of the status flags is clear.
constexpr uint8_t PUMP_SESSION = 0x13;
// Code that selects the price layout in send_pump_command (the character P).
constexpr uint8_t PUMP_PRICE = 'P';

constexpr uint32_t FULLTANK_VALUE = 99999;  // 999.99 volume units
constexpr int PUMP_VALUE_DIGITS = 8;        // digits of hundredths an ordinary block holds
constexpr int PRICE_DIGITS = 6;             // and a price block (up to 9999.99)

// Values must fit the block (below 10^8, prices below 10^6); higher digits
// are dropped.
void build_pump_block(uint8_t out[PUMP_BLOCK_LEN], uint8_t nozzle, uint8_t code, uint32_t value);
void build_price_block(uint8_t out[PUMP_BLOCK_LEN], uint8_t nozzle, uint32_t price);

// The controller's reading of a block. RES_BAD_CHECK when byte 7 is not the
// check of bytes 0-6, RES_FAILED when a value byte is not packed BCD;
// otherwise RES_OK and *value in hundredths.
int decode_pump_block(const uint8_t in[PUMP_BLOCK_LEN], uint8_t* nozzle, uint8_t* code,
                      uint32_t* value);
int decode_price_block(const uint8_t in[PUMP_BLOCK_LEN], uint8_t* nozzle, uint32_t* price);
