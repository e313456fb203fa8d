/*
 * Encodes and checks the boot-mode frames and plans a firmware download. Each frame ends with a
 * Check8 value over the bytes before it: parsers compare it before reading any field, and builders
 * write it last. PlanDownload uses PageLayoutFor and BlockCount to check the image against the
 * CpuInfo reply. The sender then starts a BlockCursor at layout.first_page, sends one
 * BuildBlockFrame for each block, and calls advance after each one.
 */
#include "core/boot_frames.h"

#include <cctype>
#include <cstring>

#include "core/catalog.h"
#include "protocol/frame.h"

int ParseCpuInfo(const uint8_t reply[CPU_INFO_SIZE], CpuInfo* out) {
    // If the check fails, out is not touched.
    if (Check8(reply, CPU_INFO_SIZE - 1) != reply[CPU_INFO_SIZE - 1]) return RES_BAD_CHECK;
    out->part_code = reply[0];
    out->flash_16k = reply[1];
    out->page_kib = reply[2];
    out->reserved3 = reply[3];
    out->reserved4 = reply[4];
    out->flags = reply[5];
    out->reserved6 = reply[6];
    return RES_OK;
}

void BuildCpuInfo(const CpuInfo& info, uint8_t reply[CPU_INFO_SIZE]) {
    reply[0] = info.part_code;
    reply[1] = info.flash_16k;
    reply[2] = info.page_kib;
    reply[3] = info.reserved3;
    reply[4] = info.reserved4;
    reply[5] = info.flags;
    reply[6] = info.reserved6;
    // Written after every field, so the check covers the final bytes 0..6.
    reply[7] = Check8(reply, CPU_INFO_SIZE - 1);
}

// 115200 fits, but 115250 and 50 do not. The largest rate is 0xFFFF × 100 = 6553500.
bool BaudBodyFits(uint32_t baud) { return baud >= 100 && baud % 100 == 0 && baud / 100 <= 0xFFFF; }

bool BuildBaudBody(uint32_t baud, uint8_t body[BAUD_BODY_SIZE]) {
    if (!BaudBodyFits(baud)) return false;
    const uint32_t v = baud / 100;
    // Little-endian: 115200 gives 1152 = 0x0480, so the body is 80 04 00 and then the check.
    // body[2] is always 0.
    body[0] = uint8_t(v);
    body[1] = uint8_t(v >> 8);
    body[2] = 0;
    body[3] = Check8(body, 3);
    return true;
}

int ParseBaudBody(const uint8_t body[BAUD_BODY_SIZE], uint32_t* baud) {
    if (Check8(body, 3) != body[3]) return RES_BAD_CHECK;
    *baud = (uint32_t(body[0]) | uint32_t(body[1]) << 8) * 100;
    return RES_OK;
}

bool PageLayoutFor(uint32_t page_bytes, PageLayout* out) {
    // A 2 KiB page gives 8 blocks. 128 bytes gives 0 blocks and 128 KiB gives 512 blocks, and both
    // are refused.
    const uint32_t blocks = page_bytes / BLOCK_FLASH_SIZE;
    if (blocks < 1 || blocks > 256) return false;
    out->blocks_per_page = uint16_t(blocks);
    switch (page_bytes) {
    case 1024: out->first_page = 4; break;
    case 16 * 1024: out->first_page = 0; break;
    default: out->first_page = 2; break;  // 2 KiB pages and every other size
    }
    return true;
}

uint32_t BlockCount(uint64_t image_bytes) {
    // Rounds up: 273 bytes take 2 blocks. The count saturates at the uint32 maximum.
    const uint64_t n = (image_bytes + BLOCK_DATA_SIZE - 1) / BLOCK_DATA_SIZE;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

unsigned PercentDone(uint32_t done, uint32_t total) {
    // done is clamped to total, and the product is taken in 64 bits, so done × 100 cannot
    // overflow.
    return total == 0 ? 0u : unsigned(uint64_t(done > total ? total : done) * 100 / total);
}

DownloadPlanResult PlanDownload(const CpuInfo& cpu, uint64_t image_bytes, DownloadPlan* plan) {
    if (image_bytes == 0) return PLAN_EMPTY_IMAGE;
    PageLayout layout;
    if (!PageLayoutFor(cpu.page_bytes(), &layout)) return PLAN_BAD_PAGE_SIZE;
    // With 2 KiB pages, start is 2 × 2048 = 4096. A 1000-byte image takes 4 blocks, or 1024 flash
    // bytes, so it needs at least 5120 bytes of flash.
    const uint64_t start = uint64_t(layout.first_page) * cpu.page_bytes();
    const uint32_t blocks = BlockCount(image_bytes);
    if (start + uint64_t(blocks) * BLOCK_FLASH_SIZE > cpu.flash_bytes()) return PLAN_IMAGE_TOO_LARGE;
    plan->layout = layout;
    plan->blocks = blocks;
    return PLAN_OK;
}

void BlockCursor::advance(const PageLayout& layout) {
    offset += BLOCK_FLASH_SIZE;
    // block is one byte. With 256 blocks per page, the increment wraps from 255 to 0 and never
    // reaches 256, so the test on 0 moves to the next page. With 1 KiB pages, blocks 0..3 fill a
    // page.
    if (++block >= layout.blocks_per_page || block == 0) {
        block = 0;
        ++page;
    }
}

void BuildBlockFrame(const BlockCursor& at, const uint8_t* data, size_t n,
                     uint8_t frame[BLOCK_FRAME_SIZE]) {
    // Anything past 272 bytes is dropped.
    if (n > size_t(BLOCK_DATA_SIZE)) n = BLOCK_DATA_SIZE;
    frame[0] = uint8_t(at.page);
    frame[1] = uint8_t(at.page >> 8);
    frame[2] = at.block;
    // memmove allows data to lie inside frame.
    if (n > 0) std::memmove(frame + BLOCK_DATA_POS, data, n);
    // A short last block is padded: n = 100 leaves 172 bytes of 0xFF.
    std::memset(frame + BLOCK_DATA_POS + n, 0xFF, BLOCK_DATA_SIZE - n);
    frame[BLOCK_FRAME_SIZE - 1] = Check8(frame, BLOCK_FRAME_SIZE - 1);
}

int ParseBlockFrame(const uint8_t frame[BLOCK_FRAME_SIZE], uint16_t* page, uint8_t* block) {
    if (Check8(frame, BLOCK_FRAME_SIZE - 1) != frame[BLOCK_FRAME_SIZE - 1]) return RES_BAD_CHECK;
    *page = uint16_t(frame[0] | frame[1] << 8);
    *block = frame[2];
    return RES_OK;
}

bool FirmwareDeviceType(uint8_t device_type) {
    return device_type == 0x16 || device_type == 0x18 || device_type == 0x23 || device_type == 0x24 ||
           device_type == 0x25;
}

const char* FirmwareFilter(uint8_t device_type, bool extended) {
    // These two types are handled before the extended test, because their filter does not depend
    // on it only in the way the others do.
    switch (device_type) {
    case 0x24: return tr("Binary\ttrk_k77_v5_*.bin\n");
    case 0x23: return extended ? tr("Binary\ttrk_k77_*.bin\n") : tr("Binary\ttrk_k77_0*.bin\n");
    default: break;
    }
    if (!extended) return tr("Binary\ttrk_k77_0*.bin\n");
    switch (device_type) {
    case 0x16: return tr("Binary\ttrk_pult_*.bin\n");
    case 0x18: return tr("Binary\tkbd_stm32_pult_*.bin\n");
    case 0x25: return tr("Binary\tqel_318_v1_*.bin\n");
    default: return nullptr;
    }
}

int ParseExtendedAddress(const char* text) {
    if (!text) return -1;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    long v = 0;
    int digits = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*text)); ++text, ++digits) {
        // Once v passes 0xFF it stops growing, so it stays at most 0xFF × 16 + 15 no matter how
        // many digits follow.
        if (v > 0xFF) continue;  // already out of range; keep reading the digits
        const char c = char(std::tolower(static_cast<unsigned char>(*text)));
        v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
    }
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // Trailing whitespace is allowed, anything else is not: "1G" and "" give -1.
    if (digits == 0 || *text != '\0') return -1;
    if (v == 0 || v >= ADDR_ANY) return -1;
    return int(v);
}
