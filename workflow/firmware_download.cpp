#include "workflow/firmware_download.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/boot_frames.h"
#include "core/catalog.h"
#include "core/codepage.h"
#include "core/file_io.h"
#include "port/clock.h"
#include "protocol/frame.h"
#include "protocol/raw_request.h"
#include "protocol/run.h"
#include "protocol/zove_device.h"
#include "workflow/identify.h"
#include "workflow/safety.h"

FirmwareFile::FirmwareFile(const char* path) : f_(open_input_file(path, &open_result_, &os_error_)) {
    struct stat st = {};
    if (f_ && fstat(fileno(f_), &st) != 0) close();
    if (f_) size_ = uint64_t(st.st_size);
}

size_t FirmwareFile::read(uint8_t* dest, size_t n, bool* error) {
    if (!f_) return 0;
    const size_t got = fread(dest, 1, n, f_);
    if (got < n && ferror(f_)) *error = true;
    return got;
}

void FirmwareFile::close() {
    if (f_) fclose(f_);
    f_ = nullptr;
}

namespace workflow {

namespace {

constexpr int BOOT_ATTEMPTS = 7;
constexpr uint32_t BOOT_REPLY_MS = 500;
constexpr uint32_t CPU_REPLY_MS = 250;
constexpr uint32_t BLOCK_ACK_MS = 500;
constexpr uint32_t RAISE_PAUSE_MS = 10;
// The device switches its line after the body; the tool follows once the
// body has surely been taken.
constexpr uint32_t RAISE_SETTLE_MS = 100;
// Beyond the line time of what was written, for the transmitter to drain.
constexpr uint32_t TX_DRAIN_MARGIN_MS = 200;
constexpr int SHORT_FRAME = 4;

// Bits one character takes on the line: start, data, parity, stop.
uint32_t bits_per_char(const ConnectionSettings& c) {
    const int data = c.data_bits >= 5 && c.data_bits <= 8 ? c.data_bits : 8;
    const int stop = c.stop_bits == 2 ? 2 : 1;
    const int parity = (c.parity == 'N' || c.parity == 'n') ? 0 : 1;
    return uint32_t(1 + data + parity + stop);
}

// Time the bytes need on the wire at a rate, rounded up.
uint32_t line_time_ms(const ConnectionSettings& c, uint32_t bytes, int baud) {
    const uint64_t rate = baud > 0 ? uint64_t(baud) : 4800;  // as the port layer takes 0
    return uint32_t((uint64_t(bytes) * bits_per_char(c) * 1000 + rate - 1) / rate);
}

// A write returns when the bytes are queued, not when they have been sent:
// a reply can only begin once the request has left the transmitter, so every
// reply wait is counted from then (the line time of request and reply added).
uint32_t reply_wait_ms(const ConnectionSettings& c, uint32_t reply_ms, uint32_t line_bytes, int baud) {
    return reply_ms + line_time_ms(c, line_bytes, baud);
}

class Download {
public:
    Download(const FirmwareTarget& t, FirmwareFile& file, const Callbacks& cb)
        : t_(t), file_(file), cb_(cb) {}
    // The line goes back to its configured settings when the download ends,
    // whichever way it ends.
    ~Download() { restore_line(); }

    FirmwareResult run();

private:
    void log(const char* text) { cb_.log(text); }
    void alert(const char* text) { cb_.alert(text); }
    void pass() { cb_.pass(); }
    int set_line(int baud) {
        const ConnectionSettings& c = t_.line;
        return PortSetLine(t_.port, baud, uint8_t(c.data_bits), c.parity, uint8_t(c.stop_bits));
    }
    void restore_line() { set_line(t_.line.baud_rate); }

    FirmwareResult ask_cpu_info(CpuInfo* cpu);
    FirmwareResult plan(const CpuInfo& cpu, DownloadPlan* plan);
    bool port_takes_rate(int baud);
    void wait_tx_empty(uint32_t bytes, int baud);
    FirmwareResult raise_baud(const CpuInfo& cpu, int* line_baud);
    FirmwareResult send_blocks(const DownloadPlan& plan, int line_baud);

    const FirmwareTarget& t_;
    FirmwareFile& file_;
    const Callbacks& cb_;
};

FirmwareResult Download::ask_cpu_info(CpuInfo* cpu) {
    const uint32_t wait = reply_wait_ms(t_.line, CPU_REPLY_MS, SHORT_FRAME + CPU_INFO_SIZE, t_.line.baud_rate);
    uint8_t reply[CPU_INFO_SIZE];
    if (RawRequest(t_.port, t_.address, CMD_CPU_INFO, nullptr, 0, reply, CPU_INFO_SIZE, wait) != RES_OK) {
        log(tr("Error detecting CPU type"));
        return FW_NO_CPU_INFO;
    }
    if (ParseCpuInfo(reply, cpu) != RES_OK) {
        log(tr("CRC error"));
        return FW_CPU_BAD_CHECK;
    }
    char line[200];
    snprintf(line, sizeof line, tr_format("STM32%c%03d, flash=%dK, page=%d bytes"), cpu->family(), cpu->part_number(),
             int(cpu->flash_16k) * 16, int(cpu->page_bytes()));
    log(line);
    return FW_DONE;
}

// The image against the processor, before the device is touched.
FirmwareResult Download::plan(const CpuInfo& cpu, DownloadPlan* plan) {
    switch (PlanDownload(cpu, file_.size(), plan)) {
    case PLAN_OK: return FW_DONE;
    case PLAN_EMPTY_IMAGE: alert(tr("The image file is empty.")); return FW_EMPTY_IMAGE;
    case PLAN_BAD_PAGE_SIZE:
        alert(tr("The device reports a page size the download cannot use."));
        return FW_BAD_PAGE_SIZE;
    case PLAN_IMAGE_TOO_LARGE: alert(tr("The image is larger than the device's flash.")); return FW_IMAGE_TOO_LARGE;
    }
    return FW_BAD_PAGE_SIZE;
}

// The rate the port can be set to: tried, then put back, while nothing is
// on the way, so the device is never moved to a rate the port cannot follow.
bool Download::port_takes_rate(int baud) {
    const bool ok = set_line(baud) == 0;
    restore_line();
    return ok;
}

// Waits, bounded by the line time and a margin, until the port has sent what
// was written (ports without a transmitter queue of their own report that at
// once). The bound counts sleeps, so it holds even if the clock stood still.
void Download::wait_tx_empty(uint32_t bytes, int baud) {
    const uint32_t limit = line_time_ms(t_.line, bytes, baud) + TX_DRAIN_MARGIN_MS;
    for (uint32_t i = 0; i < limit && !PortTxEmpty(t_.port); ++i) SleepMs(1);
}

// The temporary raise of the line rate in boot mode. *line_baud is the rate
// the line runs at afterwards.
FirmwareResult Download::raise_baud(const CpuInfo& cpu, int* line_baud) {
    const int max = t_.max_baud;
    if (max == t_.current_baud || !cpu.can_raise_baud() || max == 0) return FW_DONE;
    // Only a serial port has a rate of its own: behind a network converter
    // the device would move to a rate the converter does not speak.
    uint8_t body[BAUD_BODY_SIZE];
    if (max < 0 || PortKindOf(t_.port) != PORT_SERIAL || !BuildBaudBody(uint32_t(max), body) ||
        !port_takes_rate(max)) {
        char line[200];
        snprintf(line, sizeof line, tr_format("The baud rate stays at %d"), *line_baud);
        log(line);
        return FW_DONE;
    }
    log(tr("Increasing baud rate temporarily..."));
    pass();
    SleepMs(RAISE_PAUSE_MS);
    RawRequest(t_.port, t_.address, CMD_BOOT_BAUD, body, BAUD_BODY_SIZE, nullptr, 0, 0);
    wait_tx_empty(SHORT_FRAME + BAUD_BODY_SIZE, *line_baud);
    SleepMs(RAISE_SETTLE_MS);
    if (set_line(max) != 0) {
        log(tr("Cannot set the raised baud rate"));
        return FW_RAISE_FAILED;
    }
    *line_baud = max;
    char line[200];
    snprintf(line, sizeof line, tr_format("New baud rate is set %d"), max);
    log(line);
    pass();
    return FW_DONE;
}

// The blocks of the image.
FirmwareResult Download::send_blocks(const DownloadPlan& plan, int line_baud) {
    // One frame, filled in place block by block (never the whole image).
    uint8_t frame[BLOCK_FRAME_SIZE];
    const uint32_t ack_wait = reply_wait_ms(t_.line, BLOCK_ACK_MS, SHORT_FRAME + BLOCK_FRAME_SIZE + 1, line_baud);
    BlockCursor at(plan.layout);
    // The plan's block count bounds the loop: a file that grew after the
    // check cannot write beyond the flash it was checked against.
    for (uint32_t k = 0; k < plan.blocks; ++k) {
        bool error = false;
        const size_t n = file_.read(frame + BLOCK_DATA_POS, BLOCK_DATA_SIZE, &error);
        if (error) {
            alert(tr("Cannot read the image file."));
            return FW_READ_ERROR;
        }
        if (n == 0) break;
        BuildBlockFrame(at, frame + BLOCK_DATA_POS, n, frame);
        SendShortCommand(t_.port, t_.address, CMD_BOOT_BLOCK);
        PortWrite(t_.port, frame, BLOCK_FRAME_SIZE);
        cb_.progress(k, plan.blocks, at.offset, false);
        pass();
        uint8_t ack = 0;
        // Any byte is the acknowledgement, whatever its value.
        if (RawReply(t_.port, &ack, 1, ack_wait) != RES_OK) {
            alert(tr("Timeout. Operation not finished"));
            return FW_NO_ACK;
        }
        cb_.progress(k + 1, plan.blocks, at.offset, true);
        at.advance(plan.layout);
    }
    return FW_DONE;
}

FirmwareResult Download::run() {
    CpuInfo cpu;
    FirmwareResult r = ask_cpu_info(&cpu);
    if (r != FW_DONE) return r;
    DownloadPlan p;
    if ((r = plan(cpu, &p)) != FW_DONE) return r;
    const int entered = switch_boot_mode(t_.port, t_.address, 1, t_.line, cb_);
    if (entered != RES_OK) {
        log(tr("Error!\n"));
        return entered == RES_TIMEOUT ? FW_BOOT_NO_ANSWER : FW_BOOT_REFUSED;
    }
    switch_boot_mode(t_.port, t_.address, 1, t_.line, cb_);  // a second time, as the boot loader expects

    // From here on the device is in boot mode: every way out leaves it.
    int line_baud = t_.line.baud_rate;
    r = raise_baud(cpu, &line_baud);
    if (r == FW_DONE) {
        log(tr("Writing data..."));
        pass();
        r = send_blocks(p, line_baud);
    }
    file_.close();
    log(tr("\n\nFinished. Returning to a normal mode"));
    pass();
    const bool left = switch_boot_mode(t_.port, t_.address, 0, t_.line, cb_) == RES_OK;
    if (left) {
        log(tr("OK"));
        pass();
    } else {
        log(tr("Error!"));
    }
    // "OK" above only says that boot mode was left; a failed download must
    // not end with it as the last word.
    if (r != FW_DONE) {
        log(tr("Firmware update not finished"));
        return r;
    }
    return left ? FW_DONE : FW_NOT_LEFT;
}

}  // namespace

int switch_boot_mode(PortHandle port, uint8_t address, int enter, const ConnectionSettings& line,
                     const Callbacks& cb) {
    const uint8_t command = enter ? CMD_BOOT_ENTER : CMD_BOOT_LEAVE;
    const uint32_t wait = reply_wait_ms(line, BOOT_REPLY_MS, SHORT_FRAME + 1, line.baud_rate);
    bool answered = false;
    for (int attempt = 0; attempt < BOOT_ATTEMPTS; ++attempt) {
        uint8_t b = 0xFF;
        if (RawRequest(port, address, command, nullptr, 0, &b, 1, wait) == RES_OK) {
            if (b == 0x00) return RES_OK;
            answered = true;  // any other answer ends this attempt
        }
        cb.pass();
    }
    return answered ? RES_REFUSED : RES_TIMEOUT;
}

FirmwareResult download_firmware(const FirmwareTarget& target, FirmwareFile& file, const Callbacks& cb) {
    Download d(target, file, cb);
    return d.run();
}

FirmwareResult update_firmware(Session& s, const Callbacks& cb, uint8_t address, const char* path, int max_baud,
                               int current_baud) {
    FirmwareTarget target;
    target.port = s.port();
    target.address = address;
    target.line = s.connection_settings;
    target.max_baud = max_baud;
    target.current_baud = current_baud;
    // The program must not end while the device is in its boot loader.
    struct Running {
        Session& s;
        explicit Running(Session& session) : s(session) { s.firmware_download_running = true; }
        ~Running() { s.firmware_download_running = false; }
    } running(s);
    FirmwareFile file(path);
    if (!file.is_open()) {
        cb.alert(tr("Cannot open file."));
        const ConnectionSettings& c = s.connection_settings;
        PortSetLine(s.port(), c.baud_rate, uint8_t(c.data_bits), c.parity, uint8_t(c.stop_bits));
        return FW_READ_ERROR;
    }
    return download_firmware(target, file, cb);
}

int identify_for_update(Session& s, const Callbacks& cb, uint8_t address, DeviceIdent* ident) {
    ZOVEDevice& dev = s.device_at(address);
    *ident = DeviceIdent{0, 0, 0};
    const int r = run_to_completion(dev, [&] { return dev.Identify(ident, address); });
    if (r != RES_OK) {
        cb.alert(tr("No connection"));
        return r;
    }
    if (!FirmwareDeviceType(ident->type)) {
        cb.alert(tr("Unsupported device"));
        return RES_UNSUPPORTED;
    }
    return RES_OK;
}

void log_text_identifier(Session& s, const Callbacks& cb, uint8_t address, char* text_utf8) {
    if (text_utf8) text_utf8[0] = '\0';
    char text[TEXT_ID_SIZE];
    char utf8[TEXT_ID_UTF8_SIZE];
    if (workflow::read_text_identifier(s.device_at(address), text, utf8) != RES_OK) return;
    cb.log(utf8);
    if (text_utf8) memcpy(text_utf8, utf8, sizeof utf8);
}

void start_firmware_update(Session& s, const Callbacks& cb, int max_baud, int current_baud) {
    std::string path;
    if (!cb.choose_file(tr("Select a file"), FirmwareFilter(s.last_ident.type, false), false, &path)) return;
    if (!ask_about_pump(s, cb, tr("Start updating?"))) return;
    update_firmware(s, cb, s.pump_address(), path.c_str(), max_baud, current_baud);
}

void start_extended_update(Session& s, const Callbacks& cb, uint8_t address, int max_baud, int current_baud) {
    DeviceIdent ident;
    if (identify_for_update(s, cb, address, &ident) != RES_OK) return;
    log_text_identifier(s, cb, address);
    std::string path;
    if (!cb.choose_file(tr("Select a file"), FirmwareFilter(ident.type, true), false, &path)) return;
    // The download goes to the device, not to the pump: the question names
    // the device's address as it was typed.
    char device[64];
    snprintf(device, sizeof device, tr_format("Device address %02X"), unsigned(address));
    if (!ask_with_second_line(cb, tr("Start updating?"), device)) return;
    update_firmware(s, cb, address, path.c_str(), max_baud, current_baud);
}

bool leave_bootloader(Session& s, const Callbacks& cb) {
    return switch_boot_mode(s.port(), s.pump_address(), 0, s.connection_settings, cb) == RES_OK;
}

}  // namespace workflow
