#include "core/settings_image.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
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

mode_t creation_mode() {
    // What fopen would have given the file: 0666 less the umask.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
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

int write_settings_image(const char* path, const MainSettings& main, const ExtraSettings& extra) {
    if (!path || !*path) return IMAGE_CREATE_FAILED;
    char text[IMAGE_TEXT_MAX];
    int len = format_settings_image(main, extra, text, sizeof text);
    if (len < 0) return IMAGE_WRITE_FAILED;

    // The new text goes to a file beside the target; the rename at the end
    // replaces the old image in one step, so a failure at any point leaves
    // it untouched.
    char tmp[PATH_MAX + 16];
    int w = snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);
    if (w < 0 || size_t(w) >= sizeof tmp) return IMAGE_CREATE_FAILED;
    int fd = mkstemp(tmp);
    if (fd < 0) return IMAGE_CREATE_FAILED;

    bool ok = fchmod(fd, creation_mode()) == 0 && write_all(fd, text, size_t(len)) &&
              fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp, path) != 0) ok = false;
    if (!ok) {
        unlink(tmp);
        return IMAGE_WRITE_FAILED;
    }
    return IMAGE_WRITE_OK;
}

int read_settings_image(const char* path, MainSettings& main, ExtraSettings& extra) {
    if (!path) return IMAGE_OPEN_FAILED;
    FILE* f = fopen(path, "rb");
    if (!f) return IMAGE_OPEN_FAILED;
    static_assert(IMAGE_READ_MAX == 16383, "the reader's cut");
    char text[IMAGE_READ_MAX + 1];
    size_t got = fread(text, 1, IMAGE_READ_MAX, f);
    bool read_failed = ferror(f) != 0;
    fclose(f);
    if (read_failed) return IMAGE_OPEN_FAILED;
    text[got] = '\0';

    cJSON* root = cJSON_Parse(text);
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
