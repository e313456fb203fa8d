// The pump: status requests 0x80 | nozzle answered with the 8-byte status
// reply, filling command blocks 0x10 | nozzle and price blocks 0x50 | nozzle
// answered with one byte (0 done, 1 refused). The frame checks were verified
// before a request gets here; a block whose digits are not BCD, whose nozzle
// byte disagrees with its short frame or that names no nozzle is refused.
//
// The model has no clock: a filling moves on with the status requests about
// its side, as the pump's own polling would see it, each request answering
// the state before its step. A start lifts the nozzle out of its holder and
// shows "Load start"; then "Loading" with a counter that grows by pump_step
// hundredths per request until the preset is reached ("Finished"), when the
// totals of the meter grow by what was filled. Suspend shows "PC suspend", continue goes on loading, finish
// ends a filling early (booking what was filled) or, once finished, hangs
// the nozzle up again ("Free"). Command 0x13 sets bit 7 of the nozzle's
// flags. While a type 0x24 controller loads, the pressure and mass flow
// words of the side's flow block move with every request. Area 2 is plain
// memory here, and the flow block (0x29, 24 bytes) holds the nozzle block
// (0x2E) and the pressure readings (0x30) inside it, so the pump writes only
// the four words it moves and the nozzle bits, never the whole block.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/pump_block.h"
#include "core/status_reply.h"
#include "protocol/frame.h"
#include "simulator/model.h"

namespace zsim {

namespace {

constexpr uint8_t ANSWER_DONE = 0;
constexpr uint8_t ANSWER_REFUSED = 1;

int side_of(const Controller& c, uint8_t as) { return as == c.addr_b() && as != c.addr_a() ? 1 : 0; }

bool active(uint8_t state) {
    return state == STATE_LOAD_START || state == STATE_LOADING || state == STATE_PC_SUSPEND;
}

void put_le(std::vector<uint8_t>& m, uint32_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) m[at + uint32_t(i)] = uint8_t(v >> (8 * i));
}
uint64_t get_le(const std::vector<uint8_t>& m, uint32_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | m[at + uint32_t(i)];
    return v;
}

// Books a filling of `filled` hundredths of volume into the meter's totals.
void book_totals(Controller& c, int side, int k, uint32_t filled) {
    const uint32_t at = TOTALS_BLOCK + 0x100u * uint32_t(2 * k + side);
    uint64_t hundredths = get_le(c.area0, at + 50, 4) * 100 + c.area0[at + 54] + filled;
    put_le(c.area0, at + 50, hundredths / 100, 4);
    c.area0[at + 54] = uint8_t(hundredths % 100);
    const uint64_t price = c.nozzles[side][k].price;
    put_le(c.area0, at + 55, get_le(c.area0, at + 55, 8) + uint64_t(filled) * price / 100, 8);
    put_le(c.area0, at + 63, get_le(c.area0, at + 63, 8) + uint64_t(filled) * 3 / 4, 8);
}

void set_flow(Controller& c, int side, uint16_t flow, uint16_t pressure) {
    put_le(c.area2, FLOW_BLOCK_ADDR + 2u * uint32_t(FLOW_WORD_MASS_FLOW + side), flow, 2);
    put_le(c.area2, FLOW_BLOCK_ADDR + 2u * uint32_t(FLOW_WORD_PRESSURE + side), pressure, 2);
}

void set_out(Controller& c, int side, int k, bool out) {
    uint8_t& mask = c.area2[NOZZLE_BLOCK_ADDR + uint32_t(side)];
    mask = uint8_t(out ? mask | (1u << k) : mask & ~(1u << k));
}

// One status request's worth of the side's filling.
void advance(Controller& c, int side) {
    const int k = c.filling_nozzle[side];
    if (k < 0) return;
    PumpNozzle& n = c.nozzles[side][k];
    if (n.state == STATE_LOAD_START) {
        n.state = STATE_LOADING;
    } else if (n.state == STATE_LOADING) {
        ++c.filling_polls[side];
        n.counter = std::min(n.target, n.counter + uint32_t(std::max(c.pump_step, 1)));
        if (n.counter >= n.target) {
            n.state = STATE_FINISHED;
            book_totals(c, side, k, n.counter);
            c.filling_nozzle[side] = -1;
        }
    }
    if (c.type == 0x24 && n.state == STATE_LOADING) {
        const int p = c.filling_polls[side];
        set_flow(c, side, uint16_t(300 + (p * 37) % 200), uint16_t(150 + (p * 11) % 100));
    } else if (c.type == 0x24) {
        set_flow(c, side, 0, 150);
    }
}

Reply answer_byte(uint8_t b, std::string* meaning, const char* what) {
    *meaning += what;
    *meaning += b == ANSWER_DONE ? " -> done" : " -> refused";
    return status_reply(b);
}

Reply pump_status(Controller& c, const Request& rq, std::string* meaning) {
    const int side = side_of(c, rq.as);
    const int nozzle = rq.cmd & 0x0F;
    StatusReply s = {};
    s.nozzle = uint8_t(c.status_nozzle > 0 ? c.status_nozzle : nozzle);
    if (nozzle >= 1 && nozzle <= PUMP_NOZZLES) {
        const PumpNozzle& n = c.nozzles[side][nozzle - 1];
        s.flags = n.flags;
        s.state = n.state;
        const uint32_t v = n.counter % 1000000;
        s.counter[0] = ToBcd(uint8_t(v / 10000));
        s.counter[1] = ToBcd(uint8_t(v / 100 % 100));
        s.counter[2] = ToBcd(uint8_t(v % 100));
    }
    advance(c, side);
    Reply r;
    r.bytes.resize(STATUS_REPLY_LEN);
    encode_status_reply(s, r.bytes.data());
    r.check_pos = STATUS_REPLY_LEN - 1;
    char b[96];
    std::snprintf(b, sizeof b, " side %c nozzle %d: state 0x%02X flags 0x%02X counter %02X%02X.%02X",
                  side ? 'B' : 'A', nozzle, s.state, s.flags, s.counter[0], s.counter[1], s.counter[2]);
    *meaning += b;
    return r;
}

Reply pump_command(Controller& c, const Request& rq, std::string* meaning) {
    const int side = side_of(c, rq.as);
    uint8_t nozzle = 0, code = 0;
    uint32_t value = 0;
    char b[96];
    if (decode_pump_block(rq.frame + 4, &nozzle, &code, &value) != RES_OK || nozzle != (rq.cmd & 0x0F) ||
        nozzle < 1 || nozzle > PUMP_NOZZLES)
        return answer_byte(ANSWER_REFUSED, meaning, " malformed block");
    const int k = nozzle - 1;
    PumpNozzle& n = c.nozzles[side][k];
    std::snprintf(b, sizeof b, " side %c nozzle %d code 0x%02X value %u", side ? 'B' : 'A', nozzle, code, value);
    *meaning += b;
    switch (code) {
    case PUMP_SESSION:
        n.flags |= STATUS_FLAG_SESSION;
        return answer_byte(ANSWER_DONE, meaning, " (session)");
    case PUMP_LOAD_VOLUME:
    case PUMP_LOAD_AMOUNT: {
        if (c.filling_nozzle[side] >= 0 || value == 0)
            return answer_byte(ANSWER_REFUSED, meaning, " (start)");
        uint32_t target = value;
        if (code == PUMP_LOAD_AMOUNT && n.price > 0) target = uint32_t(uint64_t(value) * 100 / n.price);
        n.state = STATE_LOAD_START;
        n.counter = 0;
        n.target = std::max<uint32_t>(target, 1);
        c.filling_nozzle[side] = k;
        c.filling_polls[side] = 0;
        set_out(c, side, k, true);
        return answer_byte(ANSWER_DONE, meaning, " (start)");
    }
    case PUMP_SUSPEND:
        if (n.state != STATE_LOADING && n.state != STATE_LOAD_START)
            return answer_byte(ANSWER_REFUSED, meaning, " (suspend)");
        n.state = STATE_PC_SUSPEND;
        return answer_byte(ANSWER_DONE, meaning, " (suspend)");
    case PUMP_CONTINUE:
        if (n.state != STATE_PC_SUSPEND) return answer_byte(ANSWER_REFUSED, meaning, " (continue)");
        n.state = STATE_LOADING;
        return answer_byte(ANSWER_DONE, meaning, " (continue)");
    case PUMP_FINISH:
        if (active(n.state) && c.filling_nozzle[side] == k) {
            n.state = STATE_FINISHED;
            book_totals(c, side, k, n.counter);
            c.filling_nozzle[side] = -1;
            if (c.type == 0x24) set_flow(c, side, 0, 150);
            return answer_byte(ANSWER_DONE, meaning, " (finish)");
        }
        if (n.state == STATE_FINISHED) {
            n.state = STATE_FREE;
            set_out(c, side, k, false);
            return answer_byte(ANSWER_DONE, meaning, " (hang up)");
        }
        return answer_byte(ANSWER_REFUSED, meaning, " (finish)");
    default:
        return answer_byte(ANSWER_REFUSED, meaning, " (unknown code)");
    }
}

Reply price(Controller& c, const Request& rq, std::string* meaning) {
    const int side = side_of(c, rq.as);
    uint8_t nozzle = 0;
    uint32_t value = 0;
    if (decode_price_block(rq.frame + 4, &nozzle, &value) != RES_OK || nozzle != (rq.cmd & 0x0F) ||
        nozzle < 1 || nozzle > PUMP_NOZZLES)
        return answer_byte(ANSWER_REFUSED, meaning, " malformed block");
    c.nozzles[side][nozzle - 1].price = value;
    char b[64];
    std::snprintf(b, sizeof b, " side %c nozzle %d price %u.%02u", side ? 'B' : 'A', nozzle, value / 100,
                  value % 100);
    return answer_byte(ANSWER_DONE, meaning, b);
}

const Command COMMANDS[] = {
    {K_PUMP_STATUS, pump_status},
    {K_PUMP_COMMAND, pump_command},
    {K_PRICE, price},
};

}  // namespace

const Area AREA_PUMP = {"pump", COMMANDS, std::size(COMMANDS), nullptr, 0};

}  // namespace zsim
