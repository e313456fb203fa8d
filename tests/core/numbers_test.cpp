// The one leading-integer parse of typed texts and the 32-bit clamp.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/numbers.h"

namespace {

// Each case gives the text, the expected value, and what the parse writes to digits: 1 when a
// digit was read, 0 otherwise.
struct LeadingCase {
    const char* text;
    int64_t value;
    int digits;
};

TEST(Numbers, LeadingIntegerHoldsAtTheLimitsInsteadOfWrapping) {
    // Whitespace before the sign is skipped, but a sign must touch a digit ("+ 7" gives 0). Values
    // beyond int64 hold at INT64_MAX or INT64_MIN. Leading zeros do not count toward overflow.
    const LeadingCase cases[] = {
        {nullptr, 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"-", 0, 0},
        {"+ 7", 0, 0},
        {" \t\n\v\f\r-12x", -12, 1},
        {"+7", 7, 1},
        {"0", 0, 1},
        {"9223372036854775807", INT64_MAX, 1},
        {"9223372036854775808", INT64_MAX, 1},
        {"-9223372036854775808", INT64_MIN, 1},
        {"-9223372036854775809", INT64_MIN, 1},
        {"99999999999999999999999999", INT64_MAX, 1},
        {"-99999999999999999999999999", INT64_MIN, 1},
        {"00000000000000000000000000012", 12, 1},
    };
    for (const LeadingCase& c : cases) {
        // Starts at -1 so a call that never writes digits fails the check.
        int digits = -1;
        EXPECT_EQ(parse_leading_int(c.text, &digits), c.value) << (c.text ? c.text : "(null)");
        EXPECT_EQ(digits, c.digits) << (c.text ? c.text : "(null)");
        // The overload without the digits pointer must give the same value.
        EXPECT_EQ(parse_leading_int(c.text), c.value);
    }
}

TEST(Numbers, ClampHoldsWithinThirtyTwoBits) {
    const int64_t cases[][2] = {{0, 0},
                                {-1, -1},
                                {INT32_MAX, INT32_MAX},
                                {int64_t(INT32_MAX) + 1, INT32_MAX},
                                {INT32_MIN, INT32_MIN},
                                {int64_t(INT32_MIN) - 1, INT32_MIN},
                                {INT64_MAX, INT32_MAX},
                                {INT64_MIN, INT32_MIN}};
    // Values outside int32 hold at INT32_MAX or INT32_MIN instead of keeping their low 32 bits.
    for (const auto& c : cases) EXPECT_EQ(clamp_int32(c[0]), c[1]) << c[0];
}

}  // namespace
