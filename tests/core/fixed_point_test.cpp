// Scaled decimal numbers: the lenient parse, the strict gate in front of the
// command blocks, and the formatter.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/fixed_point.h"

namespace {

struct ParseCase {
    const char* text;
    int decimals;
    int64_t value;
};

// Parsing truncates: "12,345" at 2 decimals gives 1234 with the comma taken as the point, and
// "7.9" at 0 gives 7. It stops at the first character it cannot use, so "1.2.3" gives 120 and "3x"
// 300; too many digits saturate to INT64_MAX or -INT64_MAX.
TEST(FixedPoint, ParseTable) {
    const ParseCase cases[] = {
        {"12", 2, 1200},      {"12.5", 2, 1250},    {"12,345", 2, 1234},  {".5", 2, 50},
        {"", 2, 0},           {"-3", 2, -300},      {"10.5", 2, 1050},    {"45.67", 2, 4567},
        {"0.05", 2, 5},       {"-0.5", 2, -50},     {"7", 0, 7},          {"7.9", 0, 7},
        {"abc", 2, 0},        {"1.2.3", 2, 120},    {"3x", 2, 300},       {"1.", 2, 100},
        {"1.234", 3, 1234},   {"-", 2, 0},          {"99999999999999999999999", 2, INT64_MAX},
        {"-99999999999999999999999", 2, -INT64_MAX},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(parse_fixed(c.text, c.decimals), c.value) << '"' << c.text << "\" d=" << c.decimals;
    EXPECT_EQ(parse_fixed(nullptr, 2), 0);
}

struct CheckCase {
    const char* text;
    int max_digits;
    int result;
    uint32_t value;  // when FIXED_OK
};

// max_digits counts the digits of the scaled value: "999999.99" is 99999999, 8 digits, while
// "1000000" would be 100000000, 9. Leading zeros add nothing. Signs, spaces and exponents are
// refused, "-0" passes, and a negative value gets its own result.
TEST(FixedPoint, StrictGateTable) {
    const CheckCase cases[] = {
        {"10.5", 8, FIXED_OK, 1050},
        {"999999.99", 8, FIXED_OK, 99999999},
        {"1000000", 8, FIXED_TOO_MANY_DIGITS, 0},
        {"9999.99", 6, FIXED_OK, 999999},
        {"10000", 6, FIXED_TOO_MANY_DIGITS, 0},
        {"00012.345", 6, FIXED_OK, 1234},  // leading zeros count for nothing, extra decimals drop
        {"", 8, FIXED_OK, 0},
        {"-0", 8, FIXED_OK, 0},
        {"-1", 8, FIXED_NEGATIVE, 0},
        {"-0.01", 6, FIXED_NEGATIVE, 0},
        {"1e3", 8, FIXED_NOT_NUMBER, 0},
        {"+5", 8, FIXED_NOT_NUMBER, 0},
        {" 5", 8, FIXED_NOT_NUMBER, 0},
        {"5 ", 8, FIXED_NOT_NUMBER, 0},
        {"1.2.3", 8, FIXED_NOT_NUMBER, 0},
        {".", 8, FIXED_NOT_NUMBER, 0},
        {"-", 8, FIXED_NOT_NUMBER, 0},
        {"12,5", 8, FIXED_OK, 1250},
        {"99999999999999999999999", 8, FIXED_TOO_MANY_DIGITS, 0},
    };
    for (const CheckCase& c : cases) {
        // Sentinel: on any failure check_fixed must leave the output untouched.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(check_fixed(c.text, 2, c.max_digits, &v), c.result) << '"' << c.text << '"';
        EXPECT_EQ(v, c.result == FIXED_OK ? c.value : 0xDEADBEEF) << '"' << c.text << '"';
    }
}

struct FormatCase {
    int64_t value;
    int width;
    int decimals;
    const char* text;
};

// Width is the smallest total length, filled with leading spaces; the sign comes before the first
// digit, and INT64_MIN prints whole.
TEST(FixedPoint, FormatTable) {
    const FormatCase cases[] = {
        {987, 3, 2, "9.87"},     {5, 3, 2, "0.05"},      {-150, 3, 2, "-1.50"},
        {5, 6, 2, "  0.05"},     {-50, 3, 2, "-0.50"},   {0, 3, 2, "0.00"},
        {-7, 0, 0, "-7"},        {42, 5, 0, "   42"},    {123456, 3, 2, "1234.56"},
        {INT64_MIN, 0, 2, "-92233720368547758.08"},
        {INT64_MAX, 0, 2, "92233720368547758.07"},
    };
    for (const FormatCase& c : cases) {
        char buf[64];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(format_fixed(buf, sizeof buf, c.value, c.width, c.decimals), buf);
        EXPECT_STREQ(buf, c.text) << c.value << " w=" << c.width << " d=" << c.decimals;
    }
}

TEST(FixedPoint, FormatStaysInsideItsBuffer) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // A buffer size of 5 keeps the first 4 characters and a terminator, and byte 5 is not written.
    format_fixed(buf, 5, 123456, 3, 2);  // "1234.56" needs 8 bytes
    EXPECT_STREQ(buf, "1234");
    EXPECT_EQ(buf[5], 'x');
    // A width of a million is cut by the 8-byte size to 7 characters and a terminator.
    format_fixed(buf, 8, 1, 1000000, 2);  // absurd width: cut by the buffer
    EXPECT_EQ(strlen(buf), 7u);
    EXPECT_EQ(format_fixed(nullptr, 8, 1, 0, 2), nullptr);
}

// Each value formatted at width 0 with 2 decimals parses back to itself, negatives included.
TEST(FixedPoint, RoundTripOfEveryFormattedValue) {
    const int64_t values[] = {0, 1, 9, 10, 99, 100, 12345, 99999999, -1, -100, -123456};
    for (int64_t v : values) {
        char buf[32];
        format_fixed(buf, sizeof buf, v, 0, 2);
        EXPECT_EQ(parse_fixed(buf, 2), v) << buf;
    }
}

}  // namespace
