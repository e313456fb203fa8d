// The firmware download through a device's boot mode, without any window:
// the window's "Firmware update" and the command-line program's firmware
// command both run it, and each shows its messages and progress its own way.
//
// The download asks for the processor information (0xF4), checks the image
// against it before the device is touched, enters boot mode (0xFA, twice),
// raises the line rate for the download when it can (0xF5 and its body, only
// on a serial port and only to a rate both ends take), sends the image as
// 276-byte blocks (0xF3) read 272 bytes at a time from the file, each
// acknowledged by one byte, and always ends the same way once boot mode was
// entered: leave boot mode (0xF1). The line goes back to its configured
// settings on every way out.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/config.h"
#include "port/port.h"
#include "workflow/callbacks.h"
#include "workflow/session.h"

// The image file, read sequentially 272 bytes at a time; never held in
// memory as a whole. Only a regular file opens: a directory opens but cannot
// be read, and a pipe or device could block the download for ever.
class FirmwareFile {
public:
    explicit FirmwareFile(const char* path);  // UTF-8 name
    ~FirmwareFile() { close(); }
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;

    bool is_open() const { return f_ != nullptr; }
    // Why it is not open: a FileResult and the system's reason.
    int open_result() const { return open_result_; }
    int os_error() const { return os_error_; }
    uint64_t size() const { return size_; }
    // Up to n bytes; 0 at the end. *error is set when reading failed.
    size_t read(uint8_t* dest, size_t n, bool* error);
    void close();

private:
    int open_result_ = 0;
    int os_error_ = 0;
    FILE* f_ = nullptr;
    uint64_t size_ = 0;
};

// Where the download goes and at which rates.
struct FirmwareTarget {
    PortHandle port = 0;
    uint8_t address = 0;
    // The configured line: reply waits are counted at its rate, and the line
    // is put back to it when the download ends.
    ConnectionSettings line = DEFAULT_CONNECTION_SETTINGS;
    // The rate to raise the line to for the download (0: keep it) and the
    // rate it is taken to run at now; equal rates mean no raise.
    int max_baud = 0;
    int current_baud = 0;
};

enum FirmwareResult {
    FW_DONE = 0,           // every block acknowledged and boot mode left
    FW_NO_CPU_INFO,        // no processor reply
    FW_CPU_BAD_CHECK,      // the processor reply's check value is wrong
    FW_EMPTY_IMAGE,        // nothing to send
    FW_BAD_PAGE_SIZE,      // the device reports a page size the download cannot use
    FW_IMAGE_TOO_LARGE,    // the image does not fit into the device's flash
    FW_BOOT_NO_ANSWER,     // boot mode not entered: the device did not answer
    FW_BOOT_REFUSED,       // boot mode not entered: the device answered otherwise
    FW_RAISE_FAILED,       // the port could not follow the raised rate
    FW_READ_ERROR,         // the image file could not be read
    FW_NO_ACK,             // a block was not acknowledged
    FW_NOT_LEFT,           // every block acknowledged, but boot mode not left
};

namespace workflow {

// The download of an open image file. Before boot mode is entered nothing
// but the processor query is sent; once it was entered, every way out leaves
// it again. A failed download keeps its own result even when leaving boot
// mode failed too. Lines go to log, verdicts to alert, each block to
// progress; a pass comes where the download waits anyway.
FirmwareResult download_firmware(const FirmwareTarget& target, FirmwareFile& file, const Callbacks& cb);

// Switches the device at address into boot mode (enter != 0, 0xFA) or back
// to its normal firmware (0xF1): up to seven attempts of 500 ms each (plus
// the line time at line's rate), a pass after every failed attempt.
// RES_OK when the device answered 0x00, RES_REFUSED when it answered only
// otherwise, RES_TIMEOUT when it never answered.
int switch_boot_mode(PortHandle port, uint8_t address, int enter, const ConnectionSettings& line,
                     const Callbacks& cb);

// "Firmware update" and the download of "Extended firmware update": the
// image at path to the device at address, over the session's port and
// line; max_baud and current_baud as the window's fields show them. A file
// that cannot be opened is "Cannot open file.".
FirmwareResult update_firmware(Session& s, const Callbacks& cb, uint8_t address, const char* path, int max_baud,
                               int current_baud);

// "Extended firmware update", before the file is chosen: the device at
// address must answer and have firmware of its own. RES_OK with *ident;
// otherwise the alert ("No connection", "Unsupported device") was shown and
// the result tells why.
int identify_for_update(Session& s, const Callbacks& cb, uint8_t address, DeviceIdent* ident);
// Then its text identifier, logged in UTF-8 when it comes (and kept in
// text_utf8, TEXT_ID_UTF8_SIZE bytes, when given; empty when it did not).
void log_text_identifier(Session& s, const Callbacks& cb, uint8_t address, char* text_utf8 = nullptr);

// "Firmware update": an image file chosen for the device type of the last
// identification, "Start updating?", the download to the pump.
void start_firmware_update(Session& s, const Callbacks& cb, int max_baud, int current_baud);
// "Extended firmware update" to the device at address (the pump address
// stays): identified, its text identifier logged, a file chosen for its
// type, "Start updating?", the download.
void start_extended_update(Session& s, const Callbacks& cb, uint8_t address, int max_baud, int current_baud);

// "Leave bootloader" at the pump address; true when the device left it.
bool leave_bootloader(Session& s, const Callbacks& cb);

}  // namespace workflow
