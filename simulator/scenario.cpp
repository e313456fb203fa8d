// Scenario loading and the built-in pump. A scenario is JSON read with cJSON;
// every controller starts as the built-in pump and the scenario overrides
// what it names. Texts in the file are UTF-8 and are converted to code page
// 866 with iconv, because that is what the controller sends.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>
#include <iconv.h>

#include "core/file_io.h"
#include "simulator/sim_internal.h"

namespace zsim {

namespace {

// Stores v little-endian, low byte at `at` and high byte at at + 1, so 96 becomes 0x60 0x00. The
// caller keeps at + 1 inside m.
void put16(std::vector<uint8_t>& m, uint32_t at, uint16_t v) {
    m[at] = uint8_t(v);
    m[at + 1] = uint8_t(v >> 8);
}

// Little-endian over four bytes, like put16: 1111 (0x457) becomes 0x57 0x04 0x00 0x00.
void put32(std::vector<uint8_t>& m, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = uint8_t(v >> (8 * i));
}

// Returns the converted text when utf8_to_cp866 succeeds. Otherwise it returns the fallback, which
// happens when iconv cannot open the conversion or a character has no code page 866 form.
std::string to_cp866_or(const char* utf8, const char* fallback) {
    std::string out;
    return utf8_to_cp866(utf8, &out) ? out : std::string(fallback);
}

// Reads an integer given as a JSON number or as a string ("0x24", "36").
bool get_int(const cJSON* obj, const char* name, long* out, std::string* error) {
    // A missing or null key returns false and leaves *error untouched, so optional keys simply
    // keep their defaults.
    const cJSON* it = cJSON_GetObjectItemCaseSensitive(obj, name);
    if (it == nullptr || cJSON_IsNull(it)) return false;
    if (cJSON_IsNumber(it)) {
        *out = long(it->valuedouble);
        return true;
    }
    if (cJSON_IsString(it) && it->valuestring) {
        char* end = nullptr;
        errno = 0;
        // Base 0 lets strtol take "0x24" as hexadecimal, "36" as decimal and a leading 0 as octal
        // ("010" is 8).
        long v = std::strtol(it->valuestring, &end, 0);
        // At least one character must be consumed, the whole string must be used up, and the value
        // must not overflow long. "12abc", "" and huge values fall through to the error.
        if (end != it->valuestring && *end == 0 && errno == 0) {
            *out = v;
            return true;
        }
    }
    if (cJSON_IsBool(it)) {
        *out = cJSON_IsTrue(it) ? 1 : 0;
        return true;
    }
    // Only the first error is kept. Callers go on reading their other keys and test error->empty()
    // at the end, so the reported message is the first failure.
    if (error->empty()) *error = std::string("\"") + name + "\" is not a number";
    return false;
}

bool get_ranged(const cJSON* obj, const char* name, long lo, long hi, long* out, std::string* error) {
    long v = 0;
    if (!get_int(obj, name, &v, error)) return false;
    // The range is inclusive: for 0..255, 255 passes and 256 fails, and *out keeps its old value.
    if (v < lo || v > hi) {
        if (error->empty())
            *error = std::string("\"") + name + "\" must be " + std::to_string(lo) + ".." + std::to_string(hi);
        return false;
    }
    *out = v;
    return true;
}

bool get_bool(const cJSON* obj, const char* name, bool* out) {
    const cJSON* it = cJSON_GetObjectItemCaseSensitive(obj, name);
    if (it == nullptr) return false;
    // Any other type, including a string such as "true", is ignored without an error and leaves
    // *out as it was.
    if (cJSON_IsBool(it)) *out = cJSON_IsTrue(it);
    else if (cJSON_IsNumber(it)) *out = it->valuedouble != 0;
    else return false;
    return true;
}

const char* get_string(const cJSON* obj, const char* name) {
    const cJSON* it = cJSON_GetObjectItemCaseSensitive(obj, name);
    // cJSON_IsString is false for a null item, so a missing key gives nullptr.
    return cJSON_IsString(it) ? it->valuestring : nullptr;
}

// A text given as UTF-8 ("name") or as raw bytes ("name_hex").
bool get_text(const cJSON* obj, const char* name, std::string* out, std::string* error) {
    std::string hex_name = std::string(name) + "_hex";
    // The raw-bytes key wins when both are present, and its bytes are stored without conversion.
    if (const char* hex = get_string(obj, hex_name.c_str())) {
        std::vector<uint8_t> bytes;
        if (!parse_hex(hex, &bytes)) {
            *error = "\"" + hex_name + "\" is not hexadecimal";
            return false;
        }
        out->assign(bytes.begin(), bytes.end());
        return true;
    }
    if (const char* text = get_string(obj, name)) {
        if (!utf8_to_cp866(text, out)) {
            *error = std::string("\"") + name + "\" cannot be written in code page 866";
            return false;
        }
        return true;
    }
    // Returns false with *error untouched when neither key is present; callers tell this apart
    // from a failed parse by testing error->empty().
    return false;
}

bool parse_fault(const cJSON* f, Fault* out, std::string* error) {
    long v = 0;
    // These three flags are optional, and a value of the wrong type is silently ignored.
    get_bool(f, "no_reply", &out->no_reply);
    get_bool(f, "bad_check", &out->bad_check);
    get_bool(f, "echo", &out->echo);
    // Each ranged value is optional. A present but non-numeric or out-of-range value records the
    // first error and the remaining keys are still read; the final check turns that error into
    // failure.
    if (get_ranged(f, "split_bytes", 0, 300, &v, error)) out->split_bytes = int(v);
    if (get_ranged(f, "split_delay_ms", 0, 60000, &v, error)) out->split_delay_ms = int(v);
    if (get_ranged(f, "late_ms", 0, 60000, &v, error)) out->late_ms = int(v);
    if (get_ranged(f, "count", -1, 1000000, &v, error)) out->count = int(v);
    if (get_ranged(f, "hang_up_after", -1, 300, &v, error)) out->hang_up_after = int(v);
    if (get_ranged(f, "answer_as", -1, 255, &v, error)) out->answer_as = int(v);
    // Both stray lists share one check. A text that is not hexadecimal, or that gives more than
    // 256 bytes, fails at once.
    const struct { const char* key; std::vector<uint8_t>* bytes; } strays[] = {
        {"stray", &out->stray}, {"stray_before", &out->stray_before}};
    for (const auto& sb : strays) {
        const char* text = get_string(f, sb.key);
        if (text && (!parse_hex(text, sb.bytes) || sb.bytes->size() > 256)) {
            *error = std::string("\"") + sb.key + "\" must be at most 256 hexadecimal bytes";
            return false;
        }
    }
    if (const char* kind = get_string(f, "kind")) {
        int k = kind_from_name(kind);
        // kind_from_name reports an unknown name as -2, and any other value it returns is stored
        // as the fault's kind.
        if (k == -2) {
            *error = std::string("unknown request kind \"") + kind + "\"";
            return false;
        }
        out->kind = k;
    }
    // Fails if any get_ranged above recorded an error, even though that key was only skipped.
    return error->empty();
}

// The boot loader of a controller: {"page_kib":1,"flash_kib":64,"cpu_part":"0x13",
// "cpu_flags":"0x80","refuse_enter":0,"refuse_leave":0,"flash_delay_ms":0,
// "missing_ack_block":-1,"ack_byte":0}.
bool parse_boot(const cJSON* b, BootLoaderConfig* out, std::string* error) {
    if (!cJSON_IsObject(b)) {
        *error = "\"boot\" must be an object";
        return false;
    }
    long v = 0;
    if (get_ranged(b, "cpu_part", 0, 255, &v, error)) out->cpu_part = uint8_t(v);
    if (get_ranged(b, "page_kib", 0, 255, &v, error)) out->page_kib = uint8_t(v);
    if (get_ranged(b, "cpu_flags", 0, 255, &v, error)) out->cpu_flags = uint8_t(v);
    // The size is kept in 16 KiB units, so 64 becomes 4 and 72 is refused. The bound 255 × 16 =
    // 4080 keeps the quotient within a byte.
    if (get_ranged(b, "flash_kib", 0, 255 * 16, &v, error)) {
        if (v % 16 != 0) {
            *error = "\"flash_kib\" must be a multiple of 16";
            return false;
        }
        out->flash_16k = uint8_t(v / 16);
    }
    if (get_ranged(b, "refuse_enter", 0, 1000000, &v, error)) out->refuse_enter = int(v);
    if (get_ranged(b, "refuse_leave", 0, 1000000, &v, error)) out->refuse_leave = int(v);
    if (get_ranged(b, "flash_delay_ms", 0, 60000, &v, error)) out->flash_delay_ms = int(v);
    if (get_ranged(b, "missing_ack_block", -1, 1000000, &v, error)) out->missing_ack_block = int(v);
    if (get_ranged(b, "ack_byte", 0, 255, &v, error)) out->ack_byte = uint8_t(v);
    return error->empty();
}

// An array of memory patches: {"area":0|2,"address":N,"hex":"..."} each.
bool parse_patches(const cJSON* c, const char* key, std::vector<MemPatch>* out, std::string* error) {
    const cJSON* mem = cJSON_GetObjectItemCaseSensitive(c, key);
    // A missing key is allowed: cJSON_ArrayForEach runs no iterations over a null array, so no
    // patches are added.
    if (mem && !cJSON_IsArray(mem)) {
        *error = std::string("\"") + key + "\" must be an array";
        return false;
    }
    const cJSON* m = nullptr;
    cJSON_ArrayForEach(m, mem) {
        MemPatch p;
        long area = 0, address = 0;
        // The range check lets 1 through, so area 1 is refused separately. A missing area is
        // refused as well.
        if (!get_ranged(m, "area", 0, 2, &area, error) || (area != 0 && area != 2)) {
            if (error->empty()) *error = "memory areas are 0 and 2";
            return false;
        }
        // The fallback text is used only when get_ranged named no fault, which is the case for a
        // missing address.
        if (!get_ranged(m, "address", 0, MEMORY_SIZE - 1, &address, error)) {
            if (error->empty()) *error = "a memory patch needs an \"address\"";
            return false;
        }
        const char* hex = get_string(m, "hex");
        // The bytes must fit after the address: at MEMORY_SIZE - 2, two bytes fit and three are
        // refused. An empty "hex" passes and adds a patch with no bytes.
        if (hex == nullptr || !parse_hex(hex, &p.bytes) || address + long(p.bytes.size()) > MEMORY_SIZE) {
            *error = "a memory patch needs \"hex\" bytes that fit the area";
            return false;
        }
        p.area = int(area);
        p.address = uint32_t(address);
        // Patches stay in file order, and make_controller applies them in that order, so a later
        // patch overwrites an earlier one on shared bytes.
        out->push_back(std::move(p));
    }
    return true;
}

bool parse_controller(const cJSON* c, ControllerConfig* out, std::string* error) {
    if (!cJSON_IsObject(c)) {
        *error = "a controller must be an object";
        return false;
    }
    long v = 0;
    // Both side addresses must be 1..239. A bad value records an error, and the config field keeps
    // its default.
    if (get_ranged(c, "side_a", 1, 239, &v, error)) out->side_a = uint8_t(v);
    if (get_ranged(c, "side_b", 1, 239, &v, error)) out->side_b = uint8_t(v);
    if (get_ranged(c, "type", 0, 255, &v, error)) out->type = uint8_t(v);
    if (get_ranged(c, "extra", 0, 255, &v, error)) out->extra = uint8_t(v);
    if (get_ranged(c, "text_terminator", -1, 255, &v, error)) out->text_terminator = int(v);
    if (get_ranged(c, "admin_password", -1, 65535, &v, error)) out->admin_password = int(v);
    if (get_ranged(c, "calibration_password", -1, 65535, &v, error)) out->calibration_password = int(v);
    if (get_ranged(c, "password_lock", 0, 255, &v, error)) out->password_lock = uint8_t(v);
    get_bool(c, "boot_loader", &out->boot_loader);
    get_bool(c, "config_key_on", &out->config_key_on);
    // Numeric and flag errors stop parsing here, before any text is converted.
    if (!error->empty()) return false;
    // false with an empty error only means the key is absent. The text then stays empty, and
    // make_controller substitutes the default.
    if (!get_text(c, "text_id", &out->text_id, error) && !error->empty()) return false;
    if (!get_text(c, "boot_text", &out->boot_text, error) && !error->empty()) return false;
    // The limit applies to the stored bytes after conversion or hex parsing, not to the UTF-8
    // length.
    if (out->text_id.size() > 1000 || out->boot_text.size() > 1000) {
        *error = "text identifiers are limited to 1000 bytes";
        return false;
    }
    if (get_ranged(c, "pump_step", 1, 1000000, &v, error)) out->pump_step = int(v);
    if (get_ranged(c, "status_nozzle", 0, 15, &v, error)) out->status_nozzle = int(v);
    if (!error->empty()) return false;
    const cJSON* nozzles = cJSON_GetObjectItemCaseSensitive(c, "nozzles");
    if (nozzles && !cJSON_IsArray(nozzles)) {
        *error = "\"nozzles\" must be an array";
        return false;
    }
    const cJSON* n = nullptr;
    cJSON_ArrayForEach(n, nozzles) {
        NozzlePreset p;
        long side = 0, nozzle = 0;
        // Both side and nozzle are required. The nozzle is kept 1-based, and make_controller
        // subtracts one when it indexes.
        if (!get_ranged(n, "side", 0, 1, &side, error) || !get_ranged(n, "nozzle", 1, PUMP_NOZZLES, &nozzle, error)) {
            if (error->empty()) *error = "a nozzle needs a \"side\" (0, 1) and a \"nozzle\" (1..6)";
            return false;
        }
        p.side = int(side);
        p.nozzle = int(nozzle);
        // State, flags, counter and price are optional and keep NozzlePreset's defaults when
        // missing. Entries repeating a side and nozzle are all kept, and the last one applied
        // wins.
        if (get_ranged(n, "state", 0, 255, &v, error)) p.state.state = uint8_t(v);
        if (get_ranged(n, "flags", 0, 255, &v, error)) p.state.flags = uint8_t(v);
        if (get_ranged(n, "counter", 0, 999999, &v, error)) p.state.counter = uint32_t(v);
        if (get_ranged(n, "price", 0, 999999, &v, error)) p.state.price = uint32_t(v);
        if (!error->empty()) return false;
        out->nozzles.push_back(p);
    }
    // "boot" is optional, but when present it must be an object.
    if (const cJSON* boot = cJSON_GetObjectItemCaseSensitive(c, "boot")) {
        if (!parse_boot(boot, &out->boot, error)) return false;
    }
    // make_controller writes the "memory" patches into the controller's areas, but only copies the
    // "kept" patches to Controller::kept.
    return parse_patches(c, "memory", &out->memory, error) && parse_patches(c, "kept", &out->kept, error);
}

}  // namespace

bool utf8_to_cp866(const std::string& in, std::string* out) {
    // Each call opens and closes its own conversion descriptor, so calls share no state.
    iconv_t cd = iconv_open("CP866", "UTF-8");
    if (cd == iconv_t(-1)) return false;
    // The extra byte keeps result non-empty, so &result[0] stays valid for an empty input.
    std::string result(in.size() + 1, '\0');  // never longer than the UTF-8 text
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = &result[0];
    size_t dst_left = result.size();
    // On return, dst_left counts the unused bytes of result. Invalid UTF-8, a truncated final
    // sequence or a character without a code page 866 form gives size_t(-1), and *out is then left
    // unchanged.
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == size_t(-1)) return false;
    // Trims the unused tail. A two-letter Cyrillic word is 4 UTF-8 bytes, giving a 5-byte buffer
    // and 2 output bytes; dst_left is 3, so result shrinks to 2.
    result.resize(result.size() - dst_left);
    *out = result;
    return true;
}

std::string hex_bytes(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // Only the first byte has no leading space, so {0x0A, 0xFF} gives "0A FF" and no bytes
        // give "". b fits " XX" plus its terminator.
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// Digits are read in pairs. Separators (space, comma, colon, tab, newline) may only fall between
// bytes: "0a:1B" gives 0x0A 0x1B, while "0 A" fails. An empty text gives no bytes and returns
// true.
bool parse_hex(const char* text, std::vector<uint8_t>* out) {
    out->clear();
    int hi = -1;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c == ' ' || c == ',' || c == ':' || c == '\t' || c == '\n') {
            if (hi >= 0) return false;  // a lone digit
            continue;
        }
        int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        if (hi < 0) {
            hi = d;
        } else {
            // The first digit is the high nibble, so '1' then 'b' yields 0x1B.
            out->push_back(uint8_t(hi << 4 | d));
            hi = -1;
        }
    }
    // An odd number of digits leaves hi set and fails, as in "0A 1".
    return hi < 0;
}

// The text is converted to code page 866 for sending, and the ASCII fallback is used if the
// conversion fails.
std::string default_text_id() {
    return to_cp866_or("ТРК ZOVE-K77 v5.14 массомер, 2 стороны, 4 рукава, сборка 12.03.2024",
                       "ZOVE-K77 v5.14 mass meter, 2 sides, 4 nozzles, build 12.03.2024");
}

std::string default_boot_text() {
    return to_cp866_or("ZOVE-K77 boot loader v2.1 (загрузчик)", "ZOVE-K77 boot loader v2.1");
}

// make_controller runs this before applying the scenario, so side addresses and memory patches
// from the file overwrite these bytes.
void fill_default_memory(Controller& c) {
    std::vector<uint8_t>& a0 = c.area0;
    // Main settings: 9600 baud on both channels, two sides of two nozzles,
    // satellite lines unassigned, every value on the form's own scale.
    const uint32_t m = MAIN_BLOCK;
    put16(a0, m + 0, 96);          // baud_main
    a0[m + 2] = 0x22;              // marker
    a0[m + 3] = 1;                 // side_a_addr
    a0[m + 4] = 2;                 // side_b_addr
    put16(a0, m + 5, 0xFFFF);      // sat_channel
    put16(a0, m + 7, 96);          // baud_periph
    a0[m + 9] = 2;                 // side_count
    a0[m + 10] = 2;                // noz_count
    const uint8_t zivu[4] = {11, 12, 13, 14};  // A1, B1, A2, B2
    for (int i = 0; i < 4; ++i) a0[m + 11 + i] = zivu[i];
    a0[m + 25] = 20;               // slow_start: 2000
    a0[m + 26] = 15;               // slow_load: 1500
    a0[m + 27] = 5;                // nozzle_fat: 50
    a0[m + 28] = 30;               // met_timeout
    put16(a0, m + 30, 0x0004);     // trk_modes: nozzle down suspends filling
    put16(a0, m + 32, 0x0001);     // trk_modes2: mains 220V for valves
    a0[m + 34] = 3;                // tbl_type[0]: "217"
    a0[m + 35] = 3;                // tbl_type[1]
    a0[m + 36] = 10;               // min_speed
    a0[m + 37] = 30;               // min_sp_time
    a0[m + 38] = 20;               // hydro_hit: 200
    a0[m + 39] = 30;               // pc_timeout
    a0[m + 40] = 50;               // shim_duration
    a0[m + 41] = 2;                // min_vol: 200
    a0[m + 42] = 5;                // st_wait_force
    a0[m + 43] = 2;                // valve_delay
    a0[m + 44] = 60;               // pb_timeout
    put32(a0, m + 46, 1111);       // bmu_p_user[0..3]
    put32(a0, m + 50, 2222);
    put32(a0, m + 54, 3333);
    put32(a0, m + 58, 4444);
    put32(a0, m + 62, 9999);       // bmu_p_adm
    put16(a0, m + 66, 0x0040);     // price XX.YY, no shift, volume dot XXXX.YYY

    // Extra (mass-meter) settings.
    const uint32_t e = EXTRA_BLOCK;
    put32(a0, e + 0, 1000);        // dens_mult
    put16(a0, e + 4, 1000);        // mass_mult
    put16(a0, e + 6, 1000);        // temp_mult
    put16(a0, e + 8, 0x0001);      // mass_flags: pressure meter, Micromotion
    put16(a0, e + 10, 150);        // fail_pressure 15.0
    a0[e + 12] = 5;                // fail_flow
    a0[e + 13] = 0;                // smart_fill_pressure
    a0[e + 14] = 0;                // smart_fill_tmt
    a0[e + 15] = 250;              // pressure_max
    put16(a0, e + 16, 7500);       // density_manual 0.7500
    put16(a0, e + 18, 200);        // finish_pressure 20.0
    put16(a0, e + 20, 5);          // fall_pressure 0.5
    put16(a0, e + 22, 0x0320);     // pressure_offset
    put16(a0, e + 24, 0x0FA0);     // pressure_top
    put16(a0, e + 26, 600);        // line_max_flow[0..2]
    put16(a0, e + 28, 600);
    put16(a0, e + 30, 600);
    put16(a0, e + 32, 1000);       // vol_mult
    for (int i = 0; i < 3; ++i) a0[e + 34 + i] = 5;   // line_min_flow
    for (int i = 0; i < 3; ++i) a0[e + 37 + i] = 30;  // line_min_tmt 3.0
    const uint8_t ip[12] = {192, 168, 1, 100, 255, 255, 255, 0, 192, 168, 1, 1};
    for (int i = 0; i < 12; ++i) a0[e + 40 + i] = ip[i];
    put16(a0, e + 52, 502);        // w_port
    put16(a0, e + 56, 50);         // heater_on 5.0
    put16(a0, e + 58, 150);        // heater_off 15.0

    // Meter records of the four meters (index = 2 x nozzle + side).
    for (int i = 0; i < 4; ++i) {
        // Meter records lie 0x100 bytes apart. coef_frac grows by 0x1000 per meter so each meter
        // differs, and cal_count runs 3, 4, 5, 6.
        const uint32_t r = METER_BLOCK + 0x100u * i;
        put32(a0, r + 0, 0x00831200u + 0x1000u * i);  // coef_frac, about 0.002
        put16(a0, r + 8, 200);     // meter_type: 100 pulses per litre
        a0[r + 10] = 0;            // phase 1
        a0[r + 11] = 1;            // coef_int
        put16(a0, r + 12, uint16_t(3 + i));  // cal_count
    }
    // Side records.
    for (int s = 0; s < 2; ++s) {
        // Side records also lie 0x100 bytes apart. delivery_count is 12345 for side A and 13345
        // for side B, and wrong_clear_count equals the side index.
        const uint32_t r = SIDE_BLOCK + 0x100u * s;
        a0[r + 0] = 1;             // active_nozzle
        put16(a0, r + 1, 7);       // cal_count
        a0[r + 3] = 15;            // cal_date 15.06.25
        a0[r + 4] = 6;
        a0[r + 5] = 25;
        put32(a0, r + 6, 12345u + 1000u * s);  // delivery_count
        put16(a0, r + 12, uint16_t(s));        // wrong_clear_count
    }
    // The totals records stay zero: a fresh controller has delivered nothing.

    std::vector<uint8_t>& a2 = c.area2;
    put16(a2, REG_SERVICE_COUNTS, 2);      // factory clear count
    put16(a2, REG_SERVICE_COUNTS + 2, 5);  // reprogram count
    a2[REG_MODE] = 0x00;
    put16(a2, REG_PRESSURE, 0x0A50);       // raw readings; the tool shows 0x0A5, 0x0A6
    put16(a2, REG_PRESSURE + 2, 0x0A60);
    // Diagnostics: a few bytes the dump shows, counters of a pump in use.
    a2[0x22] = 0x11;
    a2[0x23] = 0x22;
    a2[0x26] = 0x66;
    a2[0x27] = 0x77;
    // Row r holds 10 × (r + 1) × i for counter i, so counter 3 holds 30, 60 and 90.
    for (int i = 0; i < DIAG_COUNTERS; ++i) {
        c.diag_counters[0][i] = uint32_t(10 * i);
        c.diag_counters[1][i] = uint32_t(20 * i);
        c.diag_counters[2][i] = uint32_t(30 * i);
    }
    // The meters on the peripheral line: twelve text entries, and a meter in
    // calibration mode whose address record the tool writes back.
    for (int i = 0; i < SIP_DIAG_SIZE / SIP_ENTRY_SIZE; ++i) {
        // snprintf needs room for its terminating zero, hence SIP_ENTRY_SIZE + 1. Only
        // SIP_ENTRY_SIZE bytes are copied, so the entries sit end to end with no separators.
        char entry[SIP_ENTRY_SIZE + 1];
        std::snprintf(entry, sizeof entry, "meter %02d ok ", i + 1);
        std::copy(entry, entry + SIP_ENTRY_SIZE, c.sip_diag + SIP_ENTRY_SIZE * i);
    }
    const uint8_t record[SIP_ADDRESS_SIZE] = {0x01, 0x10, 0x20, 0x30, 0x40, 0x50,
                                              0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0};
    std::copy(record, record + SIP_ADDRESS_SIZE, c.sip_address);
}

Controller make_controller(const ControllerConfig& cfg) {
    Controller c;
    fill_default_memory(c);
    c.type = cfg.type;
    c.extra = cfg.extra;
    // An empty configured text, whether absent or given as empty, falls back to the default; the
    // same holds for boot_text.
    c.text_id = cfg.text_id.empty() ? default_text_id() : cfg.text_id;
    c.text_terminator = cfg.text_terminator;
    c.boot_loader = cfg.boot_loader;
    c.boot_text = cfg.boot_text.empty() ? default_boot_text() : cfg.boot_text;
    c.boot = cfg.boot;
    c.admin_password = cfg.admin_password;
    c.calibration_password = cfg.calibration_password;
    c.config_key_on = cfg.config_key_on;
    // These overwrite the side addresses written by fill_default_memory, and the memory patches
    // below can overwrite them again.
    c.area0[MAIN_BLOCK + 3] = cfg.side_a;
    c.area0[MAIN_BLOCK + 4] = cfg.side_b;
    for (const MemPatch& p : cfg.memory) {
        std::vector<uint8_t>& area = p.area == 2 ? c.area2 : c.area0;
        // Bytes that would fall past the end of the area are dropped rather than written.
        for (size_t i = 0; i < p.bytes.size() && p.address + i < area.size(); ++i)
            area[p.address + i] = p.bytes[i];
    }
    c.kept = cfg.kept;
    c.set_password_lock(cfg.password_lock);
    c.sync_password_flags();
    // Prices of the built-in pump: side A 45.00 + nozzle, side B 50.00 + nozzle.
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < PUMP_NOZZLES; ++k) c.nozzles[s][k].price = uint32_t(4500 + 500 * s + 100 * (k + 1));
    c.pump_step = cfg.pump_step;
    c.status_nozzle = cfg.status_nozzle;
    // A preset replaces the nozzle's whole state, including the price set by the loop above (side
    // B nozzle 2 gets 4500 + 500 + 200 = 5200 there). The side & 1 mask keeps the side index at 0
    // or 1.
    for (const NozzlePreset& n : cfg.nozzles) c.nozzles[n.side & 1][n.nozzle - 1] = n.state;
    return c;
}

// Builds into a local Scenario and moves it into *out only on success, so *out is unchanged after
// any failure. error may be null.
bool parse_scenario(const std::string& json, Scenario* out, std::string* error) {
    std::string err;
    Scenario s;
    cJSON* root = cJSON_Parse(json.c_str());
    if (root == nullptr) {
        if (error) *error = "the scenario is not valid JSON";
        return false;
    }
    bool ok = cJSON_IsObject(root);
    // Every later step is guarded by ok, so the first failure skips the rest but still reaches
    // cJSON_Delete.
    if (!ok) err = "the scenario must be a JSON object";
    const cJSON* ctrls = ok ? cJSON_GetObjectItemCaseSensitive(root, "controllers") : nullptr;
    if (ok && ctrls && !cJSON_IsArray(ctrls)) {
        err = "\"controllers\" must be an array";
        ok = false;
    }
    const cJSON* c = nullptr;
    if (ok) {
        // A missing "controllers" key leaves the list empty, because cJSON_ArrayForEach over null
        // runs no iterations.
        cJSON_ArrayForEach(c, ctrls) {
            ControllerConfig cc;
            if (!parse_controller(c, &cc, &err)) {
                ok = false;
                break;
            }
            s.controllers.push_back(std::move(cc));
        }
    }
    // The count limit is applied only after every controller has parsed.
    if (ok && s.controllers.size() > 64) {
        err = "at most 64 controllers";
        ok = false;
    }
    const cJSON* f = ok ? cJSON_GetObjectItemCaseSensitive(root, "fault") : nullptr;
    if (ok && f && !parse_fault(f, &s.fault, &err)) ok = false;
    long v = 0;
    if (ok && get_ranged(root, "baud_emulation", 0, 4000000, &v, &err)) s.baud_emulation = int(v);
    // Catches a present but invalid baud_emulation, for which get_ranged returns false and only
    // sets err.
    if (!err.empty()) ok = false;
    // Freed only after every value has been copied out of the tree into s.
    cJSON_Delete(root);
    if (!ok) {
        if (error) *error = err;
        return false;
    }
    *out = std::move(s);
    return true;
}

bool load_scenario_file(const char* path, Scenario* out, std::string* error) {
    // A regular file only, opened without blocking: a FIFO would hold the
    // simulator up before it ever listens.
    std::string text;
    int os_error = 0;
    // Passes a size cap of 1 << 24 bytes (16 MiB) along with the path.
    const int r = read_input_file(path, &text, size_t(1) << 24, &os_error);
    if (r != FILE_OK) {
        // The message names the path and the reason that file_result_text gives for the result
        // code and OS error.
        if (error) *error = std::string("cannot read ") + path + ": " + file_result_text(r, os_error);
        return false;
    }
    return parse_scenario(text, out, error);
}

}  // namespace zsim
