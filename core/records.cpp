/*
 * Holds the code tables the forms offer, the field tables of the main and extra settings records,
 * and the text conversions between form fields and record fields. Each FieldInfo names a field by
 * offset and width. key_get and key_set read and write it little-endian in any record buffer, and
 * diff_fields compares two records through them. The image key tables are drawn from the fields
 * marked IMAGE at compile time. The converters parse with parse_leading_int or strtod and cut the
 * result to the field's width.
 */
#include "core/records.h"

#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/catalog.h"

// --- code tables ------------------------------------------------------------
const uint16_t BAUD_CODES[BAUD_CODE_COUNT] = {48, 96, 192, 384};
// Parallel to BAUD_CODES: item k is shown for code BAUD_CODES[k], so code 96 is the second item,
// "9600".
const char* const BAUD_ITEMS[BAUD_CODE_COUNT] = {N_("4800"), N_("9600"), N_("19200"), N_("38400")};

// Returns -1 for a code not in the table, such as 0 or 120.
int baud_item_of(uint16_t code) {
    for (int k = 0; k < BAUD_CODE_COUNT; ++k)
        if (BAUD_CODES[k] == code) return k;
    return -1;
}

// An item outside 0..3 gives 0, which no BAUD_CODES entry holds, so baud_item_of maps it back to
// -1.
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

// --- field tables ------------------------------------------------------------
// Offset, width and name of a field (or one element of an array field) of
// the record T, from the record itself.
#define FIELD(T, f) SettingsKey{uint16_t(offsetof(T, f)), uint8_t(sizeof(T::f)), #f}
// in_image decides which fields the image key tables carry. The side addresses, baud fields,
// marker and reserved fields stay out.
constexpr bool IMAGE = true, NOT_IN_IMAGE = false;
#define MF(f, label, image) {FIELD(MainSettings, f), label, image}
// One entry per field or array element, in record order. A nullptr label makes field_label fall
// back to the record name. The zivu_addr labels alternate side A and side B to match the stored
// order A1, B1, A2, and so on.
constexpr FieldInfo MAIN_FIELDS[MAIN_FIELD_COUNT] = {
    MF(baud_main, N_("Primary channel"), NOT_IN_IMAGE),
    MF(marker, nullptr, NOT_IN_IMAGE),
    MF(side_a_addr, N_("Side A address"), NOT_IN_IMAGE),
    MF(side_b_addr, N_("Side B address"), NOT_IN_IMAGE),
    MF(sat_channel, N_("Satellite channel"), IMAGE),
    MF(baud_periph, N_("Peripherals"), NOT_IN_IMAGE),
    MF(side_count, N_("Side count"), IMAGE),
    MF(noz_count, N_("Nozzle count"), IMAGE),
    MF(zivu_addr[0], N_("AZT2.0 side A addresses"), IMAGE),
    MF(zivu_addr[1], N_("AZT2.0 side B addresses"), IMAGE),
    MF(zivu_addr[2], N_("AZT2.0 side A addresses"), IMAGE),
    MF(zivu_addr[3], N_("AZT2.0 side B addresses"), IMAGE),
    MF(zivu_addr[4], N_("AZT2.0 side A addresses"), IMAGE),
    MF(zivu_addr[5], N_("AZT2.0 side B addresses"), IMAGE),
    MF(zivu_addr[6], N_("AZT2.0 side A addresses"), IMAGE),
    MF(zivu_addr[7], N_("AZT2.0 side B addresses"), IMAGE),
    MF(zivu_addr[8], N_("AZT2.0 side A addresses"), IMAGE),
    MF(zivu_addr[9], N_("AZT2.0 side B addresses"), IMAGE),
    MF(zivu_addr[10], N_("AZT2.0 side A addresses"), IMAGE),
    MF(zivu_addr[11], N_("AZT2.0 side B addresses"), IMAGE),
    MF(reserved_23, nullptr, NOT_IN_IMAGE),
    MF(reserved_24, nullptr, NOT_IN_IMAGE),
    MF(slow_start, N_("Slow start"), IMAGE),
    MF(slow_load, N_("Slow finish"), IMAGE),
    MF(nozzle_fat, N_("Nozzle fat"), IMAGE),
    MF(met_timeout, N_("Phase timeout"), IMAGE),
    MF(nozzle_wait, nullptr, IMAGE),
    MF(trk_modes, N_("First option list"), IMAGE),
    MF(trk_modes2, N_("Second option list"), IMAGE),
    MF(tbl_type[0], N_("Display A"), IMAGE),
    MF(tbl_type[1], N_("Display B"), IMAGE),
    MF(min_speed, N_("Min performance"), IMAGE),
    MF(min_sp_time, N_("Min perf. timeout"), IMAGE),
    MF(hydro_hit, N_("Overfill buffer"), IMAGE),
    MF(pc_timeout, N_("Forecourt timeout"), IMAGE),
    MF(shim_duration, N_("Valve PWM length"), IMAGE),
    MF(min_vol, N_("Min volume set"), IMAGE),
    MF(st_wait_force, N_("Force start delay"), IMAGE),
    MF(valve_delay, N_("Valve open delay"), IMAGE),
    MF(pb_timeout, N_("Fulltank timeout"), IMAGE),
    MF(reserved_45, nullptr, NOT_IN_IMAGE),
    MF(bmu_p_user[0], N_("User0 password"), IMAGE),
    MF(bmu_p_user[1], N_("User1 password"), IMAGE),
    MF(bmu_p_user[2], N_("User2 password"), IMAGE),
    MF(bmu_p_user[3], N_("User3 password"), IMAGE),
    MF(bmu_p_adm, N_("Admin password"), IMAGE),
    MF(tbl_dot_flags, N_("Display format"), IMAGE),
};
#undef MF

#define XF(f, label, image) {FIELD(ExtraSettings, f), label, image}
constexpr FieldInfo EXTRA_FIELDS[EXTRA_FIELD_COUNT] = {
    XF(dens_mult, N_("Density multiplier"), IMAGE),
    XF(mass_mult, N_("Mass multiplier"), IMAGE),
    XF(temp_mult, N_("Tc multiplier"), IMAGE),
    XF(mass_flags, N_("Extra options"), IMAGE),
    XF(fail_pressure, N_("Fail pressure"), IMAGE),
    XF(fail_flow, N_("Fail flow rate"), IMAGE),
    XF(smart_fill_pressure, nullptr, IMAGE),
    XF(smart_fill_tmt, nullptr, IMAGE),
    XF(pressure_max, N_("Meter max pressure"), IMAGE),
    XF(density_manual, N_("Manual density"), IMAGE),
    XF(finish_pressure, N_("Final pressure"), IMAGE),
    XF(fall_pressure, N_("Pressure fall speed"), IMAGE),
    XF(pressure_offset, N_("Pressure offset 4mA"), IMAGE),
    XF(pressure_top, N_("Pressure offset 20mA"), IMAGE),
    XF(line_max_flow[0], nullptr, IMAGE),
    XF(line_max_flow[1], nullptr, IMAGE),
    XF(line_max_flow[2], nullptr, IMAGE),
    XF(vol_mult, N_("Volume multiplier"), IMAGE),
    XF(line_min_flow[0], N_("Line1 mininum flow"), IMAGE),
    XF(line_min_flow[1], N_("Line2 mininum flow"), IMAGE),
    XF(line_min_flow[2], N_("Line3 mininum flow"), IMAGE),
    XF(line_min_tmt[0], N_("Line1 min. flow timeout"), IMAGE),
    XF(line_min_tmt[1], N_("Line2 min. flow timeout"), IMAGE),
    XF(line_min_tmt[2], N_("Line3 min. flow timeout"), IMAGE),
    XF(w_ip[0], N_("TCP ip"), IMAGE),
    XF(w_ip[1], N_("TCP ip"), IMAGE),
    XF(w_ip[2], N_("TCP ip"), IMAGE),
    XF(w_ip[3], N_("TCP ip"), IMAGE),
    XF(w_mask[0], N_("TCP subnet"), IMAGE),
    XF(w_mask[1], N_("TCP subnet"), IMAGE),
    XF(w_mask[2], N_("TCP subnet"), IMAGE),
    XF(w_mask[3], N_("TCP subnet"), IMAGE),
    XF(w_gw[0], N_("TCP gateway"), IMAGE),
    XF(w_gw[1], N_("TCP gateway"), IMAGE),
    XF(w_gw[2], N_("TCP gateway"), IMAGE),
    XF(w_gw[3], N_("TCP gateway"), IMAGE),
    XF(w_port, N_("modbus listen port"), IMAGE),
    XF(reserved_54, nullptr, NOT_IN_IMAGE),
    XF(heater_on, N_("Heater turn on temperature"), NOT_IN_IMAGE),
    XF(heater_off, N_("Heater turn off temperature"), NOT_IN_IMAGE),
};
#undef XF
#undef FIELD

// The image key tables are the fields marked IMAGE, in table order, gathered
// at compile time so that offsets and names stand in one place only.
namespace {

// Wraps the array so a constexpr function can return it by value.
template <int N>
struct KeyTable {
    SettingsKey keys[N];
};

// Copies the keys of fields marked in_image in table order. The n < N guard keeps the writes
// inside the table, and the static_asserts below make sure no key is dropped.
template <int N, int M>
constexpr KeyTable<N> image_keys(const FieldInfo (&fields)[M]) {
    KeyTable<N> t{};
    int n = 0;
    for (int i = 0; i < M; ++i)
        if (fields[i].in_image && n < N) t.keys[n++] = fields[i].key;
    return t;
}

template <int M>
constexpr int image_key_count(const FieldInfo (&fields)[M]) {
    int n = 0;
    for (int i = 0; i < M; ++i) n += fields[i].in_image;
    return n;
}

// A field whose image flag changes without MAIN_KEY_COUNT or MASS_KEY_COUNT changing stops the
// build here, instead of shifting or cutting the key tables.
static_assert(image_key_count(MAIN_FIELDS) == MAIN_KEY_COUNT, "main image keys");
static_assert(image_key_count(EXTRA_FIELDS) == MASS_KEY_COUNT, "extra image keys");
constexpr KeyTable<MAIN_KEY_COUNT> MAIN_KEY_TABLE = image_keys<MAIN_KEY_COUNT>(MAIN_FIELDS);
constexpr KeyTable<MASS_KEY_COUNT> MASS_KEY_TABLE = image_keys<MASS_KEY_COUNT>(EXTRA_FIELDS);

}  // namespace

const SettingsKey (&MAIN_KEYS)[MAIN_KEY_COUNT] = MAIN_KEY_TABLE.keys;
const SettingsKey (&MASS_KEYS)[MASS_KEY_COUNT] = MASS_KEY_TABLE.keys;

namespace {

uint32_t field_value(const void* rec, const FieldInfo& f) {
    return key_get(rec, f.key);
}

}  // namespace

// Counts every differing field but stores at most max of them. With three differences and max 2,
// out holds the first two in table order and 3 is returned, so a caller can tell that some were
// left out.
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

// Gives the translated label when there is one, else the raw record name such as "nozzle_wait".
const char* field_label(const FieldInfo& f) { return f.label ? tr(f.label) : f.key.name; }

// Reads width bytes little-endian from the field's offset: bytes 0x34, 0x12 of a 2-byte field give
// 0x1234.
uint32_t key_get(const void* rec, const SettingsKey& key) {
    const uint8_t* p = static_cast<const uint8_t*>(rec) + key.offset;
    uint32_t v = 0;
    for (int i = key.width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Writes the low width bytes of v, least significant first, and drops the higher bytes: 0x12345 in
// a 2-byte field stores 0x45, 0x23 and reads back as 0x2345.
void key_set(void* rec, const SettingsKey& key, uint32_t v) {
    uint8_t* p = static_cast<uint8_t*>(rec) + key.offset;
    for (int i = 0; i < key.width; ++i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

// Equality is tested first, so a = b = 0 reports SIDE_ADDRS_SAME, not SIDE_ADDR_A_OUT. A's range
// is tested before B's.
SideAddressVerdict check_side_addresses(int64_t a, int64_t b) {
    if (a == b) return SIDE_ADDRS_SAME;
    if (a < SIDE_ADDR_MIN || a > SIDE_ADDR_MAX) return SIDE_ADDR_A_OUT;
    if (b < SIDE_ADDR_MIN || b > SIDE_ADDR_MAX) return SIDE_ADDR_B_OUT;
    return SIDE_ADDRS_OK;
}

// --- conversions ------------------------------------------------------------
namespace {

// The same white-space set that parse_leading_int skips.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Keeps the low bits of the value: a typed -1 cut to 8 bits becomes 255, and 300 becomes 44.
uint32_t low_bits(uint64_t v, int bits) {
    return bits >= 32 ? uint32_t(v) : uint32_t(v & ((uint64_t(1) << bits) - 1));
}

// Truncates toward zero into 64 bits. Values outside the 64-bit range (and
// NaN) would make the cast undefined; a form never means them, so they
// become 0 instead of garbage.
int64_t trunc_to_i64(double d) {
    // The negated comparison also catches NaN, for which both comparisons are false.
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return int64_t(d);
}

// The format attribute lets GCC and Clang check each put call's arguments against its format.
void put(char* out, size_t n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void put(char* out, size_t n, const char* fmt, ...) {
    if (!out || n == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out, n, fmt, ap);
    va_end(ap);
}

}  // namespace

// Reads as strtod does and ignores anything after the number: "12.5 l" gives 12.5, and "abc" gives
// 0.0.
double parse_decimal(const char* text) {
    if (!text) return 0.0;
    char* end = nullptr;
    double d = strtod(text, &end);
    if (end == text) return 0.0;
    return d;
}

// Divides before cutting and truncates toward zero. "1234" with factor 10 and 8 bits gives 123;
// "300" with factor 1 and 8 bits gives 44.
uint32_t field_from_text(const char* text, int factor, int bits) {
    int64_t v = parse_leading_int(text);
    if (factor > 1) v /= factor;
    return low_bits(uint64_t(v), bits);
}

// Tenths are truncated, not rounded: "12.34" gives 123, and "-0.05" gives 0.
uint32_t tenths_from_text(const char* text, int bits) {
    return low_bits(uint64_t(trunc_to_i64(parse_decimal(text) * 10.0)), bits);
}

// Reverses tenths_from_text: 123 shows as "12.3".
void tenths_to_text(unsigned field, char* out, size_t n) {
    put(out, n, "%d.%d", int(field / 10), int(field % 10));
}

// Adding half of the last place rounds to four decimals: "0.84996" gives 8500.
uint16_t density_from_text(const char* text) {
    return uint16_t(trunc_to_i64((parse_decimal(text) + 0.00005) * 10000.0));
}

void density_to_text(uint16_t field, char* out, size_t n) {
    put(out, n, "%.4f", double(field) / 10000.0);
}

// Goes through uint16_t so a negative reading keeps its two's-complement bits: "-5.5" gives -55.
int16_t heater_from_text(const char* text) {
    return int16_t(uint16_t(trunc_to_i64(parse_decimal(text) * 10.0)));
}

void heater_to_text(int16_t field, char* out, size_t n) {
    put(out, n, "%.1f", double(field) / 10.0);
}

// Stops at the first non-hex character: "0x1A2Bz" gives 0x1A2B, and a text of two characters or
// fewer gives 0.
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

// Upper-case digits after "0x", a form that hex_from_text reads back unchanged.
void hex_to_text(uint16_t field, char* out, size_t n) { put(out, n, "0x%X", unsigned(field)); }

void quad_to_text(const uint8_t q[4], char* out, size_t n) {
    put(out, n, "%u.%u.%u.%u", unsigned(q[0]), unsigned(q[1]), unsigned(q[2]), unsigned(q[3]));
}

// Returns the number of parts read, 0..4, and stops at the first missing dot or digit. "10.0.5"
// gives 3 and leaves q[3] untouched; each part keeps its low 8 bits.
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

// Reads up to four newline-ended numbers. On a line with other text, the digits before that text
// count and the rest is skipped, so "15 - not assigned" yields 15. The text is first copied into a
// 1000-byte buffer, so only its start is read.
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
    // A last number without a newline still counts, unless four lines were already read or it is
    // 0.
    if (v != 0 && k <= 3) c[k] = v;
    // Puts the first number in the low nibble, mirroring sat_channel_to_text: 1, 2, 15, 15 pack to
    // 0xFF21.
    uint16_t packed = uint16_t((c[3] << 12) | (c[2] << 8) | (c[1] << 4) | c[0]);
    // Four zero channels mean no satellite line at all.
    if (packed == 0) {
        *field = SAT_NONE;
        return 1;
    }
    // Two equal channels other than 15 refuse the text with 0 and leave *field unchanged; several
    // unassigned lines are allowed.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (c[i] == c[j] && c[i] != 15) return 0;
    *field = packed;
    return 1;
}

// coef_frac counts 1/2^32 parts, so coef_int 1 with coef_frac 2^31 gives 1.5.
double meter_coefficient(const MeterRecord& m) {
    return (double(m.coef_int) * 4294967296.0 + double(m.coef_frac)) / 4294967296.0;
}

// Shows the two raw readings in hex, with at least three digits each: 10 and 1023 give "0x00A,
// 0x3FF".
void pressure_to_text(const uint16_t readings[2], char* out, size_t n) {
    put(out, n, "0x%03X, 0x%03X", unsigned(readings[0]), unsigned(readings[1]));
}
