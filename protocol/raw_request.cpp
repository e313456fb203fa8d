/*
 * Sends a short command frame and an optional body, then polls the port for a fixed-length raw
 * reply, waking on input or after each millisecond until the bytes are there or the deadline
 * passes.
 */
#include "protocol/raw_request.h"

#include "port/clock.h"
#include "protocol/frame.h"
#include "protocol/run.h"
#include "protocol/zove_device.h"

int RawReply(PortHandle port, uint8_t* reply, int reply_len, uint32_t wait_ms) {
    // A negative length also counts as nothing to wait for, so nothing is read.
    if (reply_len <= 0) return RES_OK;
    const uint32_t deadline = NowMs() + wait_ms;
    return run_steps(
        [&] {
            if (PortAvailable(port) >= reply_len) return PortRead(port, reply, reply_len) ? RES_OK : RES_FAILED;
            return DeadlineReached(deadline) ? RES_TIMEOUT : RES_PENDING;
        },
        [&] { PortWaitInput(port, 1); });
}

int RawRequest(PortHandle port, uint8_t address, uint8_t command, const uint8_t* body, int body_len,
               uint8_t* reply, int reply_len, uint32_t wait_ms) {
    if (!SendShortCommand(port, address, command)) return RES_FAILED;
    // The body goes out only after the frame was taken, right behind it.
    if (body_len > 0 && !PortWrite(port, body, body_len)) return RES_FAILED;
    return RawReply(port, reply, reply_len, wait_ms);
}
