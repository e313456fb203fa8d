#include "firmware/firmware_update.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include "core/boot_frames.h"
#include "core/catalog.h"
#include "core/codepage.h"
#include "core/connection.h"
#include "core/records.h"
#include "port/clock.h"
#include "port/port.h"
#include "protocol/frame.h"
#include "protocol/run.h"
#include "protocol/zove_device.h"
#include "ui/dialogs.h"
#include "ui/main_form.h"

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
uint32_t bits_per_char() {
    const ConnectionSettings& c = connection_settings;
    const int data = c.data_bits >= 5 && c.data_bits <= 8 ? c.data_bits : 8;
    const int stop = c.stop_bits == 2 ? 2 : 1;
    const int parity = (c.parity == 'N' || c.parity == 'n') ? 0 : 1;
    return uint32_t(1 + data + parity + stop);
}

// Time the bytes need on the wire at a rate, rounded up.
uint32_t line_time_ms(uint32_t bytes, int baud) {
    const uint64_t rate = baud > 0 ? uint64_t(baud) : 4800;  // as the port layer takes 0
    return uint32_t((uint64_t(bytes) * bits_per_char() * 1000 + rate - 1) / rate);
}

// A write returns when the bytes are queued, not when they have been sent:
// a reply can only begin once the request has left the transmitter, so every
// reply wait is counted from then (the line time of request and reply added).
uint32_t reply_wait_ms(uint32_t reply_ms, uint32_t line_bytes, int baud) {
    const uint32_t ms = reply_ms + line_time_ms(line_bytes, baud);
    return ms > 32767 ? 32767 : ms;  // the 16-bit clock's reach
}

// Waits, bounded by the line time and a margin, until the port has sent what
// was written (ports without a transmitter queue of their own report that at
// once). The bound counts sleeps, so it holds even if the clock stood still.
void wait_tx_empty(uint32_t bytes, int baud) {
    const uint32_t limit = line_time_ms(bytes, baud) + TX_DRAIN_MARGIN_MS;
    for (uint32_t i = 0; i < limit && !PortTxEmpty(port_handle()); ++i) SleepMs(1);
}

int set_line(int baud) {
    const ConnectionSettings& c = connection_settings;
    return PortSetLine(port_handle(), baud, uint8_t(c.data_bits), c.parity, uint8_t(c.stop_bits));
}

void restore_line() { set_line(connection_settings.baud_rate); }

// Lets the toolkit repaint the log pane and handle pending events. Buttons
// pressed meanwhile are ignored by the operation interlock.
void event_pass() { Fl::check(); }

int field_number(const char* text) {
    const int64_t v = parse_leading_int(text ? text : "");
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}

// The progress number shown in the log pane, replaced in place at the
// position where it was written, whatever text arrives after it.
class Progress {
public:
    void show(uint32_t offset) {
        Fl_Text_Buffer* b = log_buffer();
        if (!b) return;
        char text[16];
        snprintf(text, sizeof text, "%05X", unsigned(offset));
        if (pos_ >= 0 && pos_ + len_ <= b->length()) {
            b->replace(pos_, pos_ + len_, text);
        } else {
            pos_ = b->length();
            b->append(text);
        }
        len_ = int(strlen(text));
        if (main_form && main_form->log_pane && main_form->log_pane->buffer() == b)
            main_form->log_pane->scroll(b->count_lines(0, b->length()), 0);
    }

private:
    int pos_ = -1;
    int len_ = 0;
};

class ImageFile {
public:
    explicit ImageFile(const char* path) : f_(path ? fopen(path, "rb") : nullptr) {
        struct stat st = {};
        // Only a regular file: a directory opens but cannot be read, and a
        // pipe or device could block the download for ever.
        if (f_ && (fstat(fileno(f_), &st) != 0 || !S_ISREG(st.st_mode))) close();
        if (f_) size_ = uint64_t(st.st_size);
    }
    ~ImageFile() { close(); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool is_open() const { return f_ != nullptr; }
    uint64_t size() const { return size_; }
    // Up to n bytes; 0 at the end. *error is set when reading failed.
    size_t read(uint8_t* dest, size_t n, bool* error) {
        if (!f_) return 0;
        const size_t got = fread(dest, 1, n, f_);
        if (got < n && ferror(f_)) *error = true;
        return got;
    }
    void close() {
        if (f_) fclose(f_);
        f_ = nullptr;
    }

private:
    FILE* f_;
    uint64_t size_ = 0;
};

// The line goes back to its configured settings when the download ends,
// whichever way it ends.
struct LineRestorer {
    ~LineRestorer() { restore_line(); }
};

// The processor information: the reply, or false after logging why not.
bool ask_cpu_info(uint8_t address, CpuInfo* cpu) {
    SendShortCommand(port_handle(), address, CMD_CPU_INFO);
    const uint32_t wait = reply_wait_ms(CPU_REPLY_MS, SHORT_FRAME + CPU_INFO_SIZE, connection_settings.baud_rate);
    const uint16_t deadline = uint16_t(Now16() + wait);
    for (uint32_t waited = 0; PortAvailable(port_handle()) < CPU_INFO_SIZE; ++waited) {
        if (Deadline16Reached(deadline) || waited > wait) {
            log_line(tr("Error detecting CPU type"));
            return false;
        }
        SleepMs(1);
    }
    uint8_t reply[CPU_INFO_SIZE];
    PortRead(port_handle(), reply, CPU_INFO_SIZE);
    if (ParseCpuInfo(reply, cpu) != RES_OK) {
        log_line(tr("CRC error"));
        return false;
    }
    char line[200];
    snprintf(line, sizeof line, tr("STM32%c%03d, flash=%dK, page=%d bytes"), cpu->family(), cpu->part_number(),
             int(cpu->flash_16k) * 16, int(cpu->page_bytes()));
    log_line(line);
    return true;
}

// The image against the processor, before the device is touched.
bool plan_download(const CpuInfo& cpu, uint64_t image_bytes, DownloadPlan* plan) {
    switch (PlanDownload(cpu, image_bytes, plan)) {
    case PLAN_OK: return true;
    case PLAN_EMPTY_IMAGE: dlg_alert(tr("The image file is empty.")); break;
    case PLAN_BAD_PAGE_SIZE: dlg_alert(tr("The device reports a page size the download cannot use.")); break;
    case PLAN_IMAGE_TOO_LARGE: dlg_alert(tr("The image is larger than the device's flash.")); break;
    }
    return false;
}

// The rate the port can be set to: tried, then put back, while nothing is
// on the way, so the device is never moved to a rate the port cannot follow.
bool port_takes_rate(int baud) {
    const bool ok = set_line(baud) == 0;
    restore_line();
    return ok;
}

enum RaiseResult { RAISE_NONE, RAISE_DONE, RAISE_FAILED };

// The temporary raise of the line rate in boot mode. *line_baud is the rate
// the line runs at afterwards.
RaiseResult raise_baud(uint8_t address, const CpuInfo& cpu, int* line_baud) {
    const int max = main_form && main_form->max_baud_field ? field_number(main_form->max_baud_field->value())
                                                           : connection_settings.max_baud_rate;
    const int current = main_form && main_form->baud_field ? field_number(main_form->baud_field->value())
                                                          : connection_settings.baud_rate;
    if (max == current || !cpu.can_raise_baud() || max == 0) return RAISE_NONE;
    // Only a serial port has a rate of its own: behind a network converter
    // the device would move to a rate the converter does not speak.
    uint8_t body[BAUD_BODY_SIZE];
    if (max < 0 || PortKindOf(port_handle()) != PORT_SERIAL || !BuildBaudBody(uint32_t(max), body) ||
        !port_takes_rate(max)) {
        char line[200];
        snprintf(line, sizeof line, tr("The baud rate stays at %d"), *line_baud);
        log_line(line);
        return RAISE_NONE;
    }
    log_line(tr("Increasing baud rate temporarily..."));
    event_pass();
    SleepMs(RAISE_PAUSE_MS);
    SendShortCommand(port_handle(), address, CMD_BOOT_BAUD);
    PortWrite(port_handle(), body, BAUD_BODY_SIZE);
    wait_tx_empty(SHORT_FRAME + BAUD_BODY_SIZE, *line_baud);
    SleepMs(RAISE_SETTLE_MS);
    if (set_line(max) != 0) {
        log_line(tr("Cannot set the raised baud rate"));
        return RAISE_FAILED;
    }
    *line_baud = max;
    char line[200];
    snprintf(line, sizeof line, tr("New baud rate is set %d"), max);
    log_line(line);
    event_pass();
    return RAISE_DONE;
}

// The blocks of the image; false when the download did not complete.
bool send_blocks(uint8_t address, ImageFile& file, const DownloadPlan& plan, int line_baud) {
    // One frame, filled in place block by block (fixed storage, never the
    // whole image).
    static uint8_t frame[BLOCK_FRAME_SIZE];
    const uint32_t ack_wait = reply_wait_ms(BLOCK_ACK_MS, SHORT_FRAME + BLOCK_FRAME_SIZE + 1, line_baud);
    Progress progress;
    BlockCursor at(plan.layout);
    // The plan's block count bounds the loop: a file that grew after the
    // check cannot write beyond the flash it was checked against.
    for (uint32_t k = 0; k < plan.blocks; ++k) {
        bool error = false;
        const size_t n = file.read(frame + BLOCK_DATA_POS, BLOCK_DATA_SIZE, &error);
        if (error) {
            dlg_alert(tr("Cannot read the image file."));
            return false;
        }
        if (n == 0) break;
        BuildBlockFrame(at, frame + BLOCK_DATA_POS, n, frame);
        SendShortCommand(port_handle(), address, CMD_BOOT_BLOCK);
        PortWrite(port_handle(), frame, BLOCK_FRAME_SIZE);
        progress.show(at.offset);
        event_pass();
        uint8_t ack = 0;
        // Any byte is the acknowledgement, whatever its value.
        if (PortReadByte(port_handle(), &ack, ack_wait) != 1) {
            dlg_alert(tr("Timeout. Operation not finished"));
            return false;
        }
        at.advance(plan.layout);
    }
    return true;
}

}  // namespace

int boot_switch(uint8_t address, int enter) {
    const uint8_t command = enter ? CMD_BOOT_ENTER : CMD_BOOT_LEAVE;
    const uint32_t wait = reply_wait_ms(BOOT_REPLY_MS, SHORT_FRAME + 1, connection_settings.baud_rate);
    for (int attempt = 0; attempt < BOOT_ATTEMPTS; ++attempt) {
        SendShortCommand(port_handle(), address, command);
        const uint16_t deadline = uint16_t(Now16() + wait);
        for (uint32_t waited = 0;; ++waited) {
            if (PortAvailable(port_handle()) > 0) {
                uint8_t b = 0xFF;
                PortRead(port_handle(), &b, 1);
                if (b == 0x00) return 1;
                break;  // any other answer ends this attempt
            }
            if (Deadline16Reached(deadline) || waited > wait) break;
            SleepMs(1);
        }
        event_pass();
    }
    return 0;
}

void update_firmware(const char* path) {
    LineRestorer restore;
    const uint8_t address = connection_settings.pump_address;
    ImageFile file(path);
    if (!file.is_open()) {
        dlg_alert(tr("Cannot open file."));
        return;
    }
    CpuInfo cpu;
    if (!ask_cpu_info(address, &cpu)) return;
    DownloadPlan plan;
    if (!plan_download(cpu, file.size(), &plan)) return;
    if (boot_switch(address, 1) == 0) {
        log_line(tr("Error!\n"));
        return;
    }
    boot_switch(address, 1);  // a second time, as the boot loader expects

    // From here on the device is in boot mode: every way out leaves it.
    int line_baud = connection_settings.baud_rate;
    bool done = raise_baud(address, cpu, &line_baud) != RAISE_FAILED;
    if (done) {
        log_line(tr("Writing data..."));
        event_pass();
        done = send_blocks(address, file, plan, line_baud);
    }
    file.close();
    log_line(tr("\n\nFinished. Returning to a normal mode"));
    event_pass();
    if (boot_switch(address, 0)) {
        log_line(tr("OK"));
        event_pass();
    } else {
        log_line(tr("Error!"));
    }
    // "OK" above only says that boot mode was left; a failed download must
    // not end with it as the last word.
    if (!done) log_line(tr("Firmware update not finished"));
}

void xMainForm::start_firmware_update() {
    const char* chosen = dlg_file_chooser(tr("Select a file"), FirmwareFilter(last_ident.type, false), 0, nullptr);
    if (!chosen) return;
    const std::string path = chosen;  // the next dialog reuses the answer's storage
    if (dlg_choice(tr("Start updating?"), tr("No"), tr("Yes"), nullptr) != 1) return;
    update_firmware(path.c_str());
}

namespace {

// The controller object's address and the current pump address as they
// were before the extended update, put back on every way out.
struct AddressRestorer {
    uint8_t device_address = zove_device.address;
    uint8_t pump_address = connection_settings.pump_address;
    ~AddressRestorer() {
        zove_device.address = device_address;
        connection_settings.pump_address = pump_address;
    }
};

bool extended_type(uint8_t type) {
    return type == 0x16 || type == 0x18 || type == 0x23 || type == 0x24 || type == 0x25;
}

}  // namespace

void xMainForm::start_extended_update() {
    const char* answer = dlg_input(tr("Enter device address"), "");
    if (!answer) return;
    const int parsed = ParseExtendedAddress(answer);
    if (parsed < 0) {
        dlg_alert(tr("The device address must be a hexadecimal number from 1 to EF."));
        return;
    }
    const uint8_t device = uint8_t(parsed);
    AddressRestorer restore;
    ZOVEDevice& dev = zove_device;
    dev.address = connection_settings.pump_address;
    DeviceIdent ident = {0, 0, 0};
    if (run_to_completion(dev, [&] { return dev.Identify(&ident, device); }) != RES_OK) {
        dlg_alert(tr("No connection"));
        return;
    }
    if (!extended_type(ident.type)) {
        dlg_alert(tr("Unsupported device"));
        return;
    }
    char text[TEXT_ID_SIZE + 127] = {};  // ReadTextId may fill 129 and more
    if (run_to_completion(dev, [&] { return dev.ReadTextId(text); }) == RES_OK) {
        text[TEXT_ID_SIZE - 1] = 0;
        char utf8[TEXT_ID_UTF8_SIZE];
        cp866_to_utf8(text, utf8, sizeof utf8);
        log_line(utf8);
    }
    dev.address = connection_settings.pump_address;
    connection_settings.pump_address = device;  // the boot commands go to the device
    const char* chosen = dlg_file_chooser(tr("Select a file"), FirmwareFilter(ident.type, true), 0, nullptr);
    if (!chosen) return;
    const std::string path = chosen;
    if (dlg_choice(tr("Start updating?"), tr("No"), tr("Yes"), nullptr) != 1) return;
    update_firmware(path.c_str());
}

int xMainForm::leave_bootloader() { return boot_switch(connection_settings.pump_address, 0); }
