// The boot loader: enter (0xFA) and leave (0xF1), the processor information
// (0xF4), the line rate of the download (0xF5 and its body) and the image
// blocks (0xF3 and its 276-byte frame). While in the boot loader the
// controller answers the text identifier with its boot text.
//
// Blocks are taken only in boot mode and only in sequence: the first one at
// the first page of the configured page size, block 0, then block by block
// and page by page; their data are kept in order (the image), so a test
// compares them with the file. Frames whose check byte is wrong never reach
// this file (the line drops them unanswered). A block out of boot mode or
// out of sequence is not acknowledged, so the tool sees the fault.
#include <cstdio>

#include "core/boot_frames.h"
#include "protocol/frame.h"
#include "simulator/model.h"

namespace zsim {

namespace {

PageLayout layout_of(const Controller& c) {
    PageLayout l;
    if (!PageLayoutFor(uint32_t(c.boot.page_kib) * 1024, &l)) l = PageLayout{0, 0};
    return l;
}

Reply enter_or_leave(Controller& c, const Request& rq, std::string* meaning) {
    const bool enter = rq.cmd == CMD_BOOT_ENTER;
    int& refused = enter ? c.enter_refusals : c.leave_refusals;
    if (refused < (enter ? c.boot.refuse_enter : c.boot.refuse_leave)) {
        ++refused;
        *meaning += enter ? " enter boot loader: refused" : " leave boot loader: refused";
        return status_reply(0xFF);
    }
    c.boot_loader = enter;
    if (enter) {
        // Every entry starts a new download.
        const PageLayout l = layout_of(c);
        c.image.clear();
        c.blocks_seen.clear();
        c.next_page = l.first_page;
        c.next_block = 0;
        c.blocks_received = 0;
        ++c.image_changes;
    }
    *meaning += enter ? " enter boot loader" : " leave boot loader";
    return status_reply(0x00);
}

Reply cpu_info(Controller& c, const Request&, std::string* meaning) {
    CpuInfo cpu;
    cpu.part_code = c.boot.cpu_part;
    cpu.flash_16k = c.boot.flash_16k;
    cpu.page_kib = c.boot.page_kib;
    cpu.flags = c.boot.cpu_flags;
    Reply r;
    r.bytes.resize(CPU_INFO_SIZE);
    BuildCpuInfo(cpu, r.bytes.data());
    char b[96];
    std::snprintf(b, sizeof b, " STM32%c%03d flash %u KiB page %u KiB", cpu.family(), cpu.part_number(),
                  unsigned(cpu.flash_16k) * 16, unsigned(cpu.page_kib));
    *meaning += b;
    return r;
}

Reply baud(Controller& c, const Request& rq, std::string* meaning) {
    Reply r;
    r.none = true;  // the body is not answered
    uint32_t rate = 0;
    if (!c.boot_loader || ParseBaudBody(rq.frame + 4, &rate) != RES_OK || rate == 0) {
        *meaning += c.boot_loader ? " (bad body, ignored)" : " (not in boot mode, ignored)";
        return r;
    }
    c.line_baud = int(rate);
    r.line_baud = int(rate);
    *meaning += " line rate " + std::to_string(rate);
    return r;
}

Reply block(Controller& c, const Request& rq, std::string* meaning) {
    Reply r;
    r.none = true;
    uint16_t page = 0;
    uint8_t index = 0;
    ParseBlockFrame(rq.frame + 4, &page, &index);  // the line has checked the frame
    char b[96];
    std::snprintf(b, sizeof b, " page %u block %u", unsigned(page), unsigned(index));
    *meaning += b;
    if (!c.boot_loader) {
        ++c.block_errors;
        *meaning += " (not in boot mode, no acknowledgement)";
        return r;
    }
    const int k = c.blocks_received++;
    if (page != c.next_page || index != c.next_block) {
        ++c.block_errors;
        std::snprintf(b, sizeof b, " (out of sequence: page %u block %u expected, no acknowledgement)",
                      unsigned(c.next_page), unsigned(c.next_block));
        *meaning += b;
        return r;
    }
    if (k == c.boot.missing_ack_block) {
        *meaning += " (fault: no acknowledgement)";
        return r;
    }
    const uint8_t* data = rq.frame + 4 + BLOCK_DATA_POS;
    c.image.insert(c.image.end(), data, data + BLOCK_DATA_SIZE);
    c.blocks_seen.push_back(uint32_t(page) << 8 | index);
    ++c.image_changes;
    BlockCursor next(layout_of(c));
    next.page = page;
    next.block = index;
    next.advance(layout_of(c));
    c.next_page = next.page;
    c.next_block = next.block;
    r = status_reply(c.boot.ack_byte);
    r.delay_ms = c.boot.flash_delay_ms;
    return r;
}

const Command COMMANDS[] = {
    {K_BOOT, enter_or_leave},
    {K_CPU_INFO, cpu_info},
    {K_BOOT_BAUD, baud},
    {K_BOOT_BLOCK, block},
};

}  // namespace

const Area AREA_BOOT = {"boot", COMMANDS, std::size(COMMANDS), nullptr, 0};

}  // namespace zsim
