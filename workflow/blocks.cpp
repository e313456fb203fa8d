#include "workflow/blocks.h"

#include <cstring>

#include "protocol/run.h"
#include "workflow/session.h"

int read_block(ZOVEDevice& dev, const SettingsBlock& b, void* dest) {
    return run_to_completion(
        dev, [&] { return dev.ReadMemory(b.address, b.area, b.size, dest, b.check_mode, 0); });
}

int write_block(ZOVEDevice& dev, const SettingsBlock& b, const void* src, int count) {
    if (count <= 0) count = b.size;
    // WriteMemory carries an 8-bit count; nothing in this system writes more
    // than one block of at most 68 bytes, so a larger request is a caller bug.
    if (count > 255) return RES_FAILED;
    return run_to_completion(
        dev, [&] { return dev.WriteMemory(b.address, b.area, src, uint8_t(count)); });
}

VerifiedWrite write_verified(ZOVEDevice& dev, const SettingsBlock& b, const void* src, void* back) {
    VerifiedWrite w;
    w.result = write_block(dev, b, src);
    if (w.result != RES_OK) return w;
    w.written = true;
    // The read-back must pass its check: an unverified reply proves nothing.
    SettingsBlock checked = b;
    checked.check_mode = READ_CHECK_CRC;
    w.result = read_block(dev, checked, back);
    if (w.result == RES_OK && memcmp(src, back, b.size) != 0) w.result = RES_NOT_KEPT;
    return w;
}

void read_side_records(Session& s, int results[SIDE_RECORD_COUNT]) {
    for (int side = 0; side < SIDE_RECORD_COUNT; ++side) {
        SideRecord fresh;
        results[side] = read_block(s.pump(), side_block(side), &fresh);
        if (results[side] == RES_OK) s.side_records[side] = fresh;
    }
}
