/*
 * Parses the leading integer of a typed text, holding it at the 64-bit limits instead of wrapping,
 * and clamps 64-bit values into the int32 range.
 */
#include "core/numbers.h"

int64_t parse_leading_int(const char* text, int* digits) {
    if (digits) *digits = 0;
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    if (digits && *p >= '0' && *p <= '9') *digits = 1;
    // Accumulated as a negative number, whose range is the larger one.
    int64_t v = 0;
    bool held = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int d = *p - '0';
        if (held || v < (INT64_MIN + d) / 10) {
            held = true;
            continue;
        }
        v = v * 10 - d;
    }
    if (held) return neg ? INT64_MIN : INT64_MAX;
    if (neg) return v;
    // Negating INT64_MIN would overflow, so an unsigned "9223372036854775808" gives INT64_MAX,
    // while "  -42abc" gives -42.
    return v == INT64_MIN ? INT64_MAX : -v;
}

int32_t clamp_int32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}
