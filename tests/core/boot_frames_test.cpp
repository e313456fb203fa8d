// The boot-mode frames and the download plan as tables of cases: processor
// information, baud body, page layouts, block frames and the image checks.
// Check bytes are pinned to literal values computed outside this code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/boot_frames.h"
#include "protocol/frame.h"

namespace {

TEST(CpuInfo, WorkedReplyDecodes) {
    const uint8_t reply[CPU_INFO_SIZE] = {0x13, 0x04, 0x01, 0x00, 0x00, 0x80, 0x00, 0x55};
    CpuInfo cpu;
    ASSERT_EQ(ParseCpuInfo(reply, &cpu), RES_OK);
    EXPECT_EQ(cpu.part_number(), 103);
    EXPECT_EQ(cpu.family(), 'F');
    EXPECT_EQ(cpu.flash_bytes(), 64u * 1024);
    EXPECT_EQ(cpu.page_bytes(), 1024u);
    EXPECT_TRUE(cpu.can_raise_baud());
}

TEST(CpuInfo, EveryDamagedByteFailsTheCheck) {
    const uint8_t good[CPU_INFO_SIZE] = {0x13, 0x04, 0x01, 0x00, 0x00, 0x80, 0x00, 0x55};
    for (int i = 0; i < CPU_INFO_SIZE; ++i) {
        uint8_t reply[CPU_INFO_SIZE];
        std::memcpy(reply, good, sizeof reply);
        reply[i] ^= 0x01;
        CpuInfo cpu;
        cpu.part_code = 0x77;
        EXPECT_EQ(ParseCpuInfo(reply, &cpu), RES_BAD_CHECK) << "byte " << i;
        EXPECT_EQ(cpu.part_code, 0x77) << "a failed parse leaves the record alone";
    }
}

TEST(CpuInfo, BuildAndParseAgree) {
    const struct {
        uint8_t part, flash, page, flags;
        int number;
        char family;
        bool raise;
    } cases[] = {
        {0x13, 4, 1, 0x80, 103, 'F', true},
        {0x15, 32, 2, 0x00, 105, 'F', false},
        {0x15, 8, 4, 0xC0, 105, 'L', true},
        {0x40, 64, 16, 0x40, 400, 'L', false},
    };
    for (const auto& c : cases) {
        CpuInfo in;
        in.part_code = c.part;
        in.flash_16k = c.flash;
        in.page_kib = c.page;
        in.flags = c.flags;
        in.reserved3 = 0xA3;
        uint8_t reply[CPU_INFO_SIZE];
        BuildCpuInfo(in, reply);
        EXPECT_EQ(reply[7], Check8(reply, 7));
        CpuInfo out;
        ASSERT_EQ(ParseCpuInfo(reply, &out), RES_OK);
        EXPECT_EQ(out.part_number(), c.number);
        EXPECT_EQ(out.family(), c.family);
        EXPECT_EQ(out.can_raise_baud(), c.raise);
        EXPECT_EQ(out.flash_bytes(), uint32_t(c.flash) * 16384);
        EXPECT_EQ(out.page_bytes(), uint32_t(c.page) * 1024);
        EXPECT_EQ(out.reserved3, 0xA3);
    }
}

TEST(BaudBody, RatesAndCheckBytes) {
    const struct {
        uint32_t baud;
        uint8_t body[BAUD_BODY_SIZE];
    } cases[] = {
        {4800, {0x30, 0x00, 0x00, 0x7E}},
        {38400, {0x80, 0x01, 0x00, 0xFF}},
        {115200, {0x80, 0x04, 0x00, 0xEB}},
    };
    for (const auto& c : cases) {
        uint8_t body[BAUD_BODY_SIZE];
        ASSERT_TRUE(BuildBaudBody(c.baud, body)) << c.baud;
        EXPECT_EQ(0, std::memcmp(body, c.body, sizeof body)) << c.baud;
        uint32_t back = 0;
        ASSERT_EQ(ParseBaudBody(body, &back), RES_OK);
        EXPECT_EQ(back, c.baud);
        body[1] ^= 0x10;
        EXPECT_EQ(ParseBaudBody(body, &back), RES_BAD_CHECK);
    }
}

TEST(BaudBody, OnlyRatesTheBodyCarriesExactly) {
    const struct {
        uint32_t baud;
        bool fits;
    } cases[] = {
        {0, false}, {50, false}, {110, false}, {100, true}, {9600, true},
        {6553500, true}, {6553600, false}, {4294967200u, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaudBodyFits(c.baud), c.fits) << c.baud;
        uint8_t body[BAUD_BODY_SIZE] = {1, 2, 3, 4};
        EXPECT_EQ(BuildBaudBody(c.baud, body), c.fits) << c.baud;
        if (!c.fits) {
            EXPECT_EQ(body[0], 1) << "a refused rate writes nothing";
        }
    }
}

TEST(PageLayout, FirstPageAndBlocksPerPage) {
    const struct {
        uint32_t page_bytes;
        bool ok;
        uint16_t first_page, blocks_per_page;
    } cases[] = {
        {1024, true, 4, 4},       {2048, true, 2, 8},    {4096, true, 2, 16},
        {16384, true, 0, 64},     {8192, true, 2, 32},   {256, true, 2, 1},
        {65536, true, 2, 256},    {0, false, 0, 0},      {128, false, 0, 0},
        {255, false, 0, 0},       {66560, false, 0, 0},  {255 * 1024, false, 0, 0},
    };
    for (const auto& c : cases) {
        PageLayout l;
        ASSERT_EQ(PageLayoutFor(c.page_bytes, &l), c.ok) << c.page_bytes;
        if (!c.ok) continue;
        EXPECT_EQ(l.first_page, c.first_page) << c.page_bytes;
        EXPECT_EQ(l.blocks_per_page, c.blocks_per_page) << c.page_bytes;
    }
}

struct Pos {
    uint16_t page;
    uint8_t block;
    uint32_t offset;
};

TEST(BlockCursor, SequenceOfPagesAndBlocks) {
    const struct {
        uint32_t page_bytes;
        std::vector<Pos> expected;
    } cases[] = {
        {1024, {{4, 0, 0}, {4, 1, 0x100}, {4, 2, 0x200}, {4, 3, 0x300}, {5, 0, 0x400}, {5, 1, 0x500}}},
        {2048, {{2, 0, 0}, {2, 7, 0x700}, {3, 0, 0x800}}},
        {4096, {{2, 0, 0}, {2, 15, 0xF00}, {3, 0, 0x1000}}},
        {16384, {{0, 0, 0}, {0, 63, 0x3F00}, {1, 0, 0x4000}}},
        {65536, {{2, 0, 0}, {2, 255, 0xFF00}, {3, 0, 0x10000}}},
    };
    for (const auto& c : cases) {
        PageLayout l;
        ASSERT_TRUE(PageLayoutFor(c.page_bytes, &l));
        BlockCursor at(l);
        std::vector<Pos> seen;
        for (uint32_t i = 0; i <= c.expected.back().offset / BLOCK_FLASH_SIZE; ++i) {
            seen.push_back({at.page, at.block, at.offset});
            at.advance(l);
        }
        for (const Pos& e : c.expected) {
            const Pos& s = seen[e.offset / BLOCK_FLASH_SIZE];
            EXPECT_EQ(s.page, e.page) << c.page_bytes << " offset " << e.offset;
            EXPECT_EQ(s.block, e.block) << c.page_bytes << " offset " << e.offset;
            EXPECT_EQ(s.offset, e.offset);
        }
    }
}

TEST(BlockCount, ImageSizes) {
    const struct {
        uint64_t bytes;
        uint32_t blocks;
    } cases[] = {{0, 0}, {1, 1}, {271, 1}, {272, 1}, {273, 2}, {544, 2}, {545, 3}, {65536, 241}};
    for (const auto& c : cases) EXPECT_EQ(BlockCount(c.bytes), c.blocks) << c.bytes;
}

TEST(BlockFrame, A544ByteImageIsExactlyTwoFullBlocks) {
    uint8_t image[544];
    for (int i = 0; i < 544; ++i) image[i] = uint8_t(i);
    PageLayout l;
    ASSERT_TRUE(PageLayoutFor(1024, &l));
    BlockCursor at(l);
    const uint8_t checks[2] = {0x20, 0x22};
    for (int b = 0; b < 2; ++b) {
        uint8_t frame[BLOCK_FRAME_SIZE];
        BuildBlockFrame(at, image + b * BLOCK_DATA_SIZE, BLOCK_DATA_SIZE, frame);
        EXPECT_EQ(frame[0], 4);
        EXPECT_EQ(frame[1], 0);
        EXPECT_EQ(frame[2], b);
        EXPECT_EQ(0, std::memcmp(frame + BLOCK_DATA_POS, image + b * BLOCK_DATA_SIZE, BLOCK_DATA_SIZE));
        EXPECT_EQ(frame[275], checks[b]);
        uint16_t page = 0;
        uint8_t block = 9;
        ASSERT_EQ(ParseBlockFrame(frame, &page, &block), RES_OK);
        EXPECT_EQ(page, 4);
        EXPECT_EQ(block, b);
        at.advance(l);
    }
}

TEST(BlockFrame, ShortDataIsPaddedWithFFNotWithTheFormerBlock) {
    const struct {
        uint16_t page;
        uint8_t block;
        size_t n;
        uint8_t check;
    } cases[] = {{4, 0, 0, 0xDF}, {0x1234, 0x3F, 10, 0xE9}};
    for (const auto& c : cases) {
        uint8_t frame[BLOCK_FRAME_SIZE];
        std::memset(frame, 0x5A, sizeof frame);  // the previous block's bytes
        uint8_t data[BLOCK_DATA_SIZE];
        std::memset(data, 0xAB, sizeof data);
        PageLayout l;
        l.first_page = c.page;
        l.blocks_per_page = 64;
        BlockCursor at(l);
        at.block = c.block;
        BuildBlockFrame(at, data, c.n, frame);
        for (size_t i = 0; i < size_t(BLOCK_DATA_SIZE); ++i)
            ASSERT_EQ(frame[BLOCK_DATA_POS + i], i < c.n ? 0xAB : 0xFF) << i;
        EXPECT_EQ(frame[0], uint8_t(c.page));
        EXPECT_EQ(frame[1], uint8_t(c.page >> 8));
        EXPECT_EQ(frame[275], c.check);
    }
}

TEST(BlockFrame, DataAlreadyInPlaceStays) {
    // The download reads the file straight into the frame.
    uint8_t frame[BLOCK_FRAME_SIZE];
    for (int i = 0; i < BLOCK_DATA_SIZE; ++i) frame[BLOCK_DATA_POS + i] = uint8_t(i * 7);
    PageLayout l;
    ASSERT_TRUE(PageLayoutFor(2048, &l));
    BuildBlockFrame(BlockCursor(l), frame + BLOCK_DATA_POS, 100, frame);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(frame[BLOCK_DATA_POS + i], uint8_t(i * 7));
    EXPECT_EQ(frame[BLOCK_DATA_POS + 100], 0xFF);
    uint16_t page;
    uint8_t block;
    EXPECT_EQ(ParseBlockFrame(frame, &page, &block), RES_OK);
    frame[100] ^= 0x80;
    EXPECT_EQ(ParseBlockFrame(frame, &page, &block), RES_BAD_CHECK);
}

TEST(PlanDownload, ImageChecksBeforeBootMode) {
    const struct {
        uint8_t flash_16k, page_kib;
        uint64_t bytes;
        DownloadPlanResult result;
        uint32_t blocks;
    } cases[] = {
        // 64 KiB flash, 1 KiB pages from page 4: 61440 bytes = 240 blocks.
        {4, 1, 544, PLAN_OK, 2},
        {4, 1, 240 * 272, PLAN_OK, 240},
        {4, 1, 240 * 272 + 1, PLAN_IMAGE_TOO_LARGE, 0},
        {4, 1, 0, PLAN_EMPTY_IMAGE, 0},
        {4, 0, 544, PLAN_BAD_PAGE_SIZE, 0},
        {4, 65, 544, PLAN_BAD_PAGE_SIZE, 0},
        // 256 KiB flash, 16 KiB pages from page 0: 1024 blocks.
        {16, 16, 1024 * 272, PLAN_OK, 1024},
        {16, 16, 1024 * 272 + 1, PLAN_IMAGE_TOO_LARGE, 0},
        {0, 2, 1, PLAN_IMAGE_TOO_LARGE, 0},
        {255, 1, uint64_t(1) << 40, PLAN_IMAGE_TOO_LARGE, 0},
    };
    for (const auto& c : cases) {
        CpuInfo cpu;
        cpu.flash_16k = c.flash_16k;
        cpu.page_kib = c.page_kib;
        DownloadPlan plan;
        EXPECT_EQ(PlanDownload(cpu, c.bytes, &plan), c.result) << c.bytes;
        if (c.result == PLAN_OK) {
            EXPECT_EQ(plan.blocks, c.blocks);
        }
    }
}

TEST(FirmwareFilter, PerDeviceTypeAndOperation) {
    const struct {
        uint8_t type;
        const char* update;
        const char* extended;
    } cases[] = {
        {0x24, "Binary\ttrk_k77_v5_*.bin\n", "Binary\ttrk_k77_v5_*.bin\n"},
        {0x23, "Binary\ttrk_k77_0*.bin\n", "Binary\ttrk_k77_*.bin\n"},
        {0x16, "Binary\ttrk_k77_0*.bin\n", "Binary\ttrk_pult_*.bin\n"},
        {0x18, "Binary\ttrk_k77_0*.bin\n", "Binary\tkbd_stm32_pult_*.bin\n"},
        {0x25, "Binary\ttrk_k77_0*.bin\n", "Binary\tqel_318_v1_*.bin\n"},
        {0x00, "Binary\ttrk_k77_0*.bin\n", nullptr},
        {0x26, "Binary\ttrk_k77_0*.bin\n", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(FirmwareFilter(c.type, false), c.update) << int(c.type);
        EXPECT_STREQ(FirmwareFilter(c.type, true), c.extended) << int(c.type);
    }
}

TEST(ExtendedAddress, HexadecimalOneToEF) {
    const struct {
        const char* text;
        int address;
    } cases[] = {
        {"1A", 0x1A}, {"1a", 0x1A}, {" 0x1a ", 0x1A}, {"01", 1}, {"EF", 0xEF}, {"ef", 0xEF},
        {"0", -1},    {"00", -1},   {"F0", -1},       {"FF", -1}, {"11A", -1}, {"100", -1},
        {"", -1},     {"  ", -1},   {"x", -1},        {"1Ag", -1}, {"-1", -1}, {"0x", -1},
        {"123456789ABCDEF0123", -1}, {nullptr, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseExtendedAddress(c.text), c.address) << (c.text ? c.text : "null");
}

}  // namespace

namespace {

TEST(PercentDone, WholePercentRoundedDownAndHundredOnlyAtTheEnd) {
    struct Case {
        uint32_t done, total;
        unsigned want;
    } cases[] = {{0, 2, 0}, {1, 2, 50}, {2, 2, 100}, {1, 3, 33}, {299, 300, 99}, {0, 0, 0}, {5, 2, 100},
                 {0xFFFFFFFEu, 0xFFFFFFFFu, 99}};
    for (const Case& c : cases) EXPECT_EQ(PercentDone(c.done, c.total), c.want) << c.done << " of " << c.total;
}

}  // namespace
