// The meter phases and meter types blocks (area 0, 0x0000 and 0x0010): write
// only, one phase byte and one 16-bit little-endian type per meter, meter
// index 2 x nozzle + side from meter 0 on. Each write changes the meter
// records (0x1000 + 0x100 x meter) that the tool reads back; the bytes of the
// block as last written stay readable at its own address.
//
// A meter whose type changes gets the factory calibration (coefficient
// 1.000000, calibration count 0), as the tool warns before it writes one.
// The phases cannot change while a filling runs on either side (the pump's
// filling, area_pump.cpp): such a write is refused with the last error
// ERR_FILLING.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "simulator/model.h"

namespace zsim {

namespace {

constexpr int RECORD_PHASE = 10;
constexpr int RECORD_TYPE = 8;
constexpr int RECORD_COEF_FRAC = 0;
constexpr int RECORD_COEF_INT = 11;
constexpr int RECORD_CAL_COUNT = 12;

uint32_t record(int meter) { return METER_BLOCK + 0x100u * uint32_t(meter); }

int write_phases(Controller& c, const uint8_t* data, int count, std::string* note) {
    if (count < 1 || count > METER_SLOTS) return -1;
    if (c.filling_running()) {
        c.last_error = ERR_FILLING;
        *note = "refused: a filling runs";
        return 0xFF;
    }
    for (int i = 0; i < count; ++i) {
        c.area0[PHASES_BLOCK + i] = data[i];  // the block as last written stays readable
        c.area0[record(i) + RECORD_PHASE] = data[i];
    }
    *note = "phases of " + std::to_string(count) + " meters";
    return 0x00;
}

int write_types(Controller& c, const uint8_t* data, int count, std::string* note) {
    if (count < 2 || count % 2 != 0 || count > 2 * METER_SLOTS) return -1;
    int reset = 0;
    std::copy(data, data + count, c.area0.begin() + TYPES_BLOCK);  // the block as last written
    for (int i = 0; i < count / 2; ++i) {
        const uint32_t r = record(i);
        if (c.area0[r + RECORD_TYPE] == data[2 * i] && c.area0[r + RECORD_TYPE + 1] == data[2 * i + 1])
            continue;
        c.area0[r + RECORD_TYPE] = data[2 * i];
        c.area0[r + RECORD_TYPE + 1] = data[2 * i + 1];
        for (int k = 0; k < 4; ++k) c.area0[r + RECORD_COEF_FRAC + k] = 0;
        c.area0[r + RECORD_COEF_INT] = 1;
        c.area0[r + RECORD_CAL_COUNT] = c.area0[r + RECORD_CAL_COUNT + 1] = 0;
        ++reset;
    }
    *note = "types of " + std::to_string(count / 2) + " meters, " + std::to_string(reset) +
            " set to factory calibration";
    return 0x00;
}

const Register REGISTERS[] = {
    {0, PHASES_BLOCK, true, write_phases},
    {0, TYPES_BLOCK, true, write_types},
};

}  // namespace

const Area AREA_METERS = {"meters", nullptr, 0, REGISTERS, std::size(REGISTERS)};

}  // namespace zsim
