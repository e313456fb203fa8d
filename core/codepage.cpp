#include "core/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Plain fallback when the converter is missing: ASCII as is, the rest '?'.
void ascii_only(const char* in, char* out, size_t out_size) {
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
         *p && o + 1 < out_size; ++p)
        out[o++] = *p < 0x80 ? char(*p) : '?';
    out[o] = 0;
}

}  // namespace

void cp866_to_utf8(const char* in, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    out[0] = 0;
    if (!in) return;
    iconv_t cd = iconv_open("UTF-8", "CP866");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ascii_only(in, out, out_size);
        return;
    }
    char* src = const_cast<char*>(in);
    size_t src_left = strlen(in);
    char* dst = out;
    size_t dst_left = out_size - 1;  // room for the terminator
    while (src_left > 0) {
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != size_t(-1)) break;
        if (errno == EILSEQ || errno == EINVAL) {
            // Every byte is defined in code page 866, but should the
            // converter disagree, show the byte as '?' and go on.
            if (dst_left == 0) break;
            *dst++ = '?';
            --dst_left;
            ++src;
            --src_left;
            continue;
        }
        break;  // E2BIG: out is full; iconv stopped at a character boundary
    }
    *dst = 0;
    iconv_close(cd);
}

std::string escape_controls(const char* text) {
    std::string out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c >= 0x20 && c != 0x7F) {
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", unsigned(c));
            out += hex;
        }
    }
    return out;
}
