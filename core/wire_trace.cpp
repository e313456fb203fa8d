/*
 * Builds a readable trace of the serial line from the bytes the tool sends and receives. tx
 * gathers sent bytes into a request until wire_shape gives its full length, prints it with
 * describe_request and keeps a copy, so that the reply's expected length and meaning are known. rx
 * gathers reply bytes until that length, a text terminator or the buffer limit, and describe_reply
 * reads them against the kept request. Each line goes to the sink with time, direction, hex bytes
 * and meaning, and the data of password writes is printed as "**"; flush and purged close what is
 * still gathered so lines keep their order.
 */
#include "core/wire_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/boot_frames.h"
#include "core/codepage.h"
#include "core/identification.h"
#include "core/passwords.h"
#include "core/pump_block.h"
#include "core/records.h"
#include "core/request_frames.h"
#include "core/status_reply.h"
#include "protocol/frame.h"

namespace {

constexpr int HEAD = FRAME_HEAD;
// A memory request's head and its 8-byte header (area mode, address, count, check).
constexpr int MEM_HEADER = FRAME_HEAD + 8;
// Whole lengths of the read-clock and identify replies; in each, the last byte is a Check8 of the
// bytes before it.
constexpr int READ_CLOCK_REPLY = 8;
constexpr int IDENTIFY_REPLY = 4;

// The low two bits of a read request's mode byte choose what follows the data in the reply: 1 a
// Check8 byte, 2 a four-byte CRC, 0 and 3 nothing. wire_shape and both describers rely on this one
// mapping.
int read_check_len(uint8_t mode) {
    switch (mode & 3) {
        case 1: return 1;
        case 2: return 4;
        default: return 0;
    }
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text longer than 511 bytes is cut by vsnprintf; the format attribute lets the compiler check the
// arguments against f.
std::string fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

const char* ok_wrong(bool ok) { return ok ? "ok" : "WRONG"; }

// Only writes to these three password registers are masked; reads of the same addresses stay
// visible.
bool is_password_write(uint8_t area, uint32_t addr) {
    return area == PW_AREA && (addr == PW_REG_LOGIN || addr == PW_REG_ADMIN || addr == PW_REG_CAL);
}

// Names of the controller memory the tool reads and writes.
std::string region_name(uint8_t area, uint32_t addr, bool write) {
    // Records of a series lie 0x100 bytes apart from the block's address: an address 0x200 past it
    // is record 2 when count is above 2, while one 0x80 past it matches no record.
    auto in_series = [&](const SettingsBlock& b, int count, int* index) {
        if (area != b.area || addr < b.address) return false;
        const uint32_t d = addr - b.address;
        if (d % 0x100 != 0 || d / 0x100 >= uint32_t(count)) return false;
        *index = int(d / 0x100);
        return true;
    };
    int i = 0;
    // The first match wins: the single blocks, then the three series, then the names inside the
    // password area.
    if (area == BLOCK_MAIN.area && addr == BLOCK_MAIN.address) return "main settings";
    if (area == BLOCK_EXTRA.area && addr == BLOCK_EXTRA.address) return "extra settings";
    if (area == RESTART_AREA && addr == RESTART_ADDRESS) return "restart";
    if (area == BLOCK_PHASES.area && addr == BLOCK_PHASES.address) return "meter phases";
    if (area == BLOCK_TYPES.area && addr == BLOCK_TYPES.address) return "meter types";
    if (in_series(BLOCK_METER, METER_RECORD_COUNT, &i)) return fmt("meter record %d", i);
    if (in_series(BLOCK_SIDE, SIDE_RECORD_COUNT, &i)) return fmt("side record %c", 'A' + i);
    if (in_series(BLOCK_TOTALS, TOTALS_RECORD_COUNT, &i)) return fmt("totals of meter %d", i);
    // In the password area the login and admin registers read back as something other than what a
    // write sets, so the name depends on the direction; the calibration register is named only for
    // writes.
    if (area == PW_AREA) {
        if (addr == PW_REG_LOGIN) return write ? "login" : "password state";
        if (addr == PW_REG_ADMIN) return write ? "set admin password" : "service counts";
        if (addr == PW_REG_CAL && write) return "set calibration password";
        if (addr == BLOCK_MODE_BYTE.address) return "mode byte";
        if (addr == BLOCK_PRESSURE.address) return "pressure readings";
        if (addr == NOZZLE_BLOCK_ADDR) return "nozzle block";
        if (addr == FLOW_BLOCK_ADDR) return "flow block";
    }
    // An empty name makes describe_request leave out the parenthesis around it.
    return "";
}

// Any result besides the three named ones reads "failed".
const char* status_meaning(uint8_t s) {
    switch (StatusToResult(s)) {
        case RES_OK: return "ok";
        case RES_REFUSED: return "refused";
        case RES_UNSUPPORTED: return "unsupported";
        default: return "failed";
    }
}

// Bytes from index mask_from up to, but not including, mask_to print as "**"; the default -1 range
// masks nothing because no index is below -1. Bytes are space-separated, with no space before the
// first.
std::string hex(const uint8_t* d, int n, int mask_from = -1, int mask_to = -1) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        if (i >= mask_from && i < mask_to) {
            s += i ? " **" : "**";
            continue;
        }
        snprintf(b, sizeof b, i ? " %02X" : "%02X", d[i]);
        s += b;
    }
    return s;
}

// Bytes of a request that must not appear in a trace: the data of password
// writes and the check over them (which would give a one-byte password away).
void mask_range(const uint8_t* p, size_t n, int* from, int* to) {
    *from = *to = -1;
    // Requests too short to hold the memory header, and any that are not memory writes, are
    // printed whole.
    if (n < size_t(MEM_HEADER) || request_shape(p[2]).kind != WK_MEM_WRITE) return;
    // The area is the command's low three bits and the address is read from byte 6 on, as
    // describe_request reads them.
    if (!is_password_write(p[2] & 0x07, GetMemAddress(p + 6))) return;
    // From the first data byte on: the header check covers it, and the
    // count is shown in words anyway.
    *from = 9;
    *to = int(n);
}

}  // namespace

// With fewer than three bytes the command byte is missing and the default shape is returned. For
// memory requests frame_len stays 0 until the count byte is in, and tx keeps gathering meanwhile.
WireShape wire_shape(const uint8_t* p, size_t have) {
    WireShape s;
    if (have < 3) return s;
    const uint8_t cmd = p[2];
    s.kind = request_shape(cmd).kind;
    s.frame_len = int(request_length(p, have));
    switch (s.kind) {
        case WK_MEM_READ:
        case WK_MEM_WRITE:
            // Both lengths of a memory request wait for its count byte.
            if (have <= size_t(FRAME_COUNT_POS)) {
                s.frame_len = 0;
                break;
            }
            // A read reply holds count data bytes, the check bytes and one more: count 16 in CRC
            // mode gives 16 + 4 + 1 = 21. A write of one byte expects 2 reply bytes, any other
            // write expects 1.
            s.reply_len = s.kind == WK_MEM_READ ? p[FRAME_COUNT_POS] + read_check_len(p[4]) + 1
                                                : p[FRAME_COUNT_POS] == 1 ? 2 : 1;
            break;
        case WK_TEXT_ID: s.reply_len = WIRE_TEXT_REPLY; break;
        case WK_IDENTIFY: s.reply_len = IDENTIFY_REPLY; break;
        case WK_READ_CLOCK: s.reply_len = READ_CLOCK_REPLY; break;
        case WK_STATUS: s.reply_len = STATUS_REPLY_LEN; break;
        case WK_LAST_ERROR: s.reply_len = LAST_ERROR_REPLY_LEN; break;
        case WK_CPU_INFO: s.reply_len = CPU_INFO_SIZE; break;
        // Zero means no known length: rx then gathers until its buffer fills or the next request
        // starts.
        case WK_BOOT_BAUD:
        case WK_UNKNOWN: s.reply_len = 0; break;
        default: s.reply_len = 1; break;  // one status or acknowledgement byte
    }
    return s;
}

std::string describe_request(const uint8_t* p, size_t n) {
    // The start byte is tested first, then that the head is there, then the full frame length;
    // only a short frame still gets described, with a "cut short" suffix.
    if (n < 3 || p[0] != FRAME_START) return "not a frame (no start byte 0x60)";
    const WireShape s = wire_shape(p, n);
    const uint8_t addr = p[1], cmd = p[2];
    std::string d;
    if (n < HEAD) return fmt("cut short: %zu bytes of a frame", n);
    // The head check is Check8 of the first three bytes, held in byte 3.
    const std::string head = fmt("head check %s", ok_wrong(p[3] == Check8(p, 3)));
    const std::string who = addr == ADDR_ANY ? "addr=any" : fmt("addr=%u", addr);
    if (s.frame_len > 0 && n < size_t(s.frame_len))
        d = fmt(" (cut short: %zu of %d bytes)", n, s.frame_len);
    switch (s.kind) {
        case WK_IDENTIFY: return "identify " + who + ", " + head + d;
        case WK_TEXT_ID: return "text identifier " + who + ", " + head + d;
        case WK_READ_CLOCK: return "read clock " + who + ", " + head;
        case WK_LAST_ERROR: return "last-error query " + who + ", " + head;
        // The nozzle number is the command's low four bits.
        case WK_STATUS: return fmt("status of nozzle %u ", cmd & 0x0F) + who + ", " + head;
        case WK_CPU_INFO: return "processor information " + who + ", " + head;
        case WK_BOOT_ENTER: return "enter boot mode " + who + ", " + head;
        case WK_BOOT_LEAVE: return "leave boot mode " + who + ", " + head;
        case WK_SET_ADDRESS:
        case WK_SET_BAUD: {
            std::string r = (s.kind == WK_SET_ADDRESS ? "set address " : "set baud code ") + who +
                            ", " + head;
            // The value and its own one-byte check are read only once the whole frame is there.
            if (n >= size_t(s.frame_len))
                r += fmt(", value %u, check %s", p[4], ok_wrong(p[5] == Check8(p + 4, 1)));
            return r + d;
        }
        case WK_WRITE_CLOCK:
        case WK_ADJUST_CLOCK: {
            std::string r = (s.kind == WK_WRITE_CLOCK ? "write clock " : "adjust clock ") + who +
                             ", " + head;
            // Byte 11 checks the seven body bytes 4 to 10.
            if (n >= size_t(s.frame_len)) r += fmt(", body check %s", ok_wrong(p[11] == Check8(p + 4, 7)));
            return r + d;
        }
        case WK_MEM_READ:
        case WK_MEM_WRITE: {
            if (n < size_t(MEM_HEADER)) return fmt("memory request cut short: %zu bytes", n);
            // The count is byte 10, and byte 11 is the header check over bytes 4 to 10.
            const uint8_t area = cmd & 0x07;
            const uint32_t maddr = GetMemAddress(p + 6);
            const int count = p[10];
            const bool write = s.kind == WK_MEM_WRITE;
            std::string name = region_name(area, maddr, write);
            std::string r = fmt("%s %s area %u addr 0x%06X%s%s%s count %d", write ? "write" : "read",
                                who.c_str(), area, maddr, name.empty() ? "" : " (",
                                name.c_str(), name.empty() ? "" : ")", count);
            if (!write) {
                const int k = read_check_len(p[4]);
                r += k == 4 ? " crc" : k == 1 ? " check8" : " no check";
            }
            r += ", " + head + fmt(", header check %s", ok_wrong(p[11] == Check8(p + 4, 7)));
            // For writes the last data byte checks the ones before it: with count 5 the byte at
            // MEM_HEADER + 4 is compared with Check8 of the four before it. A count below 2, or
            // data not all received, gets no data check.
            if (write && count >= 2 && n >= size_t(MEM_HEADER + count))
                r += fmt(", data check %s",
                         ok_wrong(p[MEM_HEADER + count - 1] == Check8(p + MEM_HEADER, size_t(count - 1))));
            return r + d;
        }
        case WK_PUMP_COMMAND:
        case WK_PRICE: {
            std::string r = fmt("%s nozzle %u ", s.kind == WK_PRICE ? "price" : "pump command",
                                cmd & 0x0F) + who + ", " + head;
            // The pump or price block follows the head; a frame cut before the block's end gets no
            // value.
            if (n < size_t(HEAD + PUMP_BLOCK_LEN)) return r + d;
            uint8_t noz = 0, code = 0;
            uint32_t value = 0;
            const int res = s.kind == WK_PRICE ? decode_price_block(p + HEAD, &noz, &value)
                                               : decode_pump_block(p + HEAD, &noz, &code, &value);
            if (res == RES_BAD_CHECK) return r + ", block check WRONG";
            if (res != RES_OK) return r + ", block not BCD";
            // Values are hundredths: 12345 shows as 123.45.
            if (s.kind == WK_PRICE) return r + fmt(", price %u.%02u, block check ok", value / 100, value % 100);
            return r + fmt(", code 0x%02X value %u.%02u, block check ok", code, value / 100, value % 100);
        }
        case WK_BOOT_BAUD: {
            std::string r = "boot baud rate " + who + ", " + head;
            uint32_t baud = 0;
            if (n < size_t(HEAD + BAUD_BODY_SIZE)) return r + d;
            if (ParseBaudBody(p + HEAD, &baud) != RES_OK) return r + ", body check WRONG";
            return r + fmt(", %u baud, body check ok", baud);
        }
        case WK_BOOT_BLOCK: {
            std::string r = "firmware block " + who + ", " + head;
            uint16_t page = 0;
            uint8_t block = 0;
            if (n < size_t(HEAD + BLOCK_FRAME_SIZE)) return r + d;
            if (ParseBlockFrame(p + HEAD, &page, &block) != RES_OK) return r + ", block check WRONG";
            return r + fmt(", page %u block %u, block check ok", page, block);
        }
        // Kinds not named above show only the command byte, address and head check.
        default: return fmt("command 0x%02X ", cmd) + who + ", " + head;
    }
}

std::string describe_reply(const uint8_t* req, size_t req_n, const uint8_t* r, size_t n,
                           bool complete) {
    // The reply is read by the shape of its request, so req must be the request it answers; the
    // incomplete note needs a known reply length.
    const WireShape s = wire_shape(req, req_n);
    std::string cut;
    if (!complete && s.reply_len > 0) cut = fmt(" (incomplete: %zu of %d bytes)", n, s.reply_len);
    switch (s.kind) {
        case WK_IDENTIFY:
            if (n < size_t(IDENTIFY_REPLY)) return "identify reply" + cut;
            return fmt("identify reply: addr=%u type 0x%02X%s, check %s", r[0], r[1],
                       device_type_supported(r[1]) ? "" : " (unsupported)",
                       ok_wrong(r[3] == Check8(r, 3)));
        case WK_TEXT_ID: {
            // The zeroed buffer keeps the copy terminated; copying stops at 0x00 or 0x7F, the
            // bytes rx ends a text reply on, or at WIRE_TEXT_MAX bytes.
            char text[WIRE_TEXT_MAX + 1] = {};
            size_t k = 0;
            while (k < n && k < WIRE_TEXT_MAX && r[k] != 0 && r[k] != 0x7F) {
                text[k] = char(r[k]);
                ++k;
            }
            char utf8[TEXT_ID_UTF8_SIZE];
            cp866_to_utf8(text, utf8, sizeof utf8);
            // A trace is read in a terminal too: no control byte of the text gets there.
            return "text identifier \"" + escape_controls(utf8) + "\"" + (complete ? "" : " (no terminator)");
        }
        case WK_MEM_READ: {
            if (req_n < size_t(MEM_HEADER)) return "memory read reply";
            const int count = req[10];
            const int k = read_check_len(req[4]);
            // Data and check bytes must all be there before a check is tried; the extra byte
            // wire_shape counts is not examined.
            if (n < size_t(count + k)) return fmt("memory read reply, %d data bytes", count) + cut;
            std::string out = fmt("memory read reply, %d data bytes", count);
            if (k == 4) {
                // The CRC follows the data, least significant byte first, and is compared with
                // Crc32Words over the data seeded with 0xFFFFFFFF.
                const uint32_t got = uint32_t(r[count]) | uint32_t(r[count + 1]) << 8 |
                                     uint32_t(r[count + 2]) << 16 | uint32_t(r[count + 3]) << 24;
                out += fmt(", crc %s", ok_wrong(got == Crc32Words(0xFFFFFFFFu, r, size_t(count))));
            } else if (k == 1) {
                out += fmt(", check %s", ok_wrong(r[count] == Check8(r, size_t(count))));
            }
            return out + cut;
        }
        case WK_MEM_WRITE:
            // The reply to a one-byte write is traced but not interpreted.
            if (req_n >= size_t(MEM_HEADER) && req[10] == 1) return "memory write reply (not examined)" + cut;
            if (n < 1) return "memory write reply" + cut;
            return fmt("memory write status 0x%02X: %s", r[0], status_meaning(r[0]));
        case WK_SET_ADDRESS:
        case WK_SET_BAUD:
        case WK_WRITE_CLOCK:
        case WK_ADJUST_CLOCK:
            if (n < 1) return "status" + cut;
            return fmt("status 0x%02X: %s", r[0], status_meaning(r[0]));
        case WK_READ_CLOCK:
            if (n < size_t(READ_CLOCK_REPLY)) return "clock reply" + cut;
            return fmt("clock reply, check %s", ok_wrong(r[7] == Check8(r, 7)));
        case WK_LAST_ERROR: {
            if (n <= size_t(LAST_ERROR_REASON_BYTE)) return "last-error reply" + cut;
            const uint8_t code = r[LAST_ERROR_REASON_BYTE];
            if (code == 0) return "last error: none" + cut;
            // A printable code is also shown as its character, any other as '?'.
            return fmt("last error 0x%02X '%c': %s", code, code >= 0x20 && code < 0x7F ? code : '?',
                       login_refusal_text(code)) + cut;
        }
        case WK_STATUS: {
            StatusReply st;
            if (n < size_t(STATUS_REPLY_LEN)) return "status reply" + cut;
            // A failed check still gives a line, without the decoded fields.
            if (decode_status_reply(r, &st) != RES_OK) return "status reply, check WRONG";
            return fmt("status reply: nozzle %u state 0x%02X counter %02X%02X.%02X, check ok", st.nozzle,
                       st.state, st.counter[0], st.counter[1], st.counter[2]);
        }
        case WK_CPU_INFO: {
            CpuInfo cpu;
            if (n < size_t(CPU_INFO_SIZE)) return "processor information" + cut;
            if (ParseCpuInfo(r, &cpu) != RES_OK) return "processor information, check WRONG";
            return fmt("processor STM32%c%03d, flash %uK, page %u bytes, check ok", cpu.family(),
                       cpu.part_number(), cpu.flash_bytes() / 1024, cpu.page_bytes());
        }
        case WK_BOOT_ENTER:
        case WK_BOOT_LEAVE:
            if (n < 1) return "boot mode reply" + cut;
            return fmt("boot mode reply 0x%02X: %s", r[0], r[0] == 0 ? "accepted" : "not accepted");
        case WK_BOOT_BLOCK:
            if (n < 1) return "block acknowledgement" + cut;
            return fmt("block acknowledgement 0x%02X", r[0]);
        case WK_PUMP_COMMAND:
        case WK_PRICE:
            if (n < 1) return "command reply" + cut;
            return fmt("command reply 0x%02X: %s", r[0], r[0] == 0 ? "done" : "not done");
        // A request of unknown kind leaves its reply bytes without meaning.
        default: return "bytes without a request that asks for them";
    }
}

// --- the stream ----------------------------------------------------------------

void WireTrace::emit(uint32_t ms, const char* dir, const uint8_t* d, int n,
                     const std::string& meaning) {
    int from = -1, to = -1;
    // Only sent lines are masked, chosen by the first letter of dir: received bytes and "PURGED"
    // lines are shown whole.
    if (dir[0] == 'T') mask_range(d, size_t(n), &from, &to);
    // Each line is the time right-aligned in 10 columns, the direction padded to 6, the hex bytes,
    // then " | " and the meaning.
    std::string line = fmt("%10u ms  %-6s ", ms, dir);
    line += hex(d, n, from, to);
    line += "  | ";
    line += meaning;
    sink_(ctx_, line.c_str());
}

void WireTrace::finish_request() {
    if (req_n_ == 0) return;
    // The request is copied to last_ before req_ is reused by the next byte, so the reply can
    // still be described against it; expect_ tells rx when that reply is complete.
    emit(req_ms_, "TX", req_, req_n_, describe_request(req_, size_t(req_n_)));
    memcpy(last_, req_, size_t(req_n_));
    last_n_ = req_n_;
    const WireShape s = wire_shape(req_, size_t(req_n_));
    expect_ = s.reply_len;
    req_n_ = 0;
}

void WireTrace::finish_reply(bool complete) {
    if (rep_n_ == 0) return;
    // Without a kept request, the reply bytes are shown with no meaning.
    std::string meaning = last_n_ ? describe_reply(last_, size_t(last_n_), rep_, size_t(rep_n_), complete)
                                  : "bytes without a request that asks for them";
    emit(rep_ms_, "RX", rep_, rep_n_, meaning);
    rep_n_ = 0;
    // A reply is answered once; whatever comes after it belongs to no request.
    last_n_ = 0;
    expect_ = 0;
}

void WireTrace::tx(uint32_t ms, const uint8_t* data, int n) {
    for (int i = 0; i < n; ++i) {
        // The work below is done only at the first byte of a request.
        if (req_n_ == 0) {
            // A new request ends the wait for the last one's reply.
            finish_reply(false);
            // finish_reply clears last_n_ whenever reply bytes were gathered, so this line appears
            // only when a reply was expected and not one byte of it came.
            if (last_n_ && expect_ != 0) {
                sink_(ctx_, fmt("%10u ms  %-6s (nothing)  | no reply", ms, "RX").c_str());
                last_n_ = 0;
                expect_ = 0;
            }
            req_ms_ = ms;
        }
        if (req_n_ < BUF) req_[req_n_++] = data[i];
        // The shape is recomputed after each byte because a memory request's length is known only
        // once its count byte is in; a request reaching BUF bytes is closed as it is.
        const WireShape s = wire_shape(req_, size_t(req_n_));
        if (req_n_ >= HEAD && s.frame_len > 0 && req_n_ >= s.frame_len) finish_request();
        else if (req_n_ >= BUF) finish_request();
    }
}

void WireTrace::rx(uint32_t ms, const uint8_t* data, int n) {
    if (req_n_) finish_request();  // a request cut short is shown as it is
    for (int i = 0; i < n; ++i) {
        if (rep_n_ == 0) rep_ms_ = ms;
        if (rep_n_ < BUF) rep_[rep_n_++] = data[i];
        // A text reply has no fixed length: it ends at a 0x00 or 0x7F byte, which is kept in the
        // trace, or at WIRE_TEXT_MAX bytes.
        if (expect_ == WIRE_TEXT_REPLY) {
            const uint8_t b = data[i];
            if (b == 0x00 || b == 0x7F || rep_n_ >= WIRE_TEXT_MAX) finish_reply(true);
        } else if (expect_ > 0 && rep_n_ >= expect_) {
            finish_reply(true);
        } else if (rep_n_ >= BUF) {
            finish_reply(false);
        }
    }
}

void WireTrace::purged(uint32_t ms, const uint8_t* data, int n) {
    // Gathered bytes are emitted first, so the purged line follows them in the trace and is never
    // matched to a request.
    flush();
    emit(ms, "PURGED", data, n, "received but never read: stray bytes or a late reply");
}

void WireTrace::flush() {
    // The request goes out before the reply, keeping the order in which they were seen.
    if (req_n_) finish_request();
    if (rep_n_) {
        // A text reply that stopped without a terminator is accepted as it is.
        finish_reply(false);
    }
}
