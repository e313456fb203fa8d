// The one leading-integer parse of the texts the user types (form fields,
// the pump-address prompt, the baud fields) and the one clamp to 32 bits.
#pragma once
#include <cstdint>

// White space (space, \t .. \r), an optional sign, decimal digits; 0 when
// there are none. A number beyond the 64-bit range is held at INT64_MAX or
// INT64_MIN instead of wrapping, so an absurdly long number never turns into
// an unrelated small one (its low bits are all ones). *digits, when given,
// becomes 1 when at least one digit was read, else 0.
int64_t parse_leading_int(const char* text, int* digits = nullptr);

// v held within the 32-bit signed range.
int32_t clamp_int32(int64_t v);
