// Whole settings blocks between the controller and the records: read, write,
// and the write that counts only once the controller shows it kept what it
// was sent. Every transfer runs one request of the controller object to its
// end (protocol/run.h).
#pragma once
#include "core/records.h"
#include "protocol/zove_device.h"

struct Session;

// Reads block b whole into dest (b.size bytes, b.check_mode) and returns the
// final result; only RES_OK makes dest valid.
int read_block(ZOVEDevice& dev, const SettingsBlock& b, void* dest);
// Writes count bytes (0: b.size) of src to block b; returns the final result.
int write_block(ZOVEDevice& dev, const SettingsBlock& b, const void* src, int count = 0);

// A write that the controller answers but does not keep is no write: the
// block is read back at once and compared.
struct VerifiedWrite {
    int result = RES_PENDING;  // RES_OK: written and read back the same;
                               // RES_NOT_KEPT: read back different;
                               // else the failure of the write or of the read-back
    bool written = false;      // the write itself was answered RES_OK
};
// Writes the whole block b from src and reads it back into back (b.size
// bytes; valid when written and the read-back succeeded).
VerifiedWrite write_verified(ZOVEDevice& dev, const SettingsBlock& b, const void* src, void* back);

// Reads the pump's two side records into s.side_records; results[s] is the
// result of side s (a side whose read failed keeps its record).
void read_side_records(Session& s, int results[SIDE_RECORD_COUNT]);
