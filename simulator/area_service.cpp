// Service registers of area 2: controller clear (0x08, the byte 0x55 sets
// every totals record to 0), the wrong-clear counter of a side (0x09, 0 = A,
// 1 = B) and the mode byte (0x24, plain memory but a protected write).
#include <algorithm>

#include "simulator/model.h"

namespace zsim {

namespace {

int controller_clear(Controller& c, const uint8_t* data, int count, std::string* note) {
    if (count != 1) return -1;
    if (data[0] != 0x55) return 0xFE;
    for (int i = 0; i < 10; ++i) std::fill_n(c.area0.begin() + TOTALS_BLOCK + 0x100 * i, 72, uint8_t(0));
    *note = "controller clear: all totals 0";
    return 0x00;
}

int wrong_clear(Controller& c, const uint8_t* data, int count, std::string* note) {
    if (count != 1) return -1;
    if (data[0] > 1) return 0xFE;
    const uint32_t at = SIDE_BLOCK + 0x100u * data[0] + 12;
    c.area0[at] = c.area0[at + 1] = 0;
    *note = std::string("wrong-clear counter of side ") + (data[0] ? "B" : "A") + " cleared";
    return 0x00;
}

const Register REGISTERS[] = {
    {2, REG_CLEAR, true, controller_clear},
    {2, REG_WRONG_CLEAR, true, wrong_clear},
    {2, REG_MODE, true, nullptr},
};

}  // namespace

const Area AREA_SERVICE = {"service", nullptr, 0, REGISTERS, std::size(REGISTERS)};

}  // namespace zsim
