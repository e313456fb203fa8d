// The factory state of the four pump types as the window writes it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/factory_presets.h"

namespace {

// side_entry and nozzle_entry are count minus one, so a count of 0 gives -1; side A numbers its
// nozzles 1..n and side B n+1..2n, so 3 nozzles give A 1,2,3 and B 4,5,6.
FactoryChoice choice(int type, int sides, int nozzles) {
    FactoryChoice c;
    c.pump_type = type;
    c.side_entry = sides - 1;
    c.nozzle_entry = nozzles - 1;
    c.side_a_addr = 1;
    c.side_b_addr = 2;
    for (int n = 0; n < nozzles; ++n) {
        c.zivu_a[n] = uint8_t(n + 1);
        c.zivu_b[n] = uint8_t(nozzles + n + 1);
    }
    return c;
}

// For each pump type with 2 sides and 2 nozzles the whole MainSettings is compared byte for byte;
// only trk_modes and the two tbl_type entries differ between types.
TEST(FactoryPresets, MainSettingsOfEachPumpType) {
    struct Row {
        int type;
        uint16_t trk_modes;
        uint8_t display;
    } rows[] = {
        {PUMP_ZIVU, 4, 6}, {PUMP_SHELF, 5, 6}, {PUMP_GENERAL, 5, 7}, {PUMP_C4000, 1, 13}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        FactoryChoice c = choice(r.type, 2, 2);
        c.side_a_addr = 7;
        c.side_b_addr = 9;
        const MainSettings m = factory_main_settings(c);
        // Everything not listed here is 0.
        MainSettings want;
        // memset clears padding too, and memcmp compares padding, so the result must also have
        // zero bytes between fields.
        memset(&want, 0, sizeof want);
        want.baud_main = 48;
        want.baud_periph = 48;
        want.marker = 0x22;
        want.side_a_addr = 7;
        want.side_b_addr = 9;
        want.sat_channel = 0xFFFF;
        want.side_count = 2;
        want.noz_count = 2;
        // choice(..., 2, 2) gives A {1,2} and B {3,4}; the addresses are stored nozzle by nozzle,
        // A before B, hence 1,3,2,4.
        const uint8_t zivu[4] = {1, 3, 2, 4};  // A1, B1, A2, B2
        memcpy(want.zivu_addr, zivu, 4);
        want.slow_start = 1;
        want.slow_load = 3;
        want.nozzle_fat = 30;
        want.met_timeout = 30;
        want.pb_timeout = 45;
        want.shim_duration = 4;
        want.trk_modes = r.trk_modes;
        want.tbl_type[0] = r.display;
        want.tbl_type[1] = r.display;
        EXPECT_EQ(memcmp(&m, &want, sizeof m), 0);
    }
}

TEST(FactoryPresets, CountsAndAddressesComeFromTheChoice) {
    FactoryChoice c = choice(PUMP_SHELF, 1, 3);
    MainSettings m = factory_main_settings(c);
    EXPECT_EQ(m.side_count, 1);
    EXPECT_EQ(m.noz_count, 3);
    // One side and three nozzles: A {1,2,3} and B {4,5,6} are still interleaved, so side B's
    // addresses are stored even with one side; the remaining bytes stay 0.
    const uint8_t zivu[12] = {1, 4, 2, 5, 3, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(m.zivu_addr, zivu, 12), 0);

    // No choice made: counts 0, no addresses taken from the tables.
    c.side_entry = -1;
    c.nozzle_entry = -1;
    m = factory_main_settings(c);
    EXPECT_EQ(m.side_count, 0);
    EXPECT_EQ(m.noz_count, 0);
    const uint8_t none[12] = {};
    EXPECT_EQ(memcmp(m.zivu_addr, none, 12), 0);
}

// Two meters per nozzle: one phase byte per meter and two type bytes per meter, the value then 0;
// the shelf type has phase 0 and the general type has meter type 160.
TEST(FactoryPresets, MeterBlocksForEveryMeterOfTheNozzleCount) {
    struct Row {
        int type, nozzles;
        std::vector<uint8_t> phases, types;
    } rows[] = {
        {PUMP_SHELF, 1, {0, 0}, {200, 0, 200, 0}},
        {PUMP_ZIVU, 1, {1, 1}, {200, 0, 200, 0}},
        {PUMP_GENERAL, 2, {1, 1, 1, 1}, {160, 0, 160, 0, 160, 0, 160, 0}},
        {PUMP_C4000, 3, {1, 1, 1, 1, 1, 1}, {200, 0, 200, 0, 200, 0, 200, 0, 200, 0, 200, 0}},
        {PUMP_ZIVU, 0, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type * 10 + r.nozzles);
        uint8_t phases[2 * NOZZLES_MAX], types[4 * NOZZLES_MAX];
        const int meters = factory_meter_blocks(r.type, r.nozzles, phases, types);
        EXPECT_EQ(meters, 2 * r.nozzles);
        EXPECT_EQ(std::vector<uint8_t>(phases, phases + meters), r.phases);
        EXPECT_EQ(std::vector<uint8_t>(types, types + 2 * meters), r.types);
    }
    uint8_t phases[2 * NOZZLES_MAX], types[4 * NOZZLES_MAX];
    // A count of 9 gives 2 * NOZZLES_MAX meters and -1 gives none: counts outside the range are
    // held to its ends.
    EXPECT_EQ(factory_meter_blocks(PUMP_ZIVU, 9, phases, types), 2 * NOZZLES_MAX);
    EXPECT_EQ(factory_meter_blocks(PUMP_ZIVU, -1, phases, types), 0);
}

TEST(FactoryPresets, OnlyTheCngDispenserHasAnExtraBlock) {
    EXPECT_FALSE(factory_has_extra(PUMP_ZIVU));
    EXPECT_FALSE(factory_has_extra(PUMP_SHELF));
    EXPECT_FALSE(factory_has_extra(PUMP_GENERAL));
    EXPECT_TRUE(factory_has_extra(PUMP_C4000));

    // Multi-byte fields are little-endian, as in 0x10 0x27 for 10000 and 0xE7 0x03 for 999; the
    // byte runs fix the offsets, such as w_ip at 40 and reserved_54 at 54.
    const ExtraSettings x = factory_extra_settings();
    // The block as bytes, offset by offset.
    const uint8_t want[60] = {
        0x10, 0x27, 0x00, 0x00,  // dens_mult 10000
        100, 0,                  // mass_mult
        10, 0,                   // temp_mult
        1, 0,                    // mass_flags: pressure meter, Micromotion
        0xE7, 0x03,              // fail_pressure 999
        50,                      // fail_flow
        0, 0,                    // smart_fill_pressure, smart_fill_tmt
        60,                      // pressure_max
        0, 0,                    // density_manual
        210, 0,                  // finish_pressure
        100, 0,                  // fall_pressure
        0x94, 0x02,              // pressure_offset
        0xB2, 0x0C,              // pressure_top
        0, 0, 0, 0, 0, 0,        // line_max_flow
        1, 0,                    // vol_mult
        5, 3, 2,                 // line_min_flow
        50, 50, 50,              // line_min_tmt
        192, 168, 0, 100,        // w_ip
        255, 255, 255, 0,        // w_mask
        192, 168, 0, 1,          // w_gw
        0xE8, 0x03,              // w_port 1000
        0, 0,                    // reserved_54
        0, 0, 0, 0,              // heater_on, heater_off
    };
    // Only the 60 bytes of want are compared, so bytes of ExtraSettings past offset 59, if any,
    // are not checked.
    EXPECT_EQ(memcmp(&x, want, sizeof want), 0);
}

}  // namespace
