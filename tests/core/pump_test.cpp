// The pump side's wire formats: status reply, state line, flow words and
// the filling command blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/pump_block.h"
#include "core/status_reply.h"
#include "protocol/frame.h"

namespace {

// Appends Check8 of the given bytes, turning seven data bytes into an eight-byte wire block.
std::vector<uint8_t> with_check(std::vector<uint8_t> b) {
    b.push_back(Check8(b.data(), b.size()));
    return b;
}

// Decoding must succeed before the state line is formatted into a 128-byte buffer.
std::string state_line_of(std::vector<uint8_t> seven) {
    std::vector<uint8_t> raw = with_check(seven);
    StatusReply r;
    EXPECT_EQ(decode_status_reply(raw.data(), &r), RES_OK);
    char line[128];
    format_state_line(r, line, sizeof line);
    return line;
}

TEST(StatusReply, DecodesAndChecks) {
    // As the checks below show, byte 0 is the nozzle, byte 1 the flags, bytes 3..5 the counter,
    // byte 6 the state, and byte 7 the check.
    std::vector<uint8_t> raw = with_check({0x02, 0x81, 0x00, 0x00, 0x12, 0x34, 0x30});
    StatusReply r;
    ASSERT_EQ(decode_status_reply(raw.data(), &r), RES_OK);
    EXPECT_EQ(r.nozzle, 2);
    EXPECT_EQ(r.flags, 0x81);
    EXPECT_EQ(r.counter[1], 0x12);
    EXPECT_EQ(r.state, 0x30);
    uint8_t again[8];
    encode_status_reply(r, again);
    // Encoding the decoded reply gives back the same eight bytes, check included.
    EXPECT_EQ(memcmp(again, raw.data(), 8), 0);
    // Flipping one bit of the check must fail the decode and leave the output reply untouched.
    raw[7] ^= 1;
    StatusReply untouched{9, 9, {9, 9, 9}, 9};
    EXPECT_EQ(decode_status_reply(raw.data(), &untouched), RES_BAD_CHECK);
    EXPECT_EQ(untouched.nozzle, 9);
}

struct LineCase {
    uint8_t state;
    uint8_t c0, c1, c2;
    const char* line;
};

TEST(StatusReply, StateLineTable) {
    // Some states, such as 0x00, 0x10, 0x21 and 0x2F, show no counter. Others prefix it as four
    // digits, a dot and two digits, so 0x00,0x12,0x34 shows as 0012.34. Codes without text show as
    // status= and two hex digits.
    const LineCase cases[] = {
        {0x30, 0x00, 0x12, 0x34, "0012.34 Loading"},
        {0x10, 0x00, 0x12, 0x34, "Nozzle On"},
        {0x5A, 0x00, 0x12, 0x34, "0012.34 status=5A"},
        {0x00, 0x99, 0x99, 0x99, "Free"},
        {0x21, 0x00, 0x00, 0x00, "Load start"},
        {0x2F, 0x00, 0x00, 0x01, "status=2F"},
        {0x31, 0x00, 0x00, 0x01, "0000.01 status=31"},
        {0x40, 0x00, 0x10, 0x50, "0010.50 Finished"},
        {0x46, 0x00, 0x03, 0x00, "0003.00 PC suspend"},
        {0x57, 0x12, 0x34, 0x56, "1234.56 POS error"},
        {0xFF, 0x00, 0x00, 0x00, "0000.00 status=FF"},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(state_line_of({1, 0, 0, c.c0, c.c1, c.c2, c.state}), c.line);
}

TEST(StatusReply, EveryCodeHasATextOrItsNumber) {
    int known = 0;
    for (int code = 0; code < 256; ++code) {
        std::string line = state_line_of({1, 0, 0, 0, 0, 0, uint8_t(code)});
        EXPECT_FALSE(line.empty());
        // state_text returns null for codes without a text, and each such line must contain
        // status=.
        if (state_text(uint8_t(code))) ++known;
        else EXPECT_NE(line.find("status="), std::string::npos) << code;
    }
    // Exactly 26 of the 256 codes have a text.
    EXPECT_EQ(known, 26);
    char small[6];
    StatusReply r{1, 0, {0x12, 0x34, 0x56}, 0x30};
    // A six-byte buffer keeps five characters and the terminator, cutting "1234.56 Loading" to
    // "1234.".
    format_state_line(r, small, sizeof small);
    EXPECT_STREQ(small, "1234.");
}

TEST(StatusReply, FlowWordsAndPerformanceLine) {
    uint8_t block[FLOW_BLOCK_LEN] = {};
    // Word i occupies bytes 2i (low) and 2i+1 (high), so 0x34 then 0x12 reads as 0x1234.
    block[2 * FLOW_WORD_MASS_FLOW] = 123;
    block[2 * FLOW_WORD_PRESSURE] = 45;
    block[2 * (FLOW_WORD_MASS_FLOW + 1)] = 0x34;
    block[2 * (FLOW_WORD_MASS_FLOW + 1) + 1] = 0x12;
    EXPECT_EQ(flow_word(block, FLOW_WORD_MASS_FLOW), 123);
    EXPECT_EQ(flow_word(block, FLOW_WORD_MASS_FLOW + 1), 0x1234);
    // An index outside the block, 12 or -1, yields 0.
    EXPECT_EQ(flow_word(block, 12), 0);
    EXPECT_EQ(flow_word(block, -1), 0);
    char line[80];
    format_performance(123, 45, line, sizeof line);
    // Both values are tenths shown with one decimal in a width of five, so 123 becomes " 12.3".
    // 65535 gives 6553.5, which is wider than the field.
    EXPECT_STREQ(line, "mass flow  12.3, pressure    4.5");
    format_performance(65535, 0, line, sizeof line);
    EXPECT_STREQ(line, "mass flow 6553.5, pressure    0.0");
}

TEST(StatusReply, NozzleMaskBits) {
    const uint8_t mask[2] = {0x05, 0x21};
    // One mask byte per side, with bit n for nozzle n: 0x05 sets nozzles 0 and 2, and 0x21 sets
    // nozzles 0 and 5.
    const bool expect[2][6] = {{1, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 1}};
    for (int s = 0; s < 2; ++s)
        for (int n = 0; n < 6; ++n) EXPECT_EQ(nozzle_out(mask, s, n), expect[s][n]) << s << n;
}

struct BlockCase {
    uint8_t nozzle;
    uint8_t code;  // PUMP_PRICE: price layout
    uint32_t value;
    std::vector<uint8_t> seven;
};

TEST(PumpBlock, BlockTable) {
    // Values are written as BCD in the trailing bytes: 1050 becomes 0x00, 0x10, 0x50, and
    // FULLTANK_VALUE becomes 9,99,99. Price blocks place the BCD price earlier and end with 0x01,
    // 0x00.
    const BlockCase cases[] = {
        {2, PUMP_LOAD_VOLUME, 1050, {0x02, 0x01, 0x00, 0x00, 0x00, 0x10, 0x50}},
        {2, PUMP_SESSION, 0, {0x02, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {1, PUMP_LOAD_VOLUME, FULLTANK_VALUE, {0x01, 0x01, 0x00, 0x00, 0x09, 0x99, 0x99}},
        {3, PUMP_LOAD_AMOUNT, 99999999, {0x03, 0x11, 0x00, 0x99, 0x99, 0x99, 0x99}},
        {1, PUMP_FINISH, 0, {0x01, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {1, PUMP_PRICE, 4567, {0x01, 0x00, 0x00, 0x45, 0x67, 0x01, 0x00}},
        {3, PUMP_PRICE, 3300, {0x03, 0x00, 0x00, 0x33, 0x00, 0x01, 0x00}},
        {5, PUMP_PRICE, 999999, {0x05, 0x00, 0x99, 0x99, 0x99, 0x01, 0x00}},
    };
    for (const BlockCase& c : cases) {
        uint8_t b[PUMP_BLOCK_LEN];
        if (c.code == PUMP_PRICE)
            build_price_block(b, c.nozzle, c.value);
        else
            build_pump_block(b, c.nozzle, c.code, c.value);
        std::vector<uint8_t> expect = with_check(c.seven);
        EXPECT_EQ(std::vector<uint8_t>(b, b + 8), expect) << int(c.code) << ' ' << c.value;

        uint8_t nozzle = 0, code = 0;
        uint32_t value = 0;
        if (c.code == PUMP_PRICE) {
            ASSERT_EQ(decode_price_block(b, &nozzle, &value), RES_OK);
        } else {
            ASSERT_EQ(decode_pump_block(b, &nozzle, &code, &value), RES_OK);
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(nozzle, c.nozzle);
        EXPECT_EQ(value, c.value);
        // Changing a data byte without recomputing the check must give RES_BAD_CHECK.
        b[3] ^= 0x10;
        EXPECT_EQ(decode_pump_block(b, &nozzle, &code, &value), RES_BAD_CHECK);
    }
    // The check is valid, but 0x1A is not decimal, so the decode gives RES_FAILED, distinct from a
    // check error.
    uint8_t bad[PUMP_BLOCK_LEN] = {1, 1, 0, 0, 0, 0x1A, 0};
    bad[7] = Check8(bad, 7);
    uint8_t nozzle, code;
    uint32_t value;
    EXPECT_EQ(decode_pump_block(bad, &nozzle, &code, &value), RES_FAILED);
}

}  // namespace
