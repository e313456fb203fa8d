// The session: everything the tool knows about its one connection and the
// controller behind it, owned in one place and passed by reference to every
// workflow -- the way a protocol library hands its context object to every
// call. The window program keeps one for its whole run; vantorix_cli keeps
// one per command; a test makes a fresh one for every case.
//
// What it holds:
// - the connection: its settings (port name, line, max baud, the pump
//   address) and the one controller object, whose port member is the open
//   port (0 when none);
// - what the last identification found: the identify reply, boot_mode, the
//   text identifier;
// - the controller's settings as last read, and the copies the editors
//   build (the records of core/records.h, under the names the window uses);
// - the password state and the cached admin password;
// - the status monitor: the side and nozzle it watches and commands, what
//   the last status reply said, and its small machine;
// - the operation interlock: whether an operation is running;
// - where the backups made before every write go, or that none are made.
//
// The pump address is kept once, in connection_settings. The controller
// object's address member is only the address of the request in flight: a
// workflow addresses every request itself (device_at, pump), so nothing
// ever has to be saved, swapped and put back.
#pragma once
#include <cstdint>
#include <string>

#include "core/codepage.h"
#include "core/config.h"
#include "core/live_sample.h"
#include "core/records.h"
#include "core/status_reply.h"
#include "protocol/zove_device.h"

enum MonitorState : int { MON_IDLE = 0, MON_WAIT_STATUS, MON_READ_FLOW, MON_READ_NOZZLES };

// The status monitor's own machine (workflow/monitor.h steps it).
struct MonitorMachine {
    int state = MON_IDLE;
    int monitor_stop = 0;         // set while a pause drains the machine
    uint32_t reply_deadline = 0;  // end of the wait for the status reply
    uint8_t nozzle_block[NOZZLE_BLOCK_LEN] = {};
    uint8_t flow_block[FLOW_BLOCK_LEN] = {};
    // The sample of the cycle under way, taken when the cycle ends.
    bool cycle_sampled = false;
    LiveSample cycle_sample;
};

struct Session {
    // --- the connection -------------------------------------------------------
    ConnectionSettings connection_settings = DEFAULT_CONNECTION_SETTINGS;
    ZOVEDevice zove_device{0};

    // --- the last identification ----------------------------------------------
    DeviceIdent last_ident = {0, 0, 0};
    int boot_mode = 0;  // 1 while the controller runs its boot loader
    char text_id_utf8[TEXT_ID_UTF8_SIZE] = {};

    // --- the controller's settings ----------------------------------------------
    MainSettings main_read = {};  // as the controller holds it
    bool main_valid = false;      // main_read was read from this controller
    MainSettings main_edit = {};  // built for a write
    ExtraSettings extra_settings = {};
    MeterRecord meter_records[METER_RECORD_COUNT] = {};
    // Which meters the last side read got, and from which address (-1: none).
    bool meter_read_ok[METER_RECORD_COUNT] = {};
    int meters_read_from = -1;
    SideRecord side_records[SIDE_RECORD_COUNT] = {};
    // Totals by meter index; a record is meaningful only after a read of it
    // returned RES_OK.
    NozzleTotals nozzle_totals[TOTALS_RECORD_COUNT] = {};
    uint8_t mode_byte = 0;        // bit 6: imitator
    bool mode_byte_read = false;  // the last settings read got it
    uint16_t pressure_readings[2] = {};  // already shifted right by 4

    // --- passwords ----------------------------------------------------------------
    uint8_t password_flags = 0;   // bit 0 admin set, bit 1 calibration set
    uint8_t password_lock = 0;    // 0x07 all set: admin locked; 0x38: calibration locked
    int32_t admin_password_cache = 0;  // 0: none typed

    // --- the status monitor ---------------------------------------------------------
    uint8_t side_address = 0;     // the side watched and commanded
    uint8_t nozzle_number = 1;    // 1-based
    uint8_t nozzle_out_mask[2] = {0, 0};  // bit n: nozzle n + 1 of side A / B is out
    uint8_t status_flags = 0;     // flags of the last status reply about nozzle_number
    MonitorMachine monitor;

    // --- operations ------------------------------------------------------------------
    int operations_running = 0;
    bool firmware_download_running = false;  // the program must not end meanwhile

    // --- backups before writes (workflow/backup.h) ------------------------------------
    bool backups_off = false;  // vantorix_cli --no-backup
    std::string backup_dir;    // "": the default folder (core/backup_file.h)

    PortHandle port() const { return zove_device.port; }
    uint8_t pump_address() const { return connection_settings.pump_address; }
    // The controller object, its next request addressed to address.
    ZOVEDevice& device_at(uint8_t address) {
        zove_device.address = address;
        return zove_device;
    }
    // The controller object addressed to the pump.
    ZOVEDevice& pump() { return device_at(pump_address()); }
};

// Whether an operation runs. Operations run to completion, and a few let the
// window handle events meanwhile (the pump search, the firmware download,
// modal dialogs): a button, a key or a timer handled then must not start a
// second exchange on the one controller object in the middle of the first.
inline bool operation_running(const Session& s) { return s.operations_running > 0; }

// Marks an operation as running for its lifetime. The first one to begin
// lets the status monitor finish its exchange in progress first, so no
// request of the monitor is half done when the operation sends its first
// byte.
class OperationScope {
public:
    explicit OperationScope(Session& s);
    ~OperationScope() { --s_.operations_running; }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    Session& s_;
};
