// One simulated controller: its memory areas and the state its command areas
// keep (passwords, boot loader, clock, ...), and the configuration it is built
// from. Toolkit- and I/O-free; the model (model.h) answers requests with it.
//
// Each controller answers at the side A and side B addresses stored in its
// own main settings block (area 0, 0x3101, bytes 3 and 4), so a main block
// write that moves an address moves the controller -- from its next restart
// on, as a real board takes new settings at start-up (set address moves it at
// once); the broadcast address 240 is answered by the first controller only.
//
// Area 0 is plain memory 0x0000..0xFFFF (reads beyond it give zeros, writes
// beyond it are answered 0xFE), except the restart byte 0x55 at 0x88FFFF.
// Area 2 reads are plain memory too (0x02 password flags, 0x03 lock byte,
// 0x04 service counts, 0x24 mode byte, 0x30 pressure readings), but writes
// below 0x10 are commands: 0x02 log in (2 bytes LE), 0x04 set the admin
// password, 0x05 set the calibration password (a new value of 0 removes the
// password), 0x08 controller clear, 0x09 clear a wrong-clear counter.
//
// Protected writes: every area 0 write except the restart byte, the area 2
// registers 0x04, 0x05, 0x08, 0x09 and the mode byte 0x24. They are refused
// (status 0xFF) with the last error 'X' while the configuration key is off,
// and, while an admin password is set, with '[' until a correct login since
// the last identify or restart ('\' instead while the admin entry is locked).
// A wrong login gives '[', a login while the admin entry is locked (lock
// byte AND 0x07 = 0x07) gives '\'. The last-error query (short command 0xF0)
// answers 16 bytes whose byte 7 is the last error. Refusals of 1-byte writes
// are sent too, but the tool does not examine them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zsim {

// Memory locations the built-in controller fills (area 0 unless noted).
constexpr uint32_t MAIN_BLOCK = 0x3101;      // 68 bytes
constexpr uint32_t EXTRA_BLOCK = 0x5000;     // 60 bytes
constexpr uint32_t METER_BLOCK = 0x1000;     // + 0x100 * meter, 15 bytes
constexpr uint32_t SIDE_BLOCK = 0x4000;      // + 0x100 * side, 14 bytes
constexpr uint32_t TOTALS_BLOCK = 0x2000;    // + 0x100 * meter, 72 bytes
constexpr uint32_t RESTART_ADDR = 0x88FFFF;  // 1 byte 0x55
constexpr uint32_t REG_PASSWORD = 0x02;      // area 2: flags, lock
constexpr uint32_t REG_SERVICE_COUNTS = 0x04;
constexpr uint32_t REG_ADMIN_PASSWORD = 0x04;
constexpr uint32_t REG_CAL_PASSWORD = 0x05;
constexpr uint32_t REG_CLEAR = 0x08;
constexpr uint32_t REG_WRONG_CLEAR = 0x09;
constexpr uint32_t REG_MODE = 0x24;
constexpr uint32_t REG_PRESSURE = 0x30;
// Meters (area 0, write only; one phase byte / one 16-bit type per meter).
constexpr uint32_t PHASES_BLOCK = 0x0000;
constexpr uint32_t TYPES_BLOCK = 0x0010;
constexpr int METER_SLOTS = 10;
// Diagnostics and the meters on the peripheral line (area 2).
constexpr uint32_t REG_DISPLAY_MODE = 0x25;
constexpr uint32_t REG_DIAG_A = 0x2B;         // 48 bytes each: twelve 32-bit counters
constexpr uint32_t REG_DIAG_B = 0x2C;
constexpr uint32_t REG_DIAG_AB = 0x2D;
constexpr int DIAG_COUNTERS = 12;
constexpr uint32_t REG_SIP_DIAG = 0x34;       // twelve text entries of 12 bytes
constexpr int SIP_ENTRY_SIZE = 12;
constexpr int SIP_DIAG_SIZE = 12 * SIP_ENTRY_SIZE;
constexpr uint32_t REG_SIP_ADDRESS = 0x35;    // the SIP address record
constexpr int SIP_ADDRESS_SIZE = 12;
constexpr int MAIN_SIZE = 68;
constexpr int EXTRA_SIZE = 60;
constexpr int MEMORY_SIZE = 0x10000;  // per area

constexpr uint8_t ERR_CONFIG_KEY = 0x58;      // 'X'
constexpr uint8_t ERR_WRONG_PASSWORD = 0x5B;  // '['
constexpr uint8_t ERR_ENTRY_LOCKED = 0x5C;    // '\'
constexpr uint8_t ERR_FILLING = 0x46;         // the simulator's own: phases while a filling runs

// The pump (area_pump.cpp): one nozzle of one side.
constexpr int PUMP_NOZZLES = 6;
struct PumpNozzle {
    uint8_t state = 0;     // state code of the status reply
    uint8_t flags = 0;     // status flags; bit 7 set by command 0x13
    uint32_t counter = 0;  // current filling, hundredths
    uint32_t target = 0;   // preset of the filling, hundredths of volume
    uint32_t price = 0;    // hundredths of the money unit
};

// A nozzle's starting state in a scenario.
struct NozzlePreset {
    int side = 0;    // 0 = A, 1 = B
    int nozzle = 1;  // 1..PUMP_NOZZLES
    PumpNozzle state;
};

struct MemPatch {
    int area = 0;
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

// The boot loader's processor and how it behaves during a download.
struct BootLoaderConfig {
    uint8_t cpu_part = 0x13;     // processor information byte 0: STM32F103
    uint8_t flash_16k = 4;       // flash size in 16 KiB units (64 KiB)
    uint8_t page_kib = 1;        // page size in KiB
    uint8_t cpu_flags = 0x80;    // 0x40 L family, 0x80 can raise the line rate
    int refuse_enter = 0;        // the first N 0xFA are answered 0xFF
    int refuse_leave = 0;        // the first N 0xF1 are answered 0xFF
    int flash_delay_ms = 0;      // before each block's acknowledgement
    int missing_ack_block = -1;  // this block (0-based since entering) gets no acknowledgement
    uint8_t ack_byte = 0x00;     // the acknowledgement of a block
};

struct ControllerConfig {
    uint8_t side_a = 1;
    uint8_t side_b = 2;
    uint8_t type = 0x24;           // 0x24 mass meter, 0x23 pulse meter
    uint8_t extra = 0;             // third byte of the identify reply
    std::string text_id;           // code page 866 bytes; empty: built-in text
    int text_terminator = 0x00;    // 0x00, 0x7F, or -1 for none (silence)
    bool boot_loader = false;
    std::string boot_text;         // code page 866; empty: built-in text
    int admin_password = -1;       // -1: not set
    int calibration_password = -1;
    uint8_t password_lock = 0;
    bool config_key_on = true;
    std::vector<MemPatch> memory;  // applied over the built-in blocks
    // Bytes the controller keeps whatever a write puts over them: it answers
    // the write as taken but does not store these (a faulty board).
    std::vector<MemPatch> kept;
    int pump_step = 50;            // hundredths a filling grows per status request
    int status_nozzle = 0;         // > 0: every status reply claims this nozzle
    std::vector<NozzlePreset> nozzles;
    BootLoaderConfig boot;
};

// The state of one controller. Command areas that need state of their own
// add it here, next to the fields of the areas already present.
struct Controller {
    // identify and text identifier
    uint8_t type = 0x24;
    uint8_t extra = 0;
    std::string text_id;
    int text_terminator = 0x00;
    // boot loader
    bool boot_loader = false;
    std::string boot_text;
    BootLoaderConfig boot;
    int enter_refusals = 0;           // 0xFA refused so far
    int leave_refusals = 0;           // 0xF1 refused so far
    int line_baud = 0;                // last rate set with 0xF5 (0: none since start)
    // The download since boot mode was last entered: the 272 data bytes of
    // every accepted block in order, page << 8 | block of each, the position
    // the next block must have, and the blocks refused (outside boot mode,
    // out of sequence).
    std::vector<uint8_t> image;
    std::vector<uint32_t> blocks_seen;
    uint16_t next_page = 0;
    uint8_t next_block = 0;
    int block_errors = 0;
    int blocks_received = 0;          // 0xF3 frames since boot mode was entered
    unsigned image_changes = 0;       // counts every change of the image (to notice one)
    // passwords and the last error
    int admin_password = -1;
    int calibration_password = -1;
    bool config_key_on = true;
    bool logged_in = false;
    uint8_t last_error = 0;
    // memory and restart
    int restarts = 0;
    std::vector<MemPatch> kept;  // bytes no write changes (ControllerConfig::kept)
    std::vector<uint8_t> area0 = std::vector<uint8_t>(MEMORY_SIZE, 0);
    std::vector<uint8_t> area2 = std::vector<uint8_t>(MEMORY_SIZE, 0);
    // pump: per side (0 = A, 1 = B) and nozzle (0-based)
    PumpNozzle nozzles[2][PUMP_NOZZLES];
    int filling_nozzle[2] = {-1, -1};  // nozzle index of the side's filling, -1: none
    int filling_polls[2] = {0, 0};     // status requests the filling has seen
    int pump_step = 50;                // hundredths a filling grows per status request
    int status_nozzle = 0;             // > 0: every status reply claims this nozzle
    bool filling_running() const { return filling_nozzle[0] >= 0 || filling_nozzle[1] >= 0; }
    // short commands
    int baud_code = 3;            // last set-baud-rate code (4800)
    long long clock_offset_s = 0; // controller clock minus host clock
    // diagnostics: the counter arrays A, B and AB
    uint32_t diag_counters[3][DIAG_COUNTERS] = {};
    // the meters on the peripheral line: their diagnostics text, and the
    // address record of the meter in calibration mode (first byte 0: no
    // meter replies); each write-back that gave a meter its address counts
    uint8_t sip_diag[SIP_DIAG_SIZE] = {};
    uint8_t sip_address[SIP_ADDRESS_SIZE] = {};
    int sip_addresses_taken = 0;

    // A main block that moves the side addresses is stored at once, but the
    // controller keeps answering at its old addresses until it restarts, as
    // a real board takes its new settings only at start-up. -1: the
    // addresses of the main block are in force.
    int answer_a = -1;
    int answer_b = -1;

    uint8_t side_a() const { return area0[MAIN_BLOCK + 3]; }
    uint8_t side_b() const { return area0[MAIN_BLOCK + 4]; }
    uint8_t addr_a() const { return answer_a >= 0 ? uint8_t(answer_a) : side_a(); }
    uint8_t addr_b() const { return answer_b >= 0 ? uint8_t(answer_b) : side_b(); }
    uint8_t password_lock() const { return area2[REG_PASSWORD + 1]; }
    void set_password_lock(uint8_t lock) { area2[REG_PASSWORD + 1] = lock; }
    // -1 (or any negative value) removes the password.
    void set_admin_password(int pw) { admin_password = pw < 0 ? -1 : pw & 0xFFFF; sync_password_flags(); }
    void set_calibration_password(int pw) {
        calibration_password = pw < 0 ? -1 : pw & 0xFFFF;
        sync_password_flags();
    }
    // Keeps the password flags register in step with the password state.
    void sync_password_flags() {
        area2[REG_PASSWORD] = uint8_t((admin_password >= 0 ? 1 : 0) | (calibration_password >= 0 ? 2 : 0));
    }
    // The memory of area 0 or 2; nullptr for the others.
    std::vector<uint8_t>* area(int n) { return n == 0 ? &area0 : n == 2 ? &area2 : nullptr; }
    const std::vector<uint8_t>* area(int n) const { return n == 0 ? &area0 : n == 2 ? &area2 : nullptr; }
};

// Builds a controller from its configuration: the built-in pump (every
// settings block filled with plausible values that the settings form carries
// unchanged, so saving an unread form changes nothing), then the overrides.
Controller make_controller(const ControllerConfig& cfg);

}  // namespace zsim
