// The simulator's line -- the frame parser that cuts the received bytes
// with the length of every frame, fault injection and byte timing -- and
// the controller model behind it, against arbitrary bytes in arbitrary
// pieces: no crash, no read outside a frame, the output queue stays in
// order of due time, and the model's memory keeps its size.
//
// Input: one byte of fault switches, one byte choosing the emulated line
// rate (bits 0-1), stray bytes before replies (bit 2) and a hang-up after
// bits 4-7 reply bytes (bit 3), then pieces "head, bytes": head bits 0-5 are the piece's length,
// bits 6-7 pick how far the time moves before it arrives.
#include "fuzz/fuzz_util.h"
#include "simulator/controller.h"
#include "simulator/line.h"
#include "simulator/model.h"

using namespace zsim;

namespace {

void drain_due(Line& line, double now) {
    double last = -1e300;
    while (!line.output_empty() && line.next_due() <= now) {
        if (line.next_due() < last) fuzz::fail("output queue out of order");
        last = line.next_due();
        line.pop_front();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Controller pump = make_controller(ControllerConfig());
    static ControllerModel model({pump});
    if (size < 2) return 0;
    *model.controller(0) = pump;  // every input starts from the built-in pump
    Line line(model);
    const uint8_t faults = data[0];
    line.fault.echo = faults & 0x01;
    line.fault.bad_check = faults & 0x02;
    line.fault.no_reply = faults & 0x04;
    if (faults & 0x08) {
        line.fault.split_bytes = 1 + (faults >> 6);
        line.fault.split_delay_ms = 5;
    }
    if (faults & 0x10) line.fault.late_ms = 400;
    if (faults & 0x20) line.fault.stray = {0x60, 0x00, 0xFF};
    static const int RATES[4] = {0, 4800, 38400, 1200};
    line.baud_emulation = RATES[data[1] & 3];
    if (data[1] & 0x04) line.fault.stray_before = {0xFF, 0x60};
    if (data[1] & 0x08) line.fault.hang_up_after = data[1] >> 4;

    static const double ADVANCE_MS[4] = {0, 1, 10, 600};
    double now = 0;
    size_t pos = 2;
    while (pos < size) {
        const uint8_t head = data[pos++];
        size_t len = head & 0x3F;
        if (len > size - pos) len = size - pos;
        now += ADVANCE_MS[head >> 6];
        line.expire(now);
        drain_due(line, now);
        if (len) line.receive(now, data + pos, len);
        pos += len;
    }
    line.expire(now + 1000);
    drain_due(line, 1e300);
    for (int i = 0; i < model.count(); ++i) {
        const Controller* c = model.controller(i);
        if (c->area0.size() != size_t(MEMORY_SIZE) || c->area2.size() != size_t(MEMORY_SIZE))
            fuzz::fail("controller memory changed size");
    }
    return 0;
}
