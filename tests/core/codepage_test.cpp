// Code page 866 to UTF-8, as the text identifier is logged.
#include <gtest/gtest.h>

#include <string>

#include "core/codepage.h"

namespace {

// Every byte from 1 to 255 is converted, then a four-byte buffer shows that the output ends at a
// whole character.
TEST(Cp866, EveryByteConvertsAndSmallBuffersCutAtACharacter) {
    char in[256];
    // Bytes 1 to 255 in order, with the terminator at index 255; byte 0 is left out because it
    // would end the input at once.
    for (int i = 1; i < 256; ++i) in[i - 1] = char(i);
    in[255] = 0;
    char out[TEXT_ID_UTF8_SIZE * 2];
    cp866_to_utf8(in, out, sizeof out);
    const std::string s = out;
    EXPECT_EQ(s.compare(0, 3, "\x01\x02\x03"), 0);
    EXPECT_NE(s.find("\xD0\x90"), std::string::npos);  // 0x80 is А
    // A result longer than the 255 input bytes shows that some bytes came out as more than one
    // UTF-8 byte each.
    EXPECT_GT(s.size(), 255u);

    char small[4];
    // Four bytes hold the first two-byte character and a terminator but not the second character
    // too, so the output stops after one whole character.
    cp866_to_utf8("\x80\x81", small, sizeof small);  // two 2-byte characters, room for one
    EXPECT_STREQ(small, "\xD0\x90");
    cp866_to_utf8(nullptr, small, sizeof small);
    EXPECT_STREQ(small, "");
}

TEST(Cp866, ControlCharactersAreShownEscaped) {
    const struct {
        const char* in;
        const char* shown;
    } cases[] = {
        {"ZOVE v5", "ZOVE v5"},
        {"\x1b]0;owned\x07ZOVE", "\\x1b]0;owned\\x07ZOVE"},
        {"one\n2     0x24 ($)  fake row", "one\\n2     0x24 ($)  fake row"},
        {"a\tb\rc\x7f", "a\\tb\\rc\\x7f"},
        {"Контроллер", "Контроллер"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.shown) << c.in;
    EXPECT_EQ(escape_controls(nullptr), "");
}

}  // namespace
