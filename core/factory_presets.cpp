/*
 * Builds factory blocks from fixed per-type tables indexed by PumpType. known_type folds any value
 * outside the list to Zivu, so every table lookup stays in bounds. factory_main_settings starts
 * from a zeroed block and fills in presets plus the window's addresses. factory_meter_blocks
 * repeats one phase and one type for two meters per nozzle. factory_extra_settings is used only
 * where factory_has_extra is true.
 */
#include "core/factory_presets.h"

#include <cstring>

#include "core/catalog.h"

// The order must match the PumpType values. N_ marks the keys only, so pump_type_name returns them
// untranslated and the caller passes them through tr().
const char* const PUMP_TYPE_NAMES[PUMP_TYPE_COUNT] = {N_("Zivu"), N_("Shelf"), N_("General pumps"), N_("C4000")};

namespace {

constexpr uint16_t FACTORY_BAUD = 48;  // 4800 baud on both channels

struct MeterPreset {
    uint8_t phase;
    uint16_t type;  // as written
};

// Indexed by PumpType.
const MeterPreset METER_PRESETS[PUMP_TYPE_COUNT] = {
    {1, 200},  // "Zivu": 2-phase pulser, 100 pulses per litre
    {0, 200},  // "Shelf": phase 1 only, 100 pulses per litre
    {1, 160},  // "General pumps": 80 pulses per litre
    {1, 200},  // "C4000"
};

// trk_modes: bit 0 "Inverse nozzles", bit 2 "Nozzle down suspends filling".
const uint16_t TRK_MODES[PUMP_TYPE_COUNT] = {4, 5, 5, 1};
// Display type codes of both sides: "209_17", "209_17", "MI-21", "MI-21 i2c".
const uint8_t DISPLAY_TYPES_OF[PUMP_TYPE_COUNT] = {6, 6, 7, 13};

// For example, -1 or 7 gives PUMP_ZIVU (0).
int known_type(int pump_type) {
    return pump_type >= 0 && pump_type < PUMP_TYPE_COUNT ? pump_type : PUMP_ZIVU;
}

}  // namespace

const char* pump_type_name(int pump_type) { return PUMP_TYPE_NAMES[known_type(pump_type)]; }

MainSettings factory_main_settings(const FactoryChoice& c) {
    const int type = known_type(c.pump_type);
    MainSettings m;
    // Zeroes every field that is not set below, padding included.
    memset(&m, 0, sizeof m);
    m.baud_main = FACTORY_BAUD;
    m.baud_periph = FACTORY_BAUD;
    m.marker = MAIN_MARKER;
    m.side_a_addr = c.side_a_addr;
    m.side_b_addr = c.side_b_addr;
    m.sat_channel = SAT_NONE;
    // An entry of -1 (nothing chosen) gives 0; entry 1 gives 2.
    m.side_count = uint8_t(c.side_entry + 1);
    m.noz_count = uint8_t(c.nozzle_entry + 1);
    // The loop is held to NOZZLES_MAX, the size of zivu_a and zivu_b.
    const int nozzles = m.noz_count < NOZZLES_MAX ? m.noz_count : NOZZLES_MAX;
    for (int n = 0; n < nozzles; ++n) {
        // Sides are interleaved: nozzle n has side A at index 2n and side B at 2n+1, so nozzle 1
        // fills indices 2 and 3.
        m.zivu_addr[2 * n] = c.zivu_a[n];
        m.zivu_addr[2 * n + 1] = c.zivu_b[n];
    }
    m.slow_start = 1;
    m.slow_load = 3;
    m.nozzle_fat = 30;
    m.met_timeout = 30;
    m.pb_timeout = 45;
    m.shim_duration = 4;
    m.trk_modes = TRK_MODES[type];
    m.tbl_type[0] = DISPLAY_TYPES_OF[type];
    m.tbl_type[1] = DISPLAY_TYPES_OF[type];
    return m;
}

uint8_t factory_meter_phase(int pump_type) { return METER_PRESETS[known_type(pump_type)].phase; }

uint16_t factory_meter_type(int pump_type) { return METER_PRESETS[known_type(pump_type)].type; }

int factory_meter_blocks(int pump_type, int nozzles, uint8_t phases[2 * NOZZLES_MAX],
                         uint8_t types[4 * NOZZLES_MAX]) {
    if (nozzles < 0) nozzles = 0;
    if (nozzles > NOZZLES_MAX) nozzles = NOZZLES_MAX;
    // Two meters per nozzle, so phases takes up to 2 x NOZZLES_MAX bytes and types twice that, two
    // bytes per meter.
    const int meters = 2 * nozzles;
    const uint8_t phase = factory_meter_phase(pump_type);
    const uint16_t type = factory_meter_type(pump_type);
    for (int i = 0; i < meters; ++i) {
        phases[i] = phase;
        // Low byte first: 200 is written as 200, 0 and 160 as 160, 0.
        types[2 * i] = uint8_t(type);
        types[2 * i + 1] = uint8_t(type >> 8);
    }
    return meters;
}

bool factory_has_extra(int pump_type) { return pump_type == PUMP_C4000; }

ExtraSettings factory_extra_settings() {
    ExtraSettings x;
    // Every field not set below stays zero.
    memset(&x, 0, sizeof x);
    x.dens_mult = 10000;
    x.mass_mult = 100;
    x.temp_mult = 10;
    x.mass_flags = 1;          // "Use pressure meter", mass meter "Micromotion"
    x.fail_pressure = 999;     // 99.9
    x.fail_flow = 50;
    x.pressure_max = 60;
    x.finish_pressure = 210;   // 21.0
    x.fall_pressure = 100;     // 10.0
    x.pressure_offset = 0x294;
    x.pressure_top = 0xCB2;
    x.vol_mult = 1;
    const uint8_t min_flow[3] = {5, 3, 2};
    // Three values each; copying sizeof the local array writes exactly three bytes.
    memcpy(x.line_min_flow, min_flow, sizeof min_flow);
    const uint8_t min_tmt[3] = {50, 50, 50};  // 5.0 each
    memcpy(x.line_min_tmt, min_tmt, sizeof min_tmt);
    const uint8_t ip[4] = {192, 168, 0, 100}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 0, 1};
    memcpy(x.w_ip, ip, 4);
    memcpy(x.w_mask, mask, 4);
    memcpy(x.w_gw, gw, 4);
    x.w_port = 1000;
    return x;
}
