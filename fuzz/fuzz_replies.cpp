// The reply handling of the controller object and of the status monitor,
// fed through a STUB port (PortFeed) with a clock the input drives: any
// bytes, in any pieces, early or late, must end every operation within its
// deadline with one of its result codes, and nothing whose check does not
// match is taken as good.
//
// Input: one byte choosing the operation, a few parameter bytes, then
// pieces "head, bytes": head bits 0-4 are the piece's length, bits 5-7 pick
// how far the clock moves before the next step. Once the input is used up
// the clock runs on in large steps until the deadline passes.
#include <cstring>

#include "core/status_reply.h"
#include "fuzz/fuzz_util.h"
#include "port/clock.h"
#include "port/port.h"
#include "protocol/frame.h"
#include "protocol/zove_device.h"

namespace {

uint32_t g_now = 0;
uint32_t fake_clock() { return g_now; }

// The monitor's wait for a status reply.
constexpr int STATUS_WAIT_MS = 150;
// Far more steps than any deadline allows: reaching it is a hang.
constexpr int STEP_LIMIT = 100000;

class Input {
public:
    Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    uint8_t byte() { return pos_ < n_ ? d_[pos_++] : 0; }
    bool empty() const { return pos_ >= n_; }
    // Delivers the next piece to the port and moves the clock.
    void next_piece(PortHandle port) {
        static const uint32_t ADVANCE_MS[8] = {0, 1, 2, 5, 20, 100, 400, 1000};
        if (empty()) {
            g_now += 100;
        } else {
            uint8_t head = byte();
            size_t len = head & 0x1F;
            if (len > n_ - pos_) len = n_ - pos_;
            if (len) PortFeed(port, d_ + pos_, int(len));
            pos_ += len;
            g_now += ADVANCE_MS[head >> 5];
        }
        ClockSample();
    }

private:
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
};

bool is_result(int r) {
    return r == RES_OK || r == RES_FAILED || r == RES_REFUSED || r == RES_BAD_CHECK ||
           r == RES_TIMEOUT || r == RES_UNSUPPORTED;
}

template <class Step>
int drive(Input& in, PortHandle port, Step&& step) {
    for (int i = 0; i < STEP_LIMIT; ++i) {
        int r = step();
        if (r != RES_PENDING) {
            if (!is_result(r)) fuzz::fail("unknown result code");
            return r;
        }
        in.next_piece(port);
    }
    fuzz::fail("an operation did not end");
}

// The monitor's status cycle: the short request, then the raw 8 bytes or
// the end of the wait on the 16-bit clock.
void status_cycle(Input& in, PortHandle port) {
    const uint8_t address = in.byte();
    const uint8_t nozzle = in.byte() & 0x0F;
    SendShortCommand(port, address, uint8_t(CMD_STATUS | nozzle));
    const uint16_t deadline = uint16_t(Now16() + STATUS_WAIT_MS);
    for (int i = 0; i < STEP_LIMIT; ++i) {
        if (PortAvailable(port) >= STATUS_REPLY_LEN) {
            uint8_t raw[STATUS_REPLY_LEN];
            if (PortRead(port, raw, STATUS_REPLY_LEN) != 1) fuzz::fail("bytes counted but not read");
            StatusReply reply;
            memset(&reply, 0xEE, sizeof reply);
            int r = decode_status_reply(raw, &reply);
            if ((r == RES_OK) != (Check8(raw, 7) == raw[7])) fuzz::fail("status check misjudged");
            if (r != RES_OK) return;
            char line[160];
            format_state_line(reply, line, sizeof line);
            if (strlen(line) >= sizeof line) fuzz::fail("state line not terminated");
            char small[7];
            format_state_line(reply, small, sizeof small);
            if (strlen(small) >= sizeof small) fuzz::fail("cut state line not terminated");
            return;
        }
        if (Deadline16Reached(deadline)) return;
        in.next_piece(port);
    }
    fuzz::fail("the status wait did not end");
}

void check_read(const ZOVEDevice& d, int r, const uint8_t* dest, uint8_t count, uint8_t mode) {
    if (r != RES_OK) return;
    if ((mode & 3) == 1 && Check8(dest, count) != d.buffer[count]) fuzz::fail("bad Check8 accepted");
    if ((mode & 3) == 2) {
        const uint8_t* c = d.buffer + count;
        uint32_t got = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
        if (got != Crc32Words(0xFFFFFFFFu, dest, count)) fuzz::fail("bad CRC accepted");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ClockSetSource(fake_clock);
    PortTableInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PortHandle port = 0;
    if (port == 0 && PortOpen(&port, "STUB") != 0) fuzz::fail("no STUB port");
    PortPurge(port);
    Input in(data, size);
    const uint8_t op = in.byte();
    // Start near the wrap of both counters, so deadlines that cross it are tried.
    g_now = 0xFFFFFE00u + uint32_t(in.byte()) * 2u;
    ClockSample();

    ZOVEDevice dev(port);
    dev.address = in.byte();
    uint8_t dest[300];
    switch (op % 9) {
        case 0: status_cycle(in, port); break;
        case 1: {  // the monitor's nozzle block
            int r = drive(in, port, [&] {
                return dev.ReadMemory(NOZZLE_BLOCK_ADDR, PUMP_AREA, NOZZLE_BLOCK_LEN, dest, NOZZLE_BLOCK_CHECK, 0);
            });
            check_read(dev, r, dest, NOZZLE_BLOCK_LEN, NOZZLE_BLOCK_CHECK);
            break;
        }
        case 2: {  // the monitor's flow block
            int r = drive(in, port, [&] {
                return dev.ReadMemory(FLOW_BLOCK_ADDR, PUMP_AREA, FLOW_BLOCK_LEN, dest, FLOW_BLOCK_CHECK, 0);
            });
            check_read(dev, r, dest, FLOW_BLOCK_LEN, FLOW_BLOCK_CHECK);
            if (r == RES_OK) {
                char line[160];
                for (int side = 0; side < 2; ++side)
                    format_performance(flow_word(dest, FLOW_WORD_MASS_FLOW + side),
                                       flow_word(dest, FLOW_WORD_PRESSURE + side), line, sizeof line);
            }
            break;
        }
        case 3: {  // any memory read
            const uint8_t count = in.byte();
            const uint8_t mode = in.byte();
            const uint8_t area = in.byte();
            const uint32_t address = uint32_t(in.byte()) << 16 | uint32_t(in.byte()) << 8 | in.byte();
            int r = drive(in, port, [&] { return dev.ReadMemory(address, area, count, dest, mode, 0); });
            check_read(dev, r, dest, count, mode);
            break;
        }
        case 4: {
            DeviceIdent id;
            int r = drive(in, port, [&] { return dev.Identify(&id, 0); });
            if (r == RES_OK && Check8(dev.buffer, 3) != dev.buffer[3]) fuzz::fail("bad identify accepted");
            break;
        }
        case 5: {
            char text[129];
            int r = drive(in, port, [&] { return dev.ReadTextId(text); });
            if (r == RES_OK && strlen(text) > 128) fuzz::fail("text identifier too long");
            break;
        }
        case 6: {
            DeviceClock clock;
            drive(in, port, [&] { return dev.ReadClock(&clock); });
            break;
        }
        case 7: {  // writes answered by a status byte (one data byte: no payload pause)
            const uint8_t value = in.byte();
            const uint8_t count = in.byte() & 1;
            drive(in, port, [&] { return dev.WriteMemory(0x3101, 0, &value, count); });
            break;
        }
        case 8: {
            const uint8_t a = in.byte();
            drive(in, port, [&] { return dev.SetAddress(a); });
            break;
        }
    }
    if (dev.IsBusy()) fuzz::fail("the controller object still busy after the end");
    return 0;
}
