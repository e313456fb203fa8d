/*
 * Builds a backup's JSON text by extending the settings image text, picks a folder and a file name
 * that leaves earlier backups in place, writes the file, and reads the two raw blocks back from
 * one. format_backup depends on format_settings_image ending with the root object's closing brace,
 * and it appends its own members before that brace. write_backup calls make_folders, then
 * format_backup, then tries names with exists before it hands the text to replace_file.
 * read_backup_blocks needs only the two hex members; it takes the address and time when they are
 * present and valid.
 */
#include "core/backup_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include "core/file_io.h"
#include "core/settings_image.h"

namespace {

// Joined to the data folder's base path by default_backup_dir.
const char APP_FOLDER[] = "vantorix_v3/backups";
// A backup is a few kilobytes; anything much larger is no backup.
constexpr size_t BACKUP_READ_MAX = 65536;

// Upper-case digits, high nibble first, two characters per byte: the byte 0x3C becomes "3C". The
// struct's bytes are written as they lie in memory.
std::string hex_of(const void* data, size_t n) {
    static const char DIGITS[] = "0123456789ABCDEF";
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += DIGITS[p[i] >> 4];
        s += DIGITS[p[i] & 15];
    }
    return s;
}

// Accepts both cases, so a file whose hex was edited to lower case still reads back.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2 x n hex digits into n bytes; false (dest untouched) otherwise.
bool bytes_of_hex(const char* text, void* dest, size_t n) {
    // The length must match exactly, so whitespace or a "0x" prefix is refused.
    if (!text || strlen(text) != 2 * n) return false;
    // The bytes are staged here, so a bad digit partway through leaves dest unchanged.
    uint8_t bytes[256];
    if (n > sizeof bytes) return false;
    for (size_t i = 0; i < n; ++i) {
        const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    memcpy(dest, bytes, n);
    return true;
}

// A JSON string of text, quotes and escapes included.
std::string json_string(const char* text) {
    // cJSON does the escaping of quotes and control characters. A null text becomes "", and "\"\""
    // is the result if cJSON fails to build or print.
    cJSON* s = cJSON_CreateString(text ? text : "");
    char* printed = s ? cJSON_PrintUnformatted(s) : nullptr;
    std::string out = printed ? printed : "\"\"";
    cJSON_free(printed);
    cJSON_Delete(s);
    return out;
}

// ,"name":[{"index":i,"hex":"..."}, ...] of the records marked ok.
template <class T>
std::string record_array(const char* name, const bool* ok, const T* records, int count) {
    // The leading comma is there because this follows members already written. Indices are
    // positions in the full array, so gaps show records that were not read: ok = {true, false,
    // true} gives indices 0 and 2.
    std::string s = std::string(",\"") + name + "\":[";
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (!ok[i]) continue;
        s += first ? "\n" : ",\n";
        s += "{\"index\":" + std::to_string(i) + ",\"hex\":\"" + hex_of(&records[i], sizeof records[i]) + "\"}";
        first = false;
    }
    return s + "]\n";
}

// HOME is used only when it is an absolute path; otherwise the password database is used;
// otherwise "".
std::string home_folder() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat also sees a dangling symbolic link, so that name is not reused either.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string format_backup(const BackupContent& b) {
    char image[IMAGE_TEXT_MAX];
    const int len = format_settings_image(b.main, b.extra, image, sizeof image);
    // An empty result makes write_backup return FILE_ERR_WRITE.
    if (len < 2) return "";
    // The image ends "}}\n": its last brace closes the root object, which
    // takes the backup's own members first.
    std::string text(image, size_t(len) - 2);
    text += ",\"main_block_hex\":\"" + hex_of(&b.main, sizeof b.main) + "\"\n";
    text += ",\"extra_block_hex\":\"" + hex_of(&b.extra, sizeof b.extra) + "\"\n";
    text += record_array("meters", b.meter_ok, b.meters, METER_RECORD_COUNT);
    text += record_array("sides", b.side_ok, b.sides, SIDE_RECORD_COUNT);
    text += record_array("totals", b.totals_ok, b.totals, TOTALS_RECORD_COUNT);
    text += ",\"text_id\":" + json_string(b.text_id_utf8) + "\n";
    text += ",\"address\":" + std::to_string(unsigned(b.address)) + "\n";
    char when[40] = "";
    tm local = {};
    // If localtime_r fails, "time" is written as "".
    if (localtime_r(&b.time, &local)) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local);
    text += ",\"time\":" + json_string(when) + "\n}\n";
    return text;
}

std::string default_backup_dir() {
    const char* data = getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME means nothing on its own (it would depend on
    // where the program was started): it is ignored, as the desktop does.
    std::string base = data && data[0] == '/' ? data : "";
    if (base.empty()) {
        const std::string home = home_folder();
        if (home.empty()) return "";
        base = home + "/.local/share";
    }
    return base + "/" + APP_FOLDER;
}

std::string backup_file_name(time_t when, uint8_t address) {
    // This stamp stays when localtime_r fails. With %02u, address 7 gives "pump07" and address 123
    // gives "pump123".
    char stamp[40] = "0000-00-00_00-00-00";
    tm local = {};
    if (localtime_r(&when, &local)) strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    char name[64];
    snprintf(name, sizeof name, "%s_pump%02u.json", stamp, unsigned(address));
    return name;
}

int make_folders(const std::string& dir, int* os_error) {
    // An empty path has no folder to make, so it is reported as ENOENT.
    if (dir.empty()) {
        if (os_error) *os_error = ENOENT;
        return FILE_ERR_CREATE;
    }
    // Every prefix that ends before a slash, then the whole path.
    for (size_t at = 1; at <= dir.size(); ++at) {
        // For "/a/b": at 2 makes "/a", then at 4 (the size) makes "/a/b". Starting at 1 skips the
        // empty prefix before a leading slash.
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        // EEXIST is also returned for an existing file of that name, so the check after the loop
        // makes sure the final path is a folder.
        if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
        if (os_error) *os_error = errno;
        return FILE_ERR_CREATE;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (os_error) *os_error = ENOTDIR;
        return FILE_ERR_CREATE;
    }
    return FILE_OK;
}

int write_backup(const std::string& dir, const BackupContent& b, std::string* path, int* os_error) {
    if (os_error) *os_error = 0;
    *path = dir;
    const int made = make_folders(dir, os_error);
    if (made != FILE_OK) return made;
    const std::string text = format_backup(b);
    if (text.empty()) return FILE_ERR_WRITE;
    const std::string name = backup_file_name(b.time, b.address);
    // The name without ".json", so a "-n" suffix can go in front of the extension.
    const std::string stem = dir + "/" + name.substr(0, name.size() - strlen(".json"));
    // One file per write: two writes within the same second keep both.
    *path = stem + ".json";
    // If "…_pump01.json" exists, the next name tried is "…_pump01-2.json". The search gives up
    // after 999 names.
    for (int n = 2; exists(*path); ++n) {
        if (n > 1000) return FILE_ERR_CREATE;
        *path = stem + "-" + std::to_string(n) + ".json";
    }
    return replace_file(path->c_str(), text.data(), text.size(), os_error);
}

int read_backup_blocks(const char* path, BackupBlocks* out, int* file_result, int* os_error) {
    std::string text;
    const int r = read_input_file(path, &text, BACKUP_READ_MAX, os_error);
    // Set on every path, so the caller can read the file result even when parsing fails later.
    if (file_result) *file_result = r;
    if (r != FILE_OK) return BACKUP_OPEN_FAILED;
    cJSON* root = cJSON_Parse(text.c_str());
    if (!root) return BACKUP_NOT_JSON;
    BackupBlocks b;
    const cJSON* main_hex = cJSON_GetObjectItem(root, "main_block_hex");
    const cJSON* extra_hex = cJSON_GetObjectItem(root, "extra_block_hex");
    int result = BACKUP_NO_BLOCKS;
    // Both members must be strings of exactly twice the block size in hex digits. Otherwise the
    // result is BACKUP_NO_BLOCKS and *out is left unchanged.
    if (cJSON_IsString(main_hex) && cJSON_IsString(extra_hex) &&
        bytes_of_hex(main_hex->valuestring, &b.main, sizeof b.main) &&
        bytes_of_hex(extra_hex->valuestring, &b.extra, sizeof b.extra)) {
        const cJSON* address = cJSON_GetObjectItem(root, "address");
        // The range is checked on the double before valueint is used; an address outside 0..255
        // leaves the default -1.
        if (cJSON_IsNumber(address) && address->valuedouble >= 0 && address->valuedouble <= 255)
            b.address = address->valueint;
        const cJSON* when = cJSON_GetObjectItem(root, "time");
        // The time is kept as text, not parsed.
        if (cJSON_IsString(when) && when->valuestring) b.time = when->valuestring;
        *out = b;
        result = BACKUP_READ_OK;
    }
    // root is freed on every path after a successful parse.
    cJSON_Delete(root);
    return result;
}
