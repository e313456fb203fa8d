// Code page 866, the controller's character set, turned into the UTF-8 the
// windows show.
#pragma once
#include <cstddef>
#include <string>

// Room for the longest text identifier and its terminator, and for its UTF-8
// form (a code page 866 character becomes at most 3 bytes).
constexpr size_t TEXT_ID_SIZE = 129;
constexpr size_t TEXT_ID_UTF8_SIZE = 3 * TEXT_ID_SIZE + 1;

// Converts the NUL-terminated code page 866 text in to UTF-8 in out (always
// terminated, cut at a character boundary when out is too small). Uses
// glibc's iconv; without its converter, bytes above 0x7F become '?'.
void cp866_to_utf8(const char* in, char* out, size_t out_size);

// A text from the line made safe to print: control characters (below 0x20
// and DEL) are shown escaped -- "\n", "\r", "\t", else "\x1b" -- so an
// identifier can neither move the cursor, rewrite a terminal's title nor
// start a line of its own. Everything else, UTF-8 included, stays.
std::string escape_controls(const char* text);
