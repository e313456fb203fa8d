// Frames of the devices' boot mode, the firmware download's plan and its
// checks, without any port or toolkit: the tool builds its requests with
// these and the simulator's boot loader parses them with the same code.
//
// The download: 0xF4 asks for the processor information (8 bytes with a
// check), 0xFA enters and 0xF1 leaves boot mode (one status byte each),
// 0xF5 moves the line to another rate (followed by a 4-byte body), and 0xF3
// writes one block (followed by a 276-byte frame: page, block index, 272
// bytes of the image file, check). Each block stands for 256 bytes of flash,
// so the page number advances every page-size / 256 blocks, starting at a
// first page that depends on the page size.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t CMD_BOOT_LEAVE = 0xF1;
constexpr uint8_t CMD_BOOT_BLOCK = 0xF3;
constexpr uint8_t CMD_CPU_INFO = 0xF4;
constexpr uint8_t CMD_BOOT_BAUD = 0xF5;
constexpr uint8_t CMD_BOOT_ENTER = 0xFA;

constexpr int CPU_INFO_SIZE = 8;
constexpr int BAUD_BODY_SIZE = 4;
constexpr int BLOCK_FRAME_SIZE = 276;
constexpr int BLOCK_DATA_SIZE = 272;
constexpr int BLOCK_DATA_POS = 3;
// Flash bytes one block stands for; also the step of the shown progress.
constexpr uint32_t BLOCK_FLASH_SIZE = 0x100;

constexpr uint8_t CPU_FLAG_L_FAMILY = 0x40;
constexpr uint8_t CPU_FLAG_BAUD_RAISE = 0x80;

// The processor information reply, kept as the raw fields it travels in.
struct CpuInfo {
    uint8_t part_code = 0;   // byte 0: high nibble hundreds, low nibble units
    uint8_t flash_16k = 0;   // byte 1: flash size in 16 KiB units
    uint8_t page_kib = 0;    // byte 2: page size in KiB
    uint8_t reserved3 = 0;   // bytes 3, 4 and 6: the device's own
    uint8_t reserved4 = 0;
    uint8_t flags = 0;       // byte 5: CPU_FLAG_*
    uint8_t reserved6 = 0;

    int part_number() const { return (part_code >> 4) * 100 + (part_code & 0x0F); }
    char family() const { return (flags & CPU_FLAG_L_FAMILY) ? 'L' : 'F'; }
    uint32_t flash_bytes() const { return uint32_t(flash_16k) * 16 * 1024; }
    uint32_t page_bytes() const { return uint32_t(page_kib) * 1024; }
    bool can_raise_baud() const { return (flags & CPU_FLAG_BAUD_RAISE) != 0; }
};

// RES_OK and the fields, or RES_BAD_CHECK (out untouched) when byte 7 is not
// the check value of bytes 0..6.
int ParseCpuInfo(const uint8_t reply[CPU_INFO_SIZE], CpuInfo* out);
void BuildCpuInfo(const CpuInfo& info, uint8_t reply[CPU_INFO_SIZE]);

// The 0xF5 body carries rate / 100 in 16 bits. Only rates that it carries
// exactly are accepted: a multiple of 100 from 100 up to 6553500.
bool BaudBodyFits(uint32_t baud);
// Builds the body; false (nothing written) when the rate does not fit.
bool BuildBaudBody(uint32_t baud, uint8_t body[BAUD_BODY_SIZE]);
// RES_OK and the rate, or RES_BAD_CHECK.
int ParseBaudBody(const uint8_t body[BAUD_BODY_SIZE], uint32_t* baud);

// Where blocks go for a page size: first page number and blocks per page.
struct PageLayout {
    uint16_t first_page = 0;
    uint16_t blocks_per_page = 0;
};
// false for a page size below 256 bytes (no block would complete a page, so
// the page number could never advance) and above 64 KiB (the block index is
// one byte).
bool PageLayoutFor(uint32_t page_bytes, PageLayout* out);

// Number of 0xF3 blocks an image of this many bytes is sent as.
uint32_t BlockCount(uint64_t image_bytes);

// The share of a download done, in whole percent (rounded down, so 100 only
// when every block is): done blocks of total; 0 when total is 0.
unsigned PercentDone(uint32_t done, uint32_t total);

enum DownloadPlanResult {
    PLAN_OK,
    PLAN_EMPTY_IMAGE,
    PLAN_BAD_PAGE_SIZE,
    PLAN_IMAGE_TOO_LARGE,
};
struct DownloadPlan {
    PageLayout layout;
    uint32_t blocks = 0;
};
// Checks an image against the reported processor before boot mode is
// entered: not empty, a usable page size, and every block's flash inside
// the reported flash (counted from the first page on).
DownloadPlanResult PlanDownload(const CpuInfo& cpu, uint64_t image_bytes, DownloadPlan* plan);

// Position of the next block: page, index within the page and the flash
// offset shown as progress.
struct BlockCursor {
    uint16_t page = 0;
    uint8_t block = 0;
    uint32_t offset = 0;

    explicit BlockCursor(const PageLayout& layout) : page(layout.first_page) {}
    void advance(const PageLayout& layout);
};

// Builds the 276-byte frame of one block from n (at most 272) bytes of the
// image; the bytes after them are 0xFF, whatever the frame held before.
void BuildBlockFrame(const BlockCursor& at, const uint8_t* data, size_t n,
                     uint8_t frame[BLOCK_FRAME_SIZE]);
// RES_OK with the page and block index, or RES_BAD_CHECK. The data are at
// frame + BLOCK_DATA_POS.
int ParseBlockFrame(const uint8_t frame[BLOCK_FRAME_SIZE], uint16_t* page, uint8_t* block);

// --- choosing the image and the target --------------------------------------

// Device types that have firmware the tool can download: the two
// controllers (0x23, 0x24) and the peripheral devices on their line (0x16,
// 0x18, 0x25).
bool FirmwareDeviceType(uint8_t device_type);

// The file chooser's filter for a device type: for "Firmware update"
// (extended false) every type but 0x24 gets the pulse-meter board's filter;
// for "Extended firmware update" nullptr when the type has no firmware here.
// The filter comes translated (its description is a text of the program).
const char* FirmwareFilter(uint8_t device_type, bool extended);

// The device address typed for "Extended firmware update", read as a
// hexadecimal number ("1A", "0x1a"). -1 when it is not one, or is 0 (the
// broadcast address) or 0xF0 and above (reserved, and never an address the
// user can mean when the number has more than two digits).
int ParseExtendedAddress(const char* text);
