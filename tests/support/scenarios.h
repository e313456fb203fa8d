// Simulated pumps the window tests and the workflow tests both start, and
// what a few of them must receive.
#pragma once
#include <string>
#include <vector>

#include "core/factory_presets.h"
#include "core/records.h"
#include "simulator/simulator.h"
#include "tests/support/helpers.h"

namespace testsupport {

inline zsim::Scenario one_pump(const zsim::ControllerConfig& c) {
    zsim::Scenario sc;
    sc.controllers.push_back(c);
    return sc;
}

// A controller of this type answering at side_a and side_b.
inline zsim::ControllerConfig typed_pump(uint8_t type, uint8_t side_a = 1, uint8_t side_b = 2) {
    zsim::ControllerConfig c;
    c.type = type;
    c.side_a = side_a;
    c.side_b = side_b;
    return c;
}

// A controller with these bytes over its built-in blocks.
inline zsim::ControllerConfig patched_pump(const std::vector<zsim::MemPatch>& memory = {},
                                           int admin_password = -1) {
    zsim::ControllerConfig c;
    c.admin_password = admin_password;
    c.memory = memory;
    return c;
}

// A controller with these passwords (-1: not set) and password lock.
inline zsim::ControllerConfig password_pump(int admin, int calibration = -1, uint8_t lock = 0) {
    zsim::ControllerConfig c;
    c.admin_password = admin;
    c.calibration_password = calibration;
    c.password_lock = lock;
    return c;
}

// A pump with these counts and every one of the ten meter records filled:
// meter i has type 100 + 10 i (stored twice that), phase i % 3, calibration
// count 40 + i.
inline zsim::ControllerConfig metered_pump(int sides, int nozzles,
                                           const std::vector<zsim::MemPatch>& extra = {},
                                           int admin_password = -1) {
    zsim::ControllerConfig c;
    c.admin_password = admin_password;
    c.memory.push_back({0, BLOCK_MAIN.address + 9, {uint8_t(sides), uint8_t(nozzles)}});
    for (int i = 0; i < METER_RECORD_COUNT; ++i)
        c.memory.push_back({0, meter_block(i).address,
                            meter_bytes(2u * (100 + 10 * i), uint8_t(i % 3), uint16_t(40 + i))});
    for (const zsim::MemPatch& p : extra) c.memory.push_back(p);
    return c;
}

// count controllers: controller 0 answers at 1 and 2, controller 1 at 3 and 4.
inline zsim::Scenario numbered_pumps(int count, int admin_password = -1) {
    zsim::Scenario sc;
    for (int i = 0; i < count; ++i) {
        zsim::ControllerConfig c;
        c.side_a = uint8_t(1 + 2 * i);
        c.side_b = uint8_t(2 + 2 * i);
        c.admin_password = admin_password;
        sc.controllers.push_back(c);
    }
    return sc;
}

// Two controllers at 1 and 3 whose side B addresses lie outside a search.
inline zsim::Scenario searchable_pumps() {
    zsim::Scenario sc;
    for (uint8_t a : {1, 3}) {
        zsim::ControllerConfig c;
        c.side_a = a;
        c.side_b = uint8_t(a + 100);
        sc.controllers.push_back(c);
    }
    return sc;
}

// What the factory window's layout gives for a pump type, side and nozzle
// count: side A at 1, side B at 2, the tables numbered side A first.
inline FactoryChoice factory_choice(int type, int sides, int nozzles, uint8_t side_a = 1, uint8_t side_b = 2) {
    FactoryChoice c;
    c.pump_type = type;
    c.side_entry = sides - 1;
    c.nozzle_entry = nozzles - 1;
    c.side_a_addr = side_a;
    c.side_b_addr = side_b;
    for (int n = 0; n < nozzles; ++n) {
        c.zivu_a[n] = uint8_t(n + 1);
        c.zivu_b[n] = uint8_t(nozzles + n + 1);
    }
    return c;
}

// The memory writes of a factory set of this pump type and nozzle count, in
// order, every one taken.
inline std::vector<std::string> factory_writes(int type, int nozzles) {
    const int meters = 2 * nozzles;
    std::vector<std::string> want = {
        "write area 2 at 0x000008, 1 bytes -> ok",
        "write area 0 at 0x000000, " + std::to_string(meters) + " bytes -> ok",
        "write area 0 at 0x000010, " + std::to_string(2 * meters) + " bytes -> ok",
        "write area 0 at 0x003101, 68 bytes -> ok",
    };
    if (type == PUMP_C4000) want.push_back("write area 0 at 0x005000, 60 bytes -> ok");
    want.push_back("write area 0 at 0x88FFFF, 1 bytes -> ok");
    return want;
}

// Totals of the two sides that show every sign and unit the "Counters"
// field formats: side 1 with volume, mass and a negative amount, side 2
// with volume and amount only; written into controller 0.
inline void put_sample_totals(zsim::Simulator& sim) {
    NozzleTotals t[2] = {};
    t[0].volume_litres = 1234;
    t[0].volume_hundredths = 5;
    t[0].mass = 1234;
    t[0].amount = -50;
    t[1].volume_litres = 7;
    t[1].volume_hundredths = 50;
    t[1].amount = 500;
    for (int side = 0; side < 2; ++side) sim.write_memory(0, 0, totals_block(side).address, bytes_of(t[side]));
}

}  // namespace testsupport
