// The decoder of the line trace: request frames by their bytes, replies by
// the request before them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/boot_frames.h"
#include "core/wire_trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(WireTrace, RequestsAreNamedWithTheirChecks) {
    // Each case pairs a frame with the lengths wire_shape must find and the text describe_request
    // must give; the last byte or bytes are the checks that the text marks ok or WRONG.
    struct Case {
        Bytes frame;
        int frame_len;
        int reply_len;
        const char* meaning;
    } cases[] = {
        {{0x60, 0x01, 0x21, 0xBA}, 4, 4, "identify addr=1, head check ok"},
        {{0x60, 0xF0, 0x21, 0x7D}, 4, 4, "identify addr=any, head check ok"},
        {{0x60, 0x01, 0x21, 0xBB}, 4, 4, "identify addr=1, head check WRONG"},
        {{0x60, 0x01, 0x00, 0xF8, 0x31}, 5, WIRE_TEXT_REPLY, "text identifier addr=1, head check ok"},
        {{0x60, 0x01, 0x4A, 0x6C, 0x02, 0x00, 0x00, 0x00, 0x29, 0x00, 0x18, 0x87}, 12, 29,
         "read addr=1 area 2 addr 0x000029 (flow block) count 24 crc, head check ok, header check ok"},
        {{0x60, 0x01, 0x42, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x25, 0x05, 0x01, 0xC0}, 12, 2,
         "write addr=1 area 2 addr 0x000025 count 1, head check ok, header check ok"},
        {{0x60, 0x01, 0x42, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x34, 0x02, 0x3B, 0x12, 0xDB}, 14, 1,
         "write addr=1 area 2 addr 0x000002 (login) count 2, head check ok, header check ok, data check ok"},
        {{0x60, 0x01, 0x42, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x34, 0x02, 0x3B, 0x12, 0xDC}, 14, 1,
         "write addr=1 area 2 addr 0x000002 (login) count 2, head check ok, header check ok, data check WRONG"},
        // Short commands whose byte has 0x40 set are no memory writes.
        {{0x60, 0x01, 0xF0, 0x19}, 4, 16, "last-error query addr=1, head check ok"},
        {{0x60, 0x01, 0xFA, 0x00}, 4, 1, "enter boot mode addr=1, head check WRONG"},
    };
    // SCOPED_TRACE labels any failure in this loop with the expected meaning, so a broken case can
    // be told apart from the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        // wire_shape works from the frame bytes alone. The text identifier request gets the
        // WIRE_TEXT_REPLY value in place of a byte count.
        const WireShape s = wire_shape(c.frame.data(), c.frame.size());
        EXPECT_EQ(s.frame_len, c.frame_len);
        EXPECT_EQ(s.reply_len, c.reply_len);
        EXPECT_EQ(describe_request(c.frame.data(), c.frame.size()), c.meaning);
    }
    // Three bytes, up to the command byte, are enough to fix a boot block frame at a 4-byte head
    // plus BLOCK_FRAME_SIZE.
    const uint8_t block_head[] = {0x60, 0x01, CMD_BOOT_BLOCK};
    EXPECT_EQ(wire_shape(block_head, 3).frame_len, 4 + BLOCK_FRAME_SIZE);
}

// Collects each line the trace sends through the sink function, with the ctx pointer carrying the
// collector.
struct Collected {
    std::vector<std::string> lines;
    static void sink(void* ctx, const char* line) { static_cast<Collected*>(ctx)->lines.push_back(line); }
};

TEST(WireTrace, TheStreamIsCutIntoRequestsAndTheirReplies) {
    Collected c;
    WireTrace t(Collected::sink, &c);
    const uint8_t identify[] = {0x60, 0x01, 0x21, 0xBA};
    // A reply in two parts is one line; a memory write sent as header and
    // payload is one frame.
    t.tx(5, identify, 4);
    // The identify reply arrives as 01 24 at 9 ms and 00 67 at 11 ms. It comes out as one line
    // stamped at 9 ms with all four bytes.
    t.rx(9, (const uint8_t[]){0x01, 0x24}, 2);
    t.rx(11, (const uint8_t[]){0x00, 0x67}, 2);
    const uint8_t write[] = {0x60, 0x01, 0x42, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x34, 0x02, 0x3B, 0x12, 0xDB};
    // The 14-byte write is sent as a 12-byte header at 20 ms and a 2-byte payload at 70 ms.
    // lines[2] shows it as one frame stamped 20 ms, checked only on its first 51 characters.
    t.tx(20, write, 12);
    t.tx(70, write + 12, 2);
    // The single status byte 0xFF after a memory write is described as refused.
    t.rx(80, (const uint8_t[]){0xFF}, 1);
    // Silence, then the next request.
    t.tx(100, identify, 4);
    t.tx(500, identify, 4);
    t.rx(510, (const uint8_t[]){'A', 'B'}, 2);  // not what identify asks for: kept until the end
    t.purged(520, (const uint8_t[]){0x55}, 1);
    t.flush();
    // Nine lines: two for each of the four requests, and one for the purged byte.
    ASSERT_EQ(c.lines.size(), 9u);
    EXPECT_EQ(c.lines[0], "         5 ms  TX     60 01 21 BA  | identify addr=1, head check ok");
    EXPECT_EQ(c.lines[1], "         9 ms  RX     01 24 00 67  | identify reply: addr=1 type 0x24, check ok");
    EXPECT_EQ(c.lines[2].substr(0, 51), "        20 ms  TX     60 01 42 7C 00 00 00 00 02 **");
    EXPECT_EQ(c.lines[3], "        80 ms  RX     FF  | memory write status 0xFF: refused");
    EXPECT_EQ(c.lines[4].substr(0, 18), "       100 ms  TX ");
    EXPECT_EQ(c.lines[5], "       500 ms  RX     (nothing)  | no reply");
    // The stray 'A', 'B' bytes are shown in hex as 41 42, and the line notes that only 2 of the 4
    // reply bytes came. It is emitted ahead of the purged line.
    EXPECT_EQ(c.lines[7].substr(0, 31), "       510 ms  RX     41 42  | ");
    EXPECT_NE(c.lines[7].find("(incomplete: 2 of 4 bytes)"), std::string::npos) << c.lines[7];
    EXPECT_EQ(c.lines[8].substr(0, 27), "       520 ms  PURGED 55  |");
}

}  // namespace
