// The factory state of the four pump types: the main settings block built
// from a preset plus the addresses chosen in the factory-settings window, the
// meter phases and meter types written for every meter, and the extra
// settings block of the CNG dispenser. Toolkit-free; the window
// (ui/factory_set) reads its widgets into a FactoryChoice and writes what
// these functions build.
#pragma once
#include <cstdint>

#include "core/records.h"

// Entries of the pump type list, in list order.
enum PumpType { PUMP_ZIVU = 0, PUMP_SHELF = 1, PUMP_GENERAL = 2, PUMP_C4000 = 3 };
constexpr int PUMP_TYPE_COUNT = 4;
// Their names as the pump type list shows them (catalog keys), in list order.
extern const char* const PUMP_TYPE_NAMES[PUMP_TYPE_COUNT];
// The name of a pump type; an entry outside the list is "Zivu", as the
// apply takes it.
const char* pump_type_name(int pump_type);

struct FactoryChoice {
    int pump_type = PUMP_ZIVU;  // entry of the pump type list
    int side_entry = -1;        // entry of the side count list, -1 when none
    int nozzle_entry = -1;      // entry of the nozzle count list, -1 when none
    uint8_t side_a_addr = 0;
    uint8_t side_b_addr = 0;
    // Column n of the side A and side B "Zivu addresses" tables.
    uint8_t zivu_a[NOZZLES_MAX] = {};
    uint8_t zivu_b[NOZZLES_MAX] = {};
};

// The factory main settings block of the choice (68 bytes from zeros).
MainSettings factory_main_settings(const FactoryChoice& c);

// Phase code and meter type (as written, twice the pulses per litre) that
// every meter of the pump type gets.
uint8_t factory_meter_phase(int pump_type);
uint16_t factory_meter_type(int pump_type);

// The meter phases block (one byte per meter) and meter types block (one
// little-endian 16-bit value per meter) for 2 x nozzles meters, meter 0 on.
// Returns the meter count; nozzles is held to 0..NOZZLES_MAX.
int factory_meter_blocks(int pump_type, int nozzles, uint8_t phases[2 * NOZZLES_MAX],
                         uint8_t types[4 * NOZZLES_MAX]);

// Whether the pump type has a factory extra settings block (only the CNG
// dispenser "C4000"); the others leave the extra block alone.
bool factory_has_extra(int pump_type);
ExtraSettings factory_extra_settings();
