// Decimal numbers with a fixed count of decimals, held as scaled integers
// (12.34 with two decimals is 1234): the volume, amount and price fields of
// the "Load" tab and the totals shown from the controller's counters.
//
// parse_fixed is the lenient reading every field gets (never fails, never
// overflows); check_fixed is the strict gate in front of anything that goes
// on the line, so a value that a command block cannot carry is refused
// instead of being sent cut or wrapped.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads an optional leading '-', digits up to the end or the first '.' or
// ',', then up to `decimals` fraction digits (missing ones count as 0, further
// ones are dropped: truncation). Anything after the number is ignored; a text
// without digits gives 0. Magnitudes beyond the 64-bit range saturate.
// decimals is clamped to 0..18.
int64_t parse_fixed(const char* text, int decimals);

enum FixedCheck : int {
    FIXED_OK = 0,
    FIXED_NEGATIVE = 1,        // a minus sign in front of a non-zero value
    FIXED_TOO_MANY_DIGITS = 2, // the scaled value needs more than max_digits digits
    FIXED_NOT_NUMBER = 3,      // not: [-] digits [('.'|',') digits], or no digit at all
};

// Strict reading of a field that feeds a command block holding max_digits
// decimal digits of the value scaled by 10^decimals. The whole text must be a
// plain decimal number: an optional minus, digits, optionally one '.' or ','
// followed by digits, at least one digit, nothing else (no spaces, no plus,
// no exponent). An empty text is the empty field and reads as 0. Fraction
// digits beyond `decimals` are dropped as parse_fixed drops them. *value is
// set only on FIXED_OK.
int check_fixed(const char* text, int decimals, int max_digits, uint32_t* value);

// Formats value, scaled by 10^decimals, into dest (size bytes, always
// terminated; a text longer than size - 1 is cut there). With decimals 0 the
// text is the plain integer; otherwise integer part, '.', exactly `decimals`
// fraction digits, and a '-' in front of every negative value (-0.50 too).
// A text shorter than width is right-aligned with spaces; a longer one is not
// cut to the width. decimals is clamped to 0..18. Returns dest.
char* format_fixed(char* dest, size_t size, int64_t value, int width, int decimals);
