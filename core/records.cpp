#include "core/records.h"

#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/catalog.h"

// --- code tables ------------------------------------------------------------
const uint16_t BAUD_CODES[BAUD_CODE_COUNT] = {48, 96, 192, 384};
const char* const BAUD_ITEMS[BAUD_CODE_COUNT] = {N_("4800"), N_("9600"), N_("19200"), N_("38400")};

int baud_item_of(uint16_t code) {
    for (int k = 0; k < BAUD_CODE_COUNT; ++k)
        if (BAUD_CODES[k] == code) return k;
    return -1;
}

uint16_t baud_code_of(int item) {
    return (item >= 0 && item < BAUD_CODE_COUNT) ? BAUD_CODES[item] : 0;
}

const char* const DISPLAY_TYPES[DISPLAY_TYPE_COUNT] = {
    N_("China LCD"), N_("reserved"), N_("202"),   N_("217"),   N_("218"),       N_("209"),       N_("209_17"),    N_("MI-21"),
    N_("Shelf"),     N_("Tokheim"),  N_("485"),   N_("Spi"),   N_("Shelf led"), N_("MI-21 i2c"), N_("MI-18 soft")};

const char* const COUNT_ITEMS[COUNT_ITEM_COUNT] = {N_("1"), N_("2"), N_("3"), N_("4"), N_("5")};

const char* const PHASE_ITEMS[PHASE_COUNT] = {N_("Phase 1"), N_("Phase 1+2"), N_("Phase 2")};

const char* const MASS_METER_TYPES[MASS_METER_COUNT] = {N_("Micromotion"), N_("Flomak"), N_("Shtraymass"),
                                                        N_("AMF")};

const char* const TRK_MODES_ITEMS[TRK_MODES_COUNT] = {
    N_("Inverse nozzles"),
    N_("Push nozzle button to start"),
    N_("Nozzle down suspends filling"),
    N_("Autostart when nozzle up"),
    N_("BMU mirror"),
    N_("BMU allow load"),
    N_("enable BMU only for preset"),
    N_("Strict meter phase control"),
    N_("Divide displayed summ by 10"),
    N_("Non-inverted signal to the displays"),
    N_("Preset summ round-up"),
    N_("Satellite pump support"),
    N_("Fast dresser wayne"),
    N_("Use sound relay"),
    N_("Fueler counter"),
    N_("'Sever' mode / Report nozzle down AZT2.0")};

const char* const TRK_MODES2_ITEMS[TRK_MODES2_COUNT] = {
    N_("Use mains 220V for valves"), N_("Fast S&B"),         N_("Fast tokheim"), N_("Proportional valves"),
    N_("No valve stop prediction"),  N_("Enable BMU"),
    N_("Disable simultaneous satellite and main nozzle load")};

const char* const MASS_FLAG_ITEMS[MASS_FLAG_COUNT] = {
    N_("Use pressure meter"),        N_("Work with pressure line 3"),
    N_("Work with pressure line 2"), N_("Use manual density for volume calculation"),
    N_("Use mass for retail"),       N_("Leave line 1 open")};

// --- key tables -------------------------------------------------------------
#define MK(f, w, n) {uint16_t(offsetof(MainSettings, f)), w, n}
const SettingsKey MAIN_KEYS[MAIN_KEY_COUNT] = {
    MK(sat_channel, 2, "sat_channel"),
    MK(side_count, 1, "side_count"),
    MK(noz_count, 1, "noz_count"),
    MK(zivu_addr[0], 1, "zivu_addr[0]"),
    MK(zivu_addr[1], 1, "zivu_addr[1]"),
    MK(zivu_addr[2], 1, "zivu_addr[2]"),
    MK(zivu_addr[3], 1, "zivu_addr[3]"),
    MK(zivu_addr[4], 1, "zivu_addr[4]"),
    MK(zivu_addr[5], 1, "zivu_addr[5]"),
    MK(zivu_addr[6], 1, "zivu_addr[6]"),
    MK(zivu_addr[7], 1, "zivu_addr[7]"),
    MK(zivu_addr[8], 1, "zivu_addr[8]"),
    MK(zivu_addr[9], 1, "zivu_addr[9]"),
    MK(zivu_addr[10], 1, "zivu_addr[10]"),
    MK(zivu_addr[11], 1, "zivu_addr[11]"),
    MK(slow_start, 1, "slow_start"),
    MK(slow_load, 1, "slow_load"),
    MK(nozzle_fat, 1, "nozzle_fat"),
    MK(met_timeout, 1, "met_timeout"),
    MK(nozzle_wait, 1, "nozzle_wait"),
    MK(trk_modes, 2, "trk_modes"),
    MK(trk_modes2, 2, "trk_modes2"),
    MK(tbl_type[0], 1, "tbl_type[0]"),
    MK(tbl_type[1], 1, "tbl_type[1]"),
    MK(min_speed, 1, "min_speed"),
    MK(min_sp_time, 1, "min_sp_time"),
    MK(hydro_hit, 1, "hydro_hit"),
    MK(pc_timeout, 1, "pc_timeout"),
    MK(shim_duration, 1, "shim_duration"),
    MK(min_vol, 1, "min_vol"),
    MK(st_wait_force, 1, "st_wait_force"),
    MK(valve_delay, 1, "valve_delay"),
    MK(pb_timeout, 1, "pb_timeout"),
    MK(bmu_p_user[0], 4, "bmu_p_user[0]"),
    MK(bmu_p_user[1], 4, "bmu_p_user[1]"),
    MK(bmu_p_user[2], 4, "bmu_p_user[2]"),
    MK(bmu_p_user[3], 4, "bmu_p_user[3]"),
    MK(bmu_p_adm, 4, "bmu_p_adm"),
    MK(tbl_dot_flags, 2, "tbl_dot_flags"),
};
#undef MK

#define XK(f, w, n) {uint16_t(offsetof(ExtraSettings, f)), w, n}
const SettingsKey MASS_KEYS[MASS_KEY_COUNT] = {
    XK(dens_mult, 4, "dens_mult"),
    XK(mass_mult, 2, "mass_mult"),
    XK(temp_mult, 2, "temp_mult"),
    XK(mass_flags, 2, "mass_flags"),
    XK(fail_pressure, 2, "fail_pressure"),
    XK(fail_flow, 1, "fail_flow"),
    XK(smart_fill_pressure, 1, "smart_fill_pressure"),
    XK(smart_fill_tmt, 1, "smart_fill_tmt"),
    XK(pressure_max, 1, "pressure_max"),
    XK(density_manual, 2, "density_manual"),
    XK(finish_pressure, 2, "finish_pressure"),
    XK(fall_pressure, 2, "fall_pressure"),
    XK(pressure_offset, 2, "pressure_offset"),
    XK(pressure_top, 2, "pressure_top"),
    XK(line_max_flow[0], 2, "line_max_flow[0]"),
    XK(line_max_flow[1], 2, "line_max_flow[1]"),
    XK(line_max_flow[2], 2, "line_max_flow[2]"),
    XK(vol_mult, 2, "vol_mult"),
    XK(line_min_flow[0], 1, "line_min_flow[0]"),
    XK(line_min_flow[1], 1, "line_min_flow[1]"),
    XK(line_min_flow[2], 1, "line_min_flow[2]"),
    XK(line_min_tmt[0], 1, "line_min_tmt[0]"),
    XK(line_min_tmt[1], 1, "line_min_tmt[1]"),
    XK(line_min_tmt[2], 1, "line_min_tmt[2]"),
    XK(w_ip[0], 1, "w_ip[0]"),
    XK(w_ip[1], 1, "w_ip[1]"),
    XK(w_ip[2], 1, "w_ip[2]"),
    XK(w_ip[3], 1, "w_ip[3]"),
    XK(w_mask[0], 1, "w_mask[0]"),
    XK(w_mask[1], 1, "w_mask[1]"),
    XK(w_mask[2], 1, "w_mask[2]"),
    XK(w_mask[3], 1, "w_mask[3]"),
    XK(w_gw[0], 1, "w_gw[0]"),
    XK(w_gw[1], 1, "w_gw[1]"),
    XK(w_gw[2], 1, "w_gw[2]"),
    XK(w_gw[3], 1, "w_gw[3]"),
    XK(w_port, 2, "w_port"),
};
#undef XK

#define MF(f, n, label) {uint16_t(offsetof(MainSettings, f)), uint8_t(sizeof(MainSettings::f)), n, label}
#define MF1(f, n, label) {uint16_t(offsetof(MainSettings, f)), 1, n, label}
#define MF4(f, n, label) {uint16_t(offsetof(MainSettings, f)), 4, n, label}
const FieldInfo MAIN_FIELDS[] = {
    MF(baud_main, "baud_main", N_("Primary channel")),
    MF(marker, "marker", nullptr),
    MF(side_a_addr, "side_a_addr", N_("Side A address")),
    MF(side_b_addr, "side_b_addr", N_("Side B address")),
    MF(sat_channel, "sat_channel", N_("Satellite channel")),
    MF(baud_periph, "baud_periph", N_("Peripherals")),
    MF(side_count, "side_count", N_("Side count")),
    MF(noz_count, "noz_count", N_("Nozzle count")),
    MF1(zivu_addr[0], "zivu_addr[0]", N_("AZT2.0 side A addresses")),
    MF1(zivu_addr[1], "zivu_addr[1]", N_("AZT2.0 side B addresses")),
    MF1(zivu_addr[2], "zivu_addr[2]", N_("AZT2.0 side A addresses")),
    MF1(zivu_addr[3], "zivu_addr[3]", N_("AZT2.0 side B addresses")),
    MF1(zivu_addr[4], "zivu_addr[4]", N_("AZT2.0 side A addresses")),
    MF1(zivu_addr[5], "zivu_addr[5]", N_("AZT2.0 side B addresses")),
    MF1(zivu_addr[6], "zivu_addr[6]", N_("AZT2.0 side A addresses")),
    MF1(zivu_addr[7], "zivu_addr[7]", N_("AZT2.0 side B addresses")),
    MF1(zivu_addr[8], "zivu_addr[8]", N_("AZT2.0 side A addresses")),
    MF1(zivu_addr[9], "zivu_addr[9]", N_("AZT2.0 side B addresses")),
    MF1(zivu_addr[10], "zivu_addr[10]", N_("AZT2.0 side A addresses")),
    MF1(zivu_addr[11], "zivu_addr[11]", N_("AZT2.0 side B addresses")),
    MF(reserved_23, "reserved_23", nullptr),
    MF(reserved_24, "reserved_24", nullptr),
    MF(slow_start, "slow_start", N_("Slow start")),
    MF(slow_load, "slow_load", N_("Slow finish")),
    MF(nozzle_fat, "nozzle_fat", N_("Nozzle fat")),
    MF(met_timeout, "met_timeout", N_("Phase timeout")),
    MF(nozzle_wait, "nozzle_wait", nullptr),
    MF(trk_modes, "trk_modes", N_("First option list")),
    MF(trk_modes2, "trk_modes2", N_("Second option list")),
    MF1(tbl_type[0], "tbl_type[0]", N_("Display A")),
    MF1(tbl_type[1], "tbl_type[1]", N_("Display B")),
    MF(min_speed, "min_speed", N_("Min performance")),
    MF(min_sp_time, "min_sp_time", N_("Min perf. timeout")),
    MF(hydro_hit, "hydro_hit", N_("Overfill buffer")),
    MF(pc_timeout, "pc_timeout", N_("Forecourt timeout")),
    MF(shim_duration, "shim_duration", N_("Valve PWM length")),
    MF(min_vol, "min_vol", N_("Min volume set")),
    MF(st_wait_force, "st_wait_force", N_("Force start delay")),
    MF(valve_delay, "valve_delay", N_("Valve open delay")),
    MF(pb_timeout, "pb_timeout", N_("Fulltank timeout")),
    MF(reserved_45, "reserved_45", nullptr),
    MF4(bmu_p_user[0], "bmu_p_user[0]", N_("User0 password")),
    MF4(bmu_p_user[1], "bmu_p_user[1]", N_("User1 password")),
    MF4(bmu_p_user[2], "bmu_p_user[2]", N_("User2 password")),
    MF4(bmu_p_user[3], "bmu_p_user[3]", N_("User3 password")),
    MF(bmu_p_adm, "bmu_p_adm", N_("Admin password")),
    MF(tbl_dot_flags, "tbl_dot_flags", N_("Display format")),
};
const int MAIN_FIELD_COUNT = int(sizeof MAIN_FIELDS / sizeof MAIN_FIELDS[0]);
#undef MF
#undef MF1
#undef MF4

#define XF(f, n, label) {uint16_t(offsetof(ExtraSettings, f)), uint8_t(sizeof(ExtraSettings::f)), n, label}
#define XF1(f, n, label) {uint16_t(offsetof(ExtraSettings, f)), 1, n, label}
#define XF2(f, n, label) {uint16_t(offsetof(ExtraSettings, f)), 2, n, label}
const FieldInfo EXTRA_FIELDS[] = {
    XF(dens_mult, "dens_mult", N_("Density multiplier")),
    XF(mass_mult, "mass_mult", N_("Mass multiplier")),
    XF(temp_mult, "temp_mult", N_("Tc multiplier")),
    XF(mass_flags, "mass_flags", N_("Extra options")),
    XF(fail_pressure, "fail_pressure", N_("Fail pressure")),
    XF(fail_flow, "fail_flow", N_("Fail flow rate")),
    XF(smart_fill_pressure, "smart_fill_pressure", nullptr),
    XF(smart_fill_tmt, "smart_fill_tmt", nullptr),
    XF(pressure_max, "pressure_max", N_("Meter max pressure")),
    XF(density_manual, "density_manual", N_("Manual density")),
    XF(finish_pressure, "finish_pressure", N_("Final pressure")),
    XF(fall_pressure, "fall_pressure", N_("Pressure fall speed")),
    XF(pressure_offset, "pressure_offset", N_("Pressure offset 4mA")),
    XF(pressure_top, "pressure_top", N_("Pressure offset 20mA")),
    XF2(line_max_flow[0], "line_max_flow[0]", nullptr),
    XF2(line_max_flow[1], "line_max_flow[1]", nullptr),
    XF2(line_max_flow[2], "line_max_flow[2]", nullptr),
    XF(vol_mult, "vol_mult", N_("Volume multiplier")),
    XF1(line_min_flow[0], "line_min_flow[0]", N_("Line1 mininum flow")),
    XF1(line_min_flow[1], "line_min_flow[1]", N_("Line2 mininum flow")),
    XF1(line_min_flow[2], "line_min_flow[2]", N_("Line3 mininum flow")),
    XF1(line_min_tmt[0], "line_min_tmt[0]", N_("Line1 min. flow timeout")),
    XF1(line_min_tmt[1], "line_min_tmt[1]", N_("Line2 min. flow timeout")),
    XF1(line_min_tmt[2], "line_min_tmt[2]", N_("Line3 min. flow timeout")),
    XF1(w_ip[0], "w_ip[0]", N_("TCP ip")),
    XF1(w_ip[1], "w_ip[1]", N_("TCP ip")),
    XF1(w_ip[2], "w_ip[2]", N_("TCP ip")),
    XF1(w_ip[3], "w_ip[3]", N_("TCP ip")),
    XF1(w_mask[0], "w_mask[0]", N_("TCP subnet")),
    XF1(w_mask[1], "w_mask[1]", N_("TCP subnet")),
    XF1(w_mask[2], "w_mask[2]", N_("TCP subnet")),
    XF1(w_mask[3], "w_mask[3]", N_("TCP subnet")),
    XF1(w_gw[0], "w_gw[0]", N_("TCP gateway")),
    XF1(w_gw[1], "w_gw[1]", N_("TCP gateway")),
    XF1(w_gw[2], "w_gw[2]", N_("TCP gateway")),
    XF1(w_gw[3], "w_gw[3]", N_("TCP gateway")),
    XF(w_port, "w_port", N_("modbus listen port")),
    XF(reserved_54, "reserved_54", nullptr),
    XF(heater_on, "heater_on", N_("Heater turn on temperature")),
    XF(heater_off, "heater_off", N_("Heater turn off temperature")),
};
const int EXTRA_FIELD_COUNT = int(sizeof EXTRA_FIELDS / sizeof EXTRA_FIELDS[0]);
#undef XF
#undef XF1
#undef XF2

namespace {

uint32_t field_value(const void* rec, const FieldInfo& f) {
    return key_get(rec, SettingsKey{f.offset, f.width, f.name});
}

}  // namespace

int diff_fields(const FieldInfo* table, int count, const void* wrote, const void* read,
                FieldDiff* out, int max) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t a = field_value(wrote, table[i]), b = field_value(read, table[i]);
        if (a == b) continue;
        if (n < max) out[n] = FieldDiff{&table[i], a, b};
        ++n;
    }
    return n;
}

const char* field_label(const FieldInfo& f) { return f.label ? tr(f.label) : f.name; }

uint32_t key_get(const void* rec, const SettingsKey& key) {
    const uint8_t* p = static_cast<const uint8_t*>(rec) + key.offset;
    uint32_t v = 0;
    for (int i = key.width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void key_set(void* rec, const SettingsKey& key, uint32_t v) {
    uint8_t* p = static_cast<uint8_t*>(rec) + key.offset;
    for (int i = 0; i < key.width; ++i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

SideAddressVerdict check_side_addresses(int64_t a, int64_t b) {
    if (a == b) return SIDE_ADDRS_SAME;
    if (a < SIDE_ADDR_MIN || a > SIDE_ADDR_MAX) return SIDE_ADDR_A_OUT;
    if (b < SIDE_ADDR_MIN || b > SIDE_ADDR_MAX) return SIDE_ADDR_B_OUT;
    return SIDE_ADDRS_OK;
}

// --- conversions ------------------------------------------------------------
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

uint32_t low_bits(uint64_t v, int bits) {
    return bits >= 32 ? uint32_t(v) : uint32_t(v & ((uint64_t(1) << bits) - 1));
}

// Truncates toward zero into 64 bits. Values outside the 64-bit range (and
// NaN) would make the cast undefined; a form never means them, so they
// become 0 instead of garbage.
int64_t trunc_to_i64(double d) {
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return int64_t(d);
}

void put(char* out, size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void put(char* out, size_t n, const char* fmt, ...) {
    if (!out || n == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out, n, fmt, ap);
    va_end(ap);
}

}  // namespace

double parse_decimal(const char* text) {
    if (!text) return 0.0;
    char* end = nullptr;
    double d = strtod(text, &end);
    if (end == text) return 0.0;
    return d;
}

uint32_t field_from_text(const char* text, int factor, int bits) {
    int64_t v = parse_leading_int(text);
    if (factor > 1) v /= factor;
    return low_bits(uint64_t(v), bits);
}

uint32_t tenths_from_text(const char* text, int bits) {
    return low_bits(uint64_t(trunc_to_i64(parse_decimal(text) * 10.0)), bits);
}

void tenths_to_text(unsigned field, char* out, size_t n) {
    put(out, n, "%d.%d", int(field / 10), int(field % 10));
}

uint16_t density_from_text(const char* text) {
    return uint16_t(trunc_to_i64((parse_decimal(text) + 0.00005) * 10000.0));
}

void density_to_text(uint16_t field, char* out, size_t n) {
    put(out, n, "%.4f", double(field) / 10000.0);
}

int16_t heater_from_text(const char* text) {
    return int16_t(uint16_t(trunc_to_i64(parse_decimal(text) * 10.0)));
}

void heater_to_text(int16_t field, char* out, size_t n) {
    put(out, n, "%.1f", double(field) / 10.0);
}

uint16_t hex_from_text(const char* text) {
    // The text is taken to start with "0x"; a shorter text has no digits.
    if (!text || !text[0] || !text[1]) return 0;
    const char* p = text + 2;
    uint32_t v = 0;
    for (;; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        v = (v << 4) | uint32_t(d);
    }
    // Only this field's own 16 bits: a wider value never spills over into
    // the field that follows it in the block.
    return uint16_t(v);
}

void hex_to_text(uint16_t field, char* out, size_t n) { put(out, n, "0x%X", unsigned(field)); }

void quad_to_text(const uint8_t q[4], char* out, size_t n) {
    put(out, n, "%u.%u.%u.%u", unsigned(q[0]), unsigned(q[1]), unsigned(q[2]), unsigned(q[3]));
}

int quad_from_text(const char* text, uint8_t q[4]) {
    if (!text) return 0;
    const char* p = text;
    int parts = 0;
    while (parts < 4) {
        if (parts > 0) {
            if (*p != '.') break;
            ++p;
        }
        while (is_space(*p)) ++p;  // as the %u conversion does
        if (*p == '+') ++p;
        if (*p < '0' || *p > '9') break;
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10u + uint32_t(*p++ - '0');
        q[parts++] = uint8_t(v);
    }
    return parts;
}

void sat_channel_to_text(uint16_t field, char* out, size_t n) {
    if (!out || n == 0) return;
    out[0] = 0;
    size_t used = 0;
    for (int k = 0; k < 4; ++k) {
        unsigned c = (field >> (4 * k)) & 0xF;
        char line[128];
        if (c == 15)
            snprintf(line, sizeof line, "%s", tr("15 - not assigned\n"));
        else
            snprintf(line, sizeof line, "%u\n", c);
        size_t len = strlen(line);
        if (used + len >= n) break;
        memcpy(out + used, line, len + 1);
        used += len;
    }
}

int sat_channel_from_text(const char* text, uint16_t* field) {
    char buf[1000];
    snprintf(buf, sizeof buf, "%s", text ? text : "");
    uint32_t c[4] = {0, 0, 0, 0};
    int k = 0;
    uint32_t v = 0;
    for (const char* p = buf; *p; ++p) {
        if (k == 4) break;
        if (*p >= '0' && *p <= '9') {
            v = v * 10u + uint32_t(*p - '0');
        } else if (*p == '\n') {
            c[k++] = v;
            v = 0;
        } else {
            // Skip the rest of the line ("15 - not assigned") but keep v.
            while (p[1] && p[1] != '\n') ++p;
        }
    }
    if (v != 0 && k <= 3) c[k] = v;
    uint16_t packed = uint16_t((c[3] << 12) | (c[2] << 8) | (c[1] << 4) | c[0]);
    if (packed == 0) {
        *field = SAT_NONE;
        return 1;
    }
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (c[i] == c[j] && c[i] != 15) return 0;
    *field = packed;
    return 1;
}

double meter_coefficient(const MeterRecord& m) {
    return (double(m.coef_int) * 4294967296.0 + double(m.coef_frac)) / 4294967296.0;
}

void pressure_to_text(const uint16_t readings[2], char* out, size_t n) {
    put(out, n, "0x%03X, 0x%03X", unsigned(readings[0]), unsigned(readings[1]));
}
