/*
 * Turns decimal text into scaled integers and back. scan_fixed makes the one pass over the text:
 * it builds the magnitude with saturating digit pushes and pads missing fraction digits with
 * zeros, so parse_fixed and check_fixed cut extra fraction digits the same way. parse_fixed then
 * clamps to the int64 range, while check_fixed also needs the whole text to be used up and the
 * value to fit max_digits digits. format_fixed splits the magnitude by 10^decimals into integer
 * and fraction parts.
 */
#include "core/fixed_point.h"

#include <cstdio>

namespace {

// 10^18 still fits in int64, so pow10u never overflows on a clamped count.
constexpr int MAX_DECIMALS = 18;

int clamp_decimals(int d) { return d < 0 ? 0 : (d > MAX_DECIMALS ? MAX_DECIMALS : d); }

uint64_t pow10u(int d) {
    uint64_t p = 1;
    while (d-- > 0) p *= 10;
    return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// a * 10 + digit, saturating at UINT64_MAX.
uint64_t push_digit(uint64_t a, int digit) {
    // Example: a = 1844674407370955161 with digit 5 gives exactly UINT64_MAX, but digit 6
    // saturates. A saturated value stays saturated, because UINT64_MAX passes this test for every
    // digit.
    if (a > (UINT64_MAX - uint64_t(digit)) / 10) return UINT64_MAX;
    return a * 10 + uint64_t(digit);
}

// Magnitude of the number at text (after an optional minus), scaled.
// *neg tells whether a minus came first, *end points past what was read.
uint64_t scan_fixed(const char* text, int d, bool* neg, const char** end, int* digits) {
    const char* p = text;
    *neg = false;
    *digits = 0;
    if (*p == '-') {
        *neg = true;
        ++p;
    }
    uint64_t mag = 0;
    while (is_digit(*p)) {
        mag = push_digit(mag, *p - '0');
        ++p;
        ++*digits;
    }
    int taken = 0;
    // Only one separator is taken. A second one ends the scan and leaves *end on it.
    if (*p == '.' || *p == ',') {
        ++p;
        while (is_digit(*p)) {
            // Extra fraction digits are counted but not added: "1.999" with d = 2 gives 199 and 4
            // digits.
            if (taken < d) {
                mag = push_digit(mag, *p - '0');
                ++taken;
            }
            ++p;
            ++*digits;
        }
    }
    // "12" with d = 2 becomes 1200, and "1.5" becomes 150.
    for (; taken < d; ++taken) mag = push_digit(mag, 0);
    *end = p;
    return mag;
}

}  // namespace

int64_t parse_fixed(const char* text, int decimals) {
    if (!text) return 0;
    bool neg;
    const char* end;
    int digits;
    uint64_t mag = scan_fixed(text, clamp_decimals(decimals), &neg, &end, &digits);
    if (digits == 0) return 0;
    // The clamp comes before negation, so a huge negative text gives -INT64_MAX.
    if (mag > uint64_t(INT64_MAX)) mag = uint64_t(INT64_MAX);
    return neg ? -int64_t(mag) : int64_t(mag);
}

int check_fixed(const char* text, int decimals, int max_digits, uint32_t* value) {
    if (!text) text = "";
    bool neg;
    const char* end;
    int digits;
    uint64_t mag = scan_fixed(text, clamp_decimals(decimals), &neg, &end, &digits);
    // Anything left after the number, a space included, rejects the text.
    if (*end != '\0') return FIXED_NOT_NUMBER;
    if (digits == 0) {
        if (text[0] != '\0') return FIXED_NOT_NUMBER;  // "-", ".", "-,"
        mag = 0;
    }
    // "-0" and "-0,00" pass as 0.
    if (neg && mag != 0) return FIXED_NEGATIVE;
    // With md capped at 9, every accepted magnitude is below 10^9 and fits the uint32_t. Example:
    // decimals 2 and max_digits 6 accept "9999.99" (999999) and refuse "10000" (1000000).
    int md = max_digits < 0 ? 0 : (max_digits > 9 ? 9 : max_digits);
    if (mag >= pow10u(md)) return FIXED_TOO_MANY_DIGITS;
    if (value) *value = uint32_t(mag);
    return FIXED_OK;
}

char* format_fixed(char* dest, size_t size, int64_t value, int width, int decimals) {
    if (!dest || size == 0) return dest;
    int d = clamp_decimals(decimals);
    // Work on the magnitude in unsigned arithmetic so INT64_MIN needs no
    // special case.
    bool neg = value < 0;
    // For INT64_MIN this gives 2^63, which fits in uint64.
    uint64_t mag = neg ? 0 - uint64_t(value) : uint64_t(value);
    char text[48];
    if (d == 0) {
        snprintf(text, sizeof text, "%s%llu", neg ? "-" : "", (unsigned long long)mag);
    } else {
        uint64_t p = pow10u(d);
        // The fraction is zero-padded to d digits: -50 with d = 2 gives "-0.50".
        snprintf(text, sizeof text, "%s%llu.%0*llu", neg ? "-" : "", (unsigned long long)(mag / p),
                 d, (unsigned long long)(mag % p));
    }
    int len = 0;
    while (text[len]) ++len;
    int pad = width > len ? width - len : 0;
    if (pad > 255) pad = 255;  // no field is that wide; keeps snprintf cheap
    snprintf(dest, size, "%*s%s", pad, "", text);
    return dest;
}
