#include "core/settings_image.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include <cjson/cJSON.h>

#include "core/catalog.h"
#include "core/codepage.h"
#include "core/file_io.h"

namespace {

const char MAIN_OBJECT[] = "main_setts";
const char MASS_OBJECT[] = "mass_setts";

// Appends one key line per table entry; the comma of every line but the
// first starts that line.
int put_keys(const SettingsKey* keys, int count, const void* rec, char* out, size_t n,
             size_t* len) {
    for (int i = 0; i < count; ++i) {
        if (*len >= n) return -1;
        int w = snprintf(out + *len, n - *len, "%s\"%s\":\"%u\"\n", i ? "," : "", keys[i].name,
                         unsigned(key_get(rec, keys[i])));
        if (w < 0 || size_t(w) >= n - *len) return -1;
        *len += size_t(w);
    }
    return 0;
}

int put_text(const char* text, char* out, size_t n, size_t* len) {
    size_t t = strlen(text);
    if (*len + t >= n) return -1;
    memcpy(out + *len, text, t + 1);
    *len += t;
    return 0;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of an image member, read as "%u" would read it but refusing what
// does not fit: 1 with *out set; 0 when the text does not begin with a
// decimal number (the member is skipped); -1 when the number is negative or
// larger than max.
int member_value(const char* text, uint32_t max, uint32_t* out) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    if (*p < '0' || *p > '9') return 0;
    while (*p == '0') ++p;
    int significant = 0;
    while (p[significant] >= '0' && p[significant] <= '9') ++significant;
    if (significant == 0) {  // all zeros: "-0" is 0 as well
        *out = 0;
        return 1;
    }
    // More than 10 digits never fits 32 bits; with at most 10 the one
    // leading-integer parser cannot overflow.
    if (neg || significant > 10) return -1;
    int64_t v = parse_leading_int(text);
    if (v < 0 || uint64_t(v) > max) return -1;
    *out = uint32_t(v);
    return 1;
}

// Applies the members of obj that name a key of the table to rec. Returns 0,
// or -1 when a value does not fit (rec may then be partly changed: the
// caller works on a copy).
int take_keys(const cJSON* obj, const SettingsKey* keys, int count, void* rec) {
    for (int i = 0; i < count; ++i) {
        const cJSON* m = cJSON_GetObjectItem(obj, keys[i].name);
        if (!m || !cJSON_IsString(m) || !m->valuestring) continue;
        uint32_t max = keys[i].width >= 4 ? UINT32_MAX : (uint32_t(1) << (8 * keys[i].width)) - 1;
        uint32_t v = 0;
        int r = member_value(m->valuestring, max, &v);
        if (r < 0) return -1;
        if (r > 0) key_set(rec, keys[i], v);
    }
    return 0;
}

}  // namespace

int format_settings_image(const MainSettings& main, const ExtraSettings& extra, char* out,
                          size_t n) {
    if (!out || n == 0) return -1;
    size_t len = 0;
    out[0] = '\0';
    if (put_text("{\"main_setts\":{", out, n, &len) ||
        put_keys(MAIN_KEYS, MAIN_KEY_COUNT, &main, out, n, &len) ||
        put_text("},\"mass_setts\":{", out, n, &len) ||
        put_keys(MASS_KEYS, MASS_KEY_COUNT, &extra, out, n, &len) ||
        put_text("}}\n", out, n, &len))
        return -1;
    return int(len);
}

int write_settings_image(const char* path, const MainSettings& main, const ExtraSettings& extra,
                         std::string* reason) {
    if (!path || !*path) {
        if (reason) *reason = file_result_text(FILE_ERR_OPEN, ENOENT);
        return IMAGE_CREATE_FAILED;
    }
    char text[IMAGE_TEXT_MAX];
    int len = format_settings_image(main, extra, text, sizeof text);
    if (len < 0) return IMAGE_WRITE_FAILED;

    // Replaced in one step: a failure at any point leaves an old image as it was.
    int os_error = 0;
    const int r = replace_file(path, text, size_t(len), &os_error);
    if (r == FILE_OK) return IMAGE_WRITE_OK;
    if (reason) *reason = file_result_text(r, os_error);
    return r == FILE_ERR_CREATE || r == FILE_ERR_READ_ONLY ? IMAGE_CREATE_FAILED : IMAGE_WRITE_FAILED;
}

int load_settings_image_text(const char* path, std::string* text, std::string* reason) {
    if (!path) return IMAGE_OPEN_FAILED;
    static_assert(IMAGE_READ_MAX == 16383, "the reader's cut");
    // A longer file is cut there, as the reader always did; cJSON then
    // refuses what the cut leaves.
    int os_error = 0;
    const int r = read_input_file(path, text, IMAGE_READ_MAX, &os_error);
    if (r == FILE_OK || r == FILE_ERR_TOO_LARGE) return IMAGE_READ_OK;
    if (reason) *reason = file_result_text(r, os_error);
    return IMAGE_OPEN_FAILED;
}

int read_settings_image(const char* path, MainSettings& main, ExtraSettings& extra) {
    std::string text;
    const int r = load_settings_image_text(path, &text);
    if (r != IMAGE_READ_OK) return r;
    return parse_settings_image(text.c_str(), main, extra);
}

int parse_settings_image(const char* text, MainSettings& main, ExtraSettings& extra) {
    cJSON* root = cJSON_Parse(text ? text : "");
    if (!root) return IMAGE_NOT_JSON;
    const cJSON* mo = cJSON_GetObjectItem(root, MAIN_OBJECT);
    const cJSON* xo = cJSON_GetObjectItem(root, MASS_OBJECT);
    int result = IMAGE_READ_OK;
    if (!cJSON_IsObject(mo) || !cJSON_IsObject(xo)) {
        result = IMAGE_NO_OBJECTS;
    } else {
        // Work on copies so that a refused value changes nothing.
        MainSettings m = main;
        ExtraSettings x = extra;
        if (take_keys(mo, MAIN_KEYS, MAIN_KEY_COUNT, &m) != 0 ||
            take_keys(xo, MASS_KEYS, MASS_KEY_COUNT, &x) != 0) {
            result = IMAGE_BAD_VALUE;
        } else {
            main = m;
            extra = x;
        }
    }
    cJSON_Delete(root);
    return result;
}

namespace {

const SettingsKey* find_key(const SettingsKey* keys, int count, const char* name) {
    for (int i = 0; i < count; ++i)
        if (strcasecmp(keys[i].name, name) == 0) return &keys[i];
    return nullptr;
}

const char* const GIVEN_TWICE = N_("given twice (only the first would be read)");

// A value as a finding shows it: quoted, control bytes escaped, long ones cut.
std::string shown_value(const char* v) {
    std::string t = escape_controls(v);
    if (t.size() > 40) t = t.substr(0, 40) + "...";
    return "\"" + t + "\"";
}

bool all_digits(const char* v) {
    if (!*v) return false;
    for (const char* p = v; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

void check_members(const cJSON* obj, const char* group, const SettingsKey* keys, int count,
                   std::vector<ImageFinding>* out) {
    auto add = [&](bool error, const std::string& what, const char* name) {
        out->push_back({error, std::string(group) + "." + escape_controls(name) + ": " + what});
    };
    std::vector<const SettingsKey*> seen;
    const cJSON* m = nullptr;
    cJSON_ArrayForEach(m, obj) {
        const char* name = m->string ? m->string : "";
        const SettingsKey* key = find_key(keys, count, name);
        if (!key) {
            add(false, tr("no such key, ignored"), name);
            continue;
        }
        bool twice = false;
        for (const SettingsKey* k : seen) twice = twice || k == key;
        if (twice) {
            add(true, tr(GIVEN_TWICE), name);
            continue;
        }
        seen.push_back(key);
        if (!cJSON_IsString(m) || !m->valuestring) {
            add(true, tr("the value is not a string of decimal digits"), name);
            continue;
        }
        const char* v = m->valuestring;
        if (!all_digits(v)) {
            add(true, shown_value(v) + " " + tr("is not a decimal number"), name);
            continue;
        }
        const uint32_t max = key->width >= 4 ? UINT32_MAX : (uint32_t(1) << (8 * key->width)) - 1;
        uint32_t value = 0;
        if (member_value(v, max, &value) != 1)
            add(true, shown_value(v) + " " + tr("does not fit the field") + " (" + tr("at most") + " " + std::to_string(max) + ")",
                name);
    }
}

void add_changes(const char* group, const FieldInfo* table, int count, const void* from, const void* to,
                 std::vector<BlockChange>* out) {
    FieldDiff diffs[MAIN_FIELD_COUNT > EXTRA_FIELD_COUNT ? MAIN_FIELD_COUNT : EXTRA_FIELD_COUNT];
    const int n = diff_fields(table, count, from, to, diffs, int(sizeof diffs / sizeof diffs[0]));
    for (int i = 0; i < n; ++i) out->push_back(BlockChange{group, diffs[i].field, diffs[i].wrote, diffs[i].read});
}

}  // namespace

std::vector<ImageFinding> check_settings_image_text(const char* text) {
    std::vector<ImageFinding> out;
    cJSON* root = cJSON_Parse(text ? text : "");
    if (!root) return out;  // no JSON: the reader itself refuses it
    if (cJSON_IsObject(root)) {
        int mains = 0, masses = 0;
        const cJSON* c = nullptr;
        cJSON_ArrayForEach(c, root) {
            const char* name = c->string ? c->string : "";
            if (strcasecmp(name, MAIN_OBJECT) == 0) ++mains;
            else if (strcasecmp(name, MASS_OBJECT) == 0) ++masses;
            else out.push_back({false, "\"" + escape_controls(name) + "\": " + tr("no part of an image, ignored")});
        }
        if (mains > 1) out.push_back({true, std::string(MAIN_OBJECT) + ": " + tr(GIVEN_TWICE)});
        if (masses > 1) out.push_back({true, std::string(MASS_OBJECT) + ": " + tr(GIVEN_TWICE)});
        // The objects the reader takes: the first of each name.
        const cJSON* mo = cJSON_GetObjectItem(root, MAIN_OBJECT);
        const cJSON* xo = cJSON_GetObjectItem(root, MASS_OBJECT);
        if (cJSON_IsObject(mo)) check_members(mo, MAIN_OBJECT, MAIN_KEYS, MAIN_KEY_COUNT, &out);
        if (cJSON_IsObject(xo)) check_members(xo, MASS_OBJECT, MASS_KEYS, MASS_KEY_COUNT, &out);
    }
    cJSON_Delete(root);
    return out;
}

std::vector<BlockChange> block_changes(const MainSettings& main_from, const ExtraSettings& extra_from,
                                       const MainSettings& main_to, const ExtraSettings& extra_to) {
    std::vector<BlockChange> changes;
    add_changes(MAIN_OBJECT, MAIN_FIELDS, MAIN_FIELD_COUNT, &main_from, &main_to, &changes);
    add_changes(MASS_OBJECT, EXTRA_FIELDS, EXTRA_FIELD_COUNT, &extra_from, &extra_to, &changes);
    return changes;
}
