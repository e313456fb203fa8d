// Diagnostics and the meters on the peripheral line (area 2):
//   0x2B, 0x2C, 0x2D  read 48 bytes: the counter arrays A, B and AB, twelve
//                     32-bit little-endian counters each
//   0x25              the display mode (plain memory, so the diagnostic
//                     bytes show the last mode written)
//   0x34              read 144 bytes: the SIP diagnostics, twelve text
//                     entries of 12 bytes
//   0x35              read 12 bytes: the SIP address record of the meter in
//                     calibration mode; written back unchanged, that meter
//                     takes its address. A record whose first byte is 0
//                     means no meter replies: a write-back is refused.
// These addresses are registers, not memory: the arrays and texts overlap the
// plain bytes behind them (the nozzle block at 0x2E, the pressure readings at
// 0x30), and reading them never shows those.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "simulator/model.h"

namespace zsim {

namespace {

bool read_counters(const Controller& c, int array, int count, std::vector<uint8_t>* out) {
    if (count != 4 * DIAG_COUNTERS) return false;
    for (int i = 0; i < DIAG_COUNTERS; ++i)
        for (int k = 0; k < 4; ++k) out->push_back(uint8_t(c.diag_counters[array][i] >> (8 * k)));
    return true;
}

bool read_a(const Controller& c, int count, std::vector<uint8_t>* out) { return read_counters(c, 0, count, out); }
bool read_b(const Controller& c, int count, std::vector<uint8_t>* out) { return read_counters(c, 1, count, out); }
bool read_ab(const Controller& c, int count, std::vector<uint8_t>* out) { return read_counters(c, 2, count, out); }

bool read_sip_diag(const Controller& c, int count, std::vector<uint8_t>* out) {
    if (count != SIP_DIAG_SIZE) return false;
    out->insert(out->end(), c.sip_diag, c.sip_diag + SIP_DIAG_SIZE);
    return true;
}

bool read_sip_address(const Controller& c, int count, std::vector<uint8_t>* out) {
    if (count != SIP_ADDRESS_SIZE) return false;
    out->insert(out->end(), c.sip_address, c.sip_address + SIP_ADDRESS_SIZE);
    return true;
}

int write_sip_address(Controller& c, const uint8_t* data, int count, std::string* note) {
    if (count != SIP_ADDRESS_SIZE) return -1;
    if (c.sip_address[0] == 0) {
        *note = "no meter replies";
        return 0xFE;
    }
    if (!std::equal(data, data + count, c.sip_address)) {
        *note = "not the record of the meter in calibration mode";
        return 0xFE;
    }
    ++c.sip_addresses_taken;
    *note = "the meter in calibration mode took its address";
    return 0x00;
}

int write_display_mode(Controller& c, const uint8_t* data, int count, std::string* note) {
    if (count != 1) return -1;
    c.area2[REG_DISPLAY_MODE] = data[0];
    *note = "display mode " + std::to_string(data[0]);
    return 0x00;
}

const Register REGISTERS[] = {
    {2, REG_DIAG_A, false, nullptr, read_a},
    {2, REG_DIAG_B, false, nullptr, read_b},
    {2, REG_DIAG_AB, false, nullptr, read_ab},
    {2, REG_DISPLAY_MODE, false, write_display_mode},
    {2, REG_SIP_DIAG, false, nullptr, read_sip_diag},
    {2, REG_SIP_ADDRESS, false, write_sip_address, read_sip_address},
};

}  // namespace

const Area AREA_DIAGNOSTICS = {"diagnostics", nullptr, 0, REGISTERS, std::size(REGISTERS)};

}  // namespace zsim
