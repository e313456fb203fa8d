// The simulator's meter, diagnostics and peripheral-line areas, straight
// through the controller model: request bytes in, reply bytes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frame.h"
#include "simulator/model.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a long frame: a four-byte head (0x60, address, cmd and a check over the first three),
// then the body and one check byte over the body.
Bytes frame(uint8_t address, uint8_t cmd, const Bytes& body) {
    Bytes f = {0x60, address, cmd, 0};
    f[3] = Check8(f.data(), 3);
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(Check8(body.data(), body.size()));
    return f;
}

// Builds a memory write. The 7-byte header carries the address from byte 2 on, the first data byte
// in byte 5 and the count in byte 6. The bytes from the second one on follow the header with a
// check of their own. For {2, 1, 0, 255}, the header holds 2 and a count of 4, and the tail is {1,
// 0, 255} plus its check. A one-byte write has no tail.
Bytes mem_write(int area, uint32_t at, const Bytes& data) {
    Bytes header = {0, 0, 0, 0, 0, data.empty() ? uint8_t(0) : data[0], uint8_t(data.size())};
    PutMemAddress(&header[2], at);
    Bytes f = frame(1, uint8_t(MEM_WRITE | area), header);
    if (data.size() >= 2) {
        const Bytes rest(data.begin() + 1, data.end());
        f.insert(f.end(), rest.begin(), rest.end());
        f.push_back(Check8(rest.data(), rest.size()));
    }
    return f;
}

// A read without reply check: the reply is the data and one final byte.
Bytes mem_read(int area, uint32_t at, int count) {
    // Uses the same header layout as a write, with byte 5 left at 0 and the count of bytes to read
    // in byte 6.
    Bytes header = {0, 0, 0, 0, 0, 0, uint8_t(count)};
    PutMemAddress(&header[2], at);
    return frame(1, uint8_t(MEM_READ | area), header);
}

// A model with a single controller built from the default configuration. c() reaches that
// controller so tests can set its state directly between requests.
struct Pump {
    zsim::ControllerModel model{std::vector<zsim::Controller>{zsim::make_controller(zsim::ControllerConfig())}};
    zsim::Controller& c() { return *model.controller(0); }
    zsim::Reply ask(const Bytes& f) {
        int kind = -1;
        std::string meaning;
        return model.answer(f.data(), f.size(), &kind, &meaning);
    }
    // The status byte of a write (the last reply byte).
    int write(int area, uint32_t at, const Bytes& data) {
        const zsim::Reply r = ask(mem_write(area, at, data));
        // -1 when the model gave no reply at all, which keeps it apart from the 0x00, 0xFE and
        // 0xFF status bytes the tests expect.
        return r.bytes.empty() ? -1 : r.bytes.back();
    }
    Bytes read(int area, uint32_t at, int count) {
        Bytes b = ask(mem_read(area, at, count)).bytes;
        // Drops the final byte so that only the data read is returned; an empty reply stays empty.
        if (!b.empty()) b.pop_back();
        return b;
    }
    // Meter record i: 15 bytes in area 0, with records 0x100 apart from METER_BLOCK on. The tests
    // read bytes 0–3 and 11 as the coefficient, 8–9 as the type, 10 as the phases byte and 12–13
    // as the calibration count.
    Bytes meter(int i) { return read(0, zsim::METER_BLOCK + 0x100u * i, 15); }
};

// The phases block holds one byte per meter, and each byte lands in byte 10 of its meter record.
TEST(MeterBlocks, PhasesChangeTheMeterRecords) {
    Pump p;
    EXPECT_EQ(p.write(0, zsim::PHASES_BLOCK, {2, 1, 0, 255}), 0x00);
    const uint8_t want[] = {2, 1, 0, 255};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.meter(i)[10], want[i]) << i;
}

TEST(MeterBlocks, PhasesAreRefusedWhileAFillingRuns) {
    Pump p;
    p.c().filling_nozzle[1] = 0;  // nozzle 1 of side B is filling
    // While a nozzle fills, the write is refused with 0xFF, and the cause is kept in last_error.
    EXPECT_EQ(p.write(0, zsim::PHASES_BLOCK, {2, 2, 2, 2}), 0xFF);
    EXPECT_EQ(p.c().last_error, zsim::ERR_FILLING);
    EXPECT_EQ(p.meter(0)[10], 0);
    // -1 marks side B free again, and the same write now goes through.
    p.c().filling_nozzle[1] = -1;
    EXPECT_EQ(p.write(0, zsim::PHASES_BLOCK, {2, 2, 2, 2}), 0x00);
    EXPECT_EQ(p.meter(0)[10], 2);
}

// The types block holds one little-endian word per meter, and only a meter whose word changes
// loses its calibration.
TEST(MeterBlocks, AChangedTypeResetsThatMetersCalibration) {
    Pump p;
    const Bytes before1 = p.meter(1);
    // Meter 0 gets type 80 (stored 160), meter 1 keeps its 200.
    EXPECT_EQ(p.write(0, zsim::TYPES_BLOCK, {160, 0, 200, 0, 200, 0, 200, 0}), 0x00);
    const Bytes m0 = p.meter(0);
    EXPECT_EQ(m0[8] | m0[9] << 8, 160);
    EXPECT_EQ(Bytes(m0.begin(), m0.begin() + 4), Bytes(4, 0));  // coefficient 1.000000
    EXPECT_EQ(m0[11], 1);
    EXPECT_EQ(m0[12] | m0[13] << 8, 0);                         // calibration count
    EXPECT_EQ(p.meter(1), before1);
}

// With the configuration key off, both meter blocks are refused.
TEST(MeterBlocks, BlocksNeedTheConfigurationKey) {
    Pump p;
    p.c().config_key_on = false;
    EXPECT_EQ(p.write(0, zsim::TYPES_BLOCK, {160, 0}), 0xFF);
    EXPECT_EQ(p.write(0, zsim::PHASES_BLOCK, {1, 1}), 0xFF);
    EXPECT_EQ(p.c().last_error, zsim::ERR_CONFIG_KEY);
}

// Each diagnostics register reads one counter array as 48 bytes, 4 little-endian bytes per
// counter. Counter 11 sits at 11 * 4 = 44, so 0x01020304 reads as {4, 3, 2, 1}, and counter 5 sits
// at 20.
TEST(Diagnostics, CounterArraysAreTheirOwnRegisters) {
    Pump p;
    p.c().diag_counters[0][0] = 7;
    p.c().diag_counters[1][11] = 0x01020304;
    p.c().diag_counters[2][5] = 99;
    const Bytes a = p.read(2, zsim::REG_DIAG_A, 48), b = p.read(2, zsim::REG_DIAG_B, 48),
                ab = p.read(2, zsim::REG_DIAG_AB, 48);
    ASSERT_EQ(a.size(), 48u);
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(Bytes(b.begin() + 44, b.end()), Bytes({4, 3, 2, 1}));
    EXPECT_EQ(ab[20], 99);
    // The nozzle block behind the arrays is still plain memory.
    p.c().area2[0x2E] = 0x05;
    EXPECT_EQ(p.read(2, 0x2E, 2)[0], 0x05);
}

// Both registers keep the byte written and return it unchanged.
TEST(Diagnostics, DisplayModeAndImitatorBitAreKept) {
    Pump p;
    EXPECT_EQ(p.write(2, zsim::REG_DISPLAY_MODE, {11}), 0x00);
    EXPECT_EQ(p.read(2, zsim::REG_DISPLAY_MODE, 1), Bytes({11}));
    EXPECT_EQ(p.write(2, zsim::REG_MODE, {0x41}), 0x00);
    EXPECT_EQ(p.read(2, zsim::REG_MODE, 1), Bytes({0x41}));
}

// REG_CLEAR zeroes the totals and REG_WRONG_CLEAR the side's counter. A non-zero byte is set in
// each block first, so that each clear has something to zero.
TEST(Diagnostics, ClearCommandsZeroTotalsAndTheSidesCounter) {
    Pump p;
    p.c().area0[zsim::TOTALS_BLOCK + 0x300 + 50] = 9;
    p.c().area0[zsim::SIDE_BLOCK + 0x100 + 12] = 4;
    EXPECT_EQ(p.write(2, zsim::REG_CLEAR, {0x55}), 0x00);
    EXPECT_EQ(p.c().area0[zsim::TOTALS_BLOCK + 0x300 + 50], 0);
    EXPECT_EQ(p.write(2, zsim::REG_WRONG_CLEAR, {1}), 0x00);
    EXPECT_EQ(p.c().area0[zsim::SIDE_BLOCK + 0x100 + 12], 0);
}

// The diagnostics register returns the text as stored in sip_diag (its first entry is checked
// here), and the address register returns sip_address unchanged.
TEST(SipLine, DiagnosticsTextAndAddressRecordOverlapNothing) {
    Pump p;
    const Bytes text = p.read(2, zsim::REG_SIP_DIAG, zsim::SIP_DIAG_SIZE);
    ASSERT_EQ(text.size(), size_t(zsim::SIP_DIAG_SIZE));
    EXPECT_EQ(Bytes(text.begin(), text.begin() + zsim::SIP_ENTRY_SIZE),
              Bytes(p.c().sip_diag, p.c().sip_diag + zsim::SIP_ENTRY_SIZE));
    const Bytes record = p.read(2, zsim::REG_SIP_ADDRESS, zsim::SIP_ADDRESS_SIZE);
    EXPECT_EQ(record, Bytes(p.c().sip_address, p.c().sip_address + zsim::SIP_ADDRESS_SIZE));
    EXPECT_NE(record[0], 0);
}

// Writing back the record just read is accepted and counts one address taken. An altered record is
// refused with 0xFE, and so is a record read while no meter answers, which leaves the count at 1.
TEST(SipLine, TheRecordWrittenBackUnchangedGivesTheMeterItsAddress) {
    Pump p;
    Bytes record = p.read(2, zsim::REG_SIP_ADDRESS, zsim::SIP_ADDRESS_SIZE);
    EXPECT_EQ(p.write(2, zsim::REG_SIP_ADDRESS, record), 0x00);
    EXPECT_EQ(p.c().sip_addresses_taken, 1);
    record[3] ^= 1;
    EXPECT_EQ(p.write(2, zsim::REG_SIP_ADDRESS, record), 0xFE);
    p.c().sip_address[0] = 0;  // no meter replies
    record = p.read(2, zsim::REG_SIP_ADDRESS, zsim::SIP_ADDRESS_SIZE);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(p.write(2, zsim::REG_SIP_ADDRESS, record), 0xFE);
    EXPECT_EQ(p.c().sip_addresses_taken, 1);
}

}  // namespace
