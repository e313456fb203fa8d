// The 72-byte totals record of one meter as it lies in controller memory.
#include <gtest/gtest.h>

#include <cstring>

#include "core/records.h"
#include "workflow/session.h"

namespace {

// Each byte of the image is set to 0xA0 plus its offset, so a field read from the wrong offset
// gets bytes that cannot give the expected value, and byte 71 stays 0xA0 + 71.
TEST(NozzleTotals, FieldsArePackedLittleEndianAtTheirOffsets) {
    uint8_t image[72];
    for (int i = 0; i < 72; ++i) image[i] = uint8_t(0xA0 + i);
    const uint8_t fields[] = {0xD2, 0x04, 0x00, 0x00,                          // 1234 litres
                              0x05,                                            // .05
                              0x39, 0x30, 0, 0, 0, 0, 0, 0,                    // 123.45
                              0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; // -0.02
    // The 21 bytes go in at offset 50: volume_litres at 50..53, volume_hundredths at 54, amount at
    // 55..62 and mass at 63..70. This leaves byte 71 untouched for reserved_71.
    memcpy(image + 50, fields, sizeof fields);
    NozzleTotals t;
    memcpy(&t, image, sizeof t);
    EXPECT_EQ(uint32_t(t.volume_litres), 1234u);
    EXPECT_EQ(t.volume_hundredths, 5);
    // Little-endian 0x39, 0x30 is 0x3039 = 12345, that is 123.45 held in hundredths.
    EXPECT_EQ(int64_t(t.amount), 12345);
    // 0xFE followed by seven 0xFF bytes is -2 in two's complement, that is -0.02 in hundredths.
    EXPECT_EQ(int64_t(t.mass), -2);
    EXPECT_EQ(t.reserved_71, 0xA0 + 71);
}

TEST(NozzleTotals, TableAndAddressesCoverEveryMeter) {
    static_assert(TOTALS_RECORD_COUNT >= 10, "5 nozzles on 2 sides");
    EXPECT_EQ(sizeof Session::nozzle_totals, TOTALS_RECORD_COUNT * 72u);
    struct { int nozzle, side; uint32_t address; } cases[] = {
        {0, 0, 0x2000}, {0, 1, 0x2100}, {1, 0, 0x2200}, {4, 1, 0x2900}};
    for (auto& c : cases) {
        SettingsBlock b = totals_block(meter_index(c.nozzle, c.side));
        EXPECT_EQ(b.address, c.address);
        EXPECT_EQ(b.area, 0);
        EXPECT_EQ(b.size, 72);
        EXPECT_EQ(b.check_mode, 2);
    }
}

}  // namespace
