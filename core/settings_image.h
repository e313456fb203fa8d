// Settings image files: the portable part of a controller's main and extra
// settings as a small JSON text, written by our own formatter and read with
// cJSON. The fields carried are exactly those of the key tables MAIN_KEYS and
// MASS_KEYS; side addresses, baud codes and heater temperatures never travel.
//
// Toolkit-free: the window operations that choose files and talk to the
// controller sit on top of these.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/records.h"

// Results of write_settings_image.
constexpr int IMAGE_WRITE_OK = 0;
constexpr int IMAGE_CREATE_FAILED = -1;  // no file could be created beside the target
constexpr int IMAGE_WRITE_FAILED = -2;   // a write, the flush, the close or the rename failed

// Results of read_settings_image.
constexpr int IMAGE_READ_OK = 0;
constexpr int IMAGE_OPEN_FAILED = -1;
constexpr int IMAGE_NOT_JSON = -2;
constexpr int IMAGE_NO_OBJECTS = -3;     // "main_setts" or "mass_setts" missing or not an object
constexpr int IMAGE_BAD_VALUE = -4;      // a value does not fit its field

// The reader looks at no more than this many bytes of a file.
constexpr size_t IMAGE_READ_MAX = 16383;

// Size of a buffer that always holds a formatted image (it is under 3 KB).
constexpr size_t IMAGE_TEXT_MAX = 4096;

// Formats the image of main and extra into out (n bytes, NUL-terminated) and
// returns its length, or -1 when n is too small.
int format_settings_image(const MainSettings& main, const ExtraSettings& extra, char* out,
                          size_t n);

// Writes the image to path. The text goes to a new file in the same folder
// that is renamed over path only after every write, the flush to disk and
// the close succeeded: an existing file at path is either replaced whole or
// left as it was.
// *reason, when given, gets why a write failed (core/file_io.h's words).
int write_settings_image(const char* path, const MainSettings& main, const ExtraSettings& extra,
                         std::string* reason = nullptr);

// Reads the image at path into main and extra, changing only the bytes of
// fields whose key is present (letter case ignored). A member whose value is
// not a string, or whose string does not begin with a decimal number, is
// skipped. Any result other than IMAGE_READ_OK leaves both records as they were.
int read_settings_image(const char* path, MainSettings& main, ExtraSettings& extra);

// The two halves of read_settings_image, for a caller that reads a file
// once and applies it many times (vantorix_cli writes one image into a
// line of controllers): the file's text (regular files only, cut at
// IMAGE_READ_MAX bytes; IMAGE_OPEN_FAILED with *reason when it cannot be
// read), and the reader over a text.
int load_settings_image_text(const char* path, std::string* text, std::string* reason = nullptr);
int parse_settings_image(const char* text, MainSettings& main, ExtraSettings& extra);

// What a strict reading finds in an image text that the reader above lets
// pass (it keeps reading what stored files hold): errors are values of
// known keys that are not strings of decimal digits ("0x10", "3abc", a JSON
// number), values too large for their field, and a key or object given
// twice (letter case ignored: the reader would take the first); warnings
// are members no key table names. Each finding names its member, e.g.
// "main_setts.noz_count: \"3abc\" is not a decimal number".
struct ImageFinding {
    bool error;
    std::string text;
};
std::vector<ImageFinding> check_settings_image_text(const char* text);
// One field that a write of whole blocks changes; group is the image's
// object of the block ("main_setts" or "mass_setts").
struct BlockChange {
    const char* group;
    const FieldInfo* field;
    uint32_t from;
    uint32_t to;
};
// The fields where the blocks to differ from the blocks from, the main
// block's first, each in block order: what an image write (or a restore)
// changes in a controller. The window lists them before it asks "Start
// writing?", vantorix_cli write-image --dry-run prints them.
std::vector<BlockChange> block_changes(const MainSettings& main_from, const ExtraSettings& extra_from,
                                       const MainSettings& main_to, const ExtraSettings& extra_to);
