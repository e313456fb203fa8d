// The simulated pump without a pty: status requests, filling command blocks
// and price blocks go in as frames, replies come out of the model (or the
// line, where faults apply).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pump_block.h"
#include "core/status_reply.h"
#include "protocol/frame.h"
#include "simulator/line.h"
#include "simulator/model.h"
#include "simulator/simulator.h"
#include "tests/simulator/sim_test_util.h"

namespace {

using namespace simtest;

// Appends the PUMP_BLOCK_LEN bytes of block after the frame head. f comes by value, so the
// caller's head is left as it was.
Bytes with_block(Bytes f, const uint8_t* block) {
    f.insert(f.end(), block, block + PUMP_BLOCK_LEN);
    return f;
}

// Builds a filling-command frame. The nozzle goes into both the head's command byte
// (CMD_PUMP_BLOCK | nozzle) and the block, and the model refuses the frame when the two disagree,
// as the test on disagreeing blocks shows.
Bytes command(uint8_t address, uint8_t nozzle, uint8_t code, uint32_t value) {
    uint8_t b[PUMP_BLOCK_LEN];
    build_pump_block(b, nozzle, code, value);
    return with_block(head(address, uint8_t(CMD_PUMP_BLOCK | nozzle)), b);
}

// The price-block counterpart of command(): the same pairing of head and block, with
// CMD_PRICE_BLOCK in the head and value as the new price.
Bytes price(uint8_t address, uint8_t nozzle, uint32_t value) {
    uint8_t b[PUMP_BLOCK_LEN];
    build_price_block(b, nozzle, value);
    return with_block(head(address, uint8_t(CMD_PRICE_BLOCK | nozzle)), b);
}

// One controller with the given type and a pump_step of 40. With a 100 preset, the first test
// expects the counter to read 0, 40, 80 and then stop at 100 across successive status requests.
zsim::ControllerModel pump(uint8_t type = 0x24) {
    zsim::ControllerConfig cfg;
    cfg.type = type;
    cfg.pump_step = 40;
    return zsim::ControllerModel({zsim::make_controller(cfg)});
}

// Returns only the reply bytes; the request's kind is dropped.
Bytes answer(zsim::ControllerModel& m, const Bytes& f) { return ask(m, f).bytes; }

// Sends the short status request for one nozzle and checks that the model classed it as a
// pump-status request and sent a full STATUS_REPLY_LEN reply. A reply of any other length is not
// decoded, and a zeroed StatusReply comes back, so the caller's checks fail instead of reading
// past the bytes.
StatusReply status(zsim::ControllerModel& m, uint8_t address, uint8_t nozzle) {
    int kind = -1;
    const zsim::Reply r = ask(m, head(address, uint8_t(CMD_STATUS | nozzle)), &kind);
    EXPECT_EQ(kind, zsim::K_PUMP_STATUS);
    StatusReply s = {};
    EXPECT_EQ(r.bytes.size(), size_t(STATUS_REPLY_LEN));
    if (r.bytes.size() == size_t(STATUS_REPLY_LEN)) {
        EXPECT_EQ(decode_status_reply(r.bytes.data(), &s), RES_OK);
    }
    return s;
}

// The counter is three BCD bytes, most significant first, with two digits in each. For example,
// {0x00, 0x12, 0x34} gives 0 * 10000 + 12 * 100 + 34 = 1234.
uint32_t counter_of(const StatusReply& s) {
    return FromBcd(s.counter[0]) * 10000u + FromBcd(s.counter[1]) * 100u + FromBcd(s.counter[2]);
}

// Reads n bytes at offset at as a little-endian number, walking from the highest byte down and
// shifting the result up 8 bits before each byte. For example, {0x04, 0x03, 0x02, 0x01} gives
// 0x01020304. at + n must lie inside m.
uint64_t le(const std::vector<uint8_t>& m, uint32_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | m[at + uint32_t(i)];
    return v;
}

// Word k of the flow block in memory area 2, stored as two little-endian bytes per word from
// FLOW_BLOCK_ADDR on.
uint16_t flow_word_of(const zsim::Controller& c, int k) { return uint16_t(le(c.area2, FLOW_BLOCK_ADDR + 2u * k, 2)); }

// The one-byte answers the tests expect for an accepted and a refused command block.
const Bytes DONE = {0x00};
const Bytes REFUSED = {0x01};

// Opens a session, sets the price, loads a volume and then polls the status. Nothing else advances
// the filling between status requests, so the polling loop below is what drives it from start to
// finished.
TEST(PumpModel, AFillingRunsFromStartToFinishedAndGrowsTheTotals) {
    zsim::ControllerModel m = pump();
    zsim::Controller& c = *m.controller(0);
    EXPECT_EQ(status(m, 1, 1).flags & STATUS_FLAG_SESSION, 0);
    EXPECT_EQ(answer(m, command(1, 1, PUMP_SESSION, 0)), DONE);
    EXPECT_EQ(status(m, 1, 1).flags & STATUS_FLAG_SESSION, STATUS_FLAG_SESSION);
    EXPECT_EQ(answer(m, price(1, 1, 250)), DONE);
    EXPECT_EQ(c.nozzles[0][0].price, 250u);
    // Loading takes nozzle 1 of side A out of its holder in area 2, and a second load while that
    // filling runs is refused.
    EXPECT_EQ(answer(m, command(1, 1, PUMP_LOAD_VOLUME, 100)), DONE);
    EXPECT_EQ(c.area2[NOZZLE_BLOCK_ADDR], 0x01) << "nozzle 1 of side A out of its holder";
    EXPECT_EQ(answer(m, command(1, 1, PUMP_LOAD_VOLUME, 100)), REFUSED) << "already filling";

    // The expected replies to successive status requests for the 100 preset. The counter grows by
    // the pump_step of 40 while loading, then stays at exactly 100 once finished rather than going
    // on to 120.
    const struct { uint8_t state; uint32_t counter; } seen[] = {
        {STATE_LOAD_START, 0}, {STATE_LOADING, 0}, {STATE_LOADING, 40},
        {STATE_LOADING, 80},   {STATE_FINISHED, 100}, {STATE_FINISHED, 100}};
    uint16_t last_flow = 0;
    int flow_moves = 0;
    for (const auto& e : seen) {
        const StatusReply s = status(m, 1, 1);
        EXPECT_EQ(s.state, e.state);
        EXPECT_EQ(counter_of(s), e.counter);
        const uint16_t flow = flow_word_of(c, FLOW_WORD_MASS_FLOW);
        // Counts changes of the mass-flow word only while the state is loading; its return to zero
        // afterwards is checked separately below.
        if (s.state == STATE_LOADING && flow != 0 && flow != last_flow) ++flow_moves;
        last_flow = flow;
    }
    EXPECT_GE(flow_moves, 2) << "mass flow moves while loading";
    EXPECT_EQ(flow_word_of(c, FLOW_WORD_MASS_FLOW), 0) << "and stops with the filling";
    // Meter 0 (nozzle 1, side A): 1.00 l, 2.50 of money and 0.75 kg more.
    const uint32_t t = 0x2000;
    // The volume total is a 4-byte whole part at t + 50 and one more byte at t + 54, combined as
    // whole * 100 + byte. The money at t + 55 is volume 1.00 times price 2.50 = 250.
    EXPECT_EQ(le(c.area0, t + 50, 4) * 100 + c.area0[t + 54], 100u);
    EXPECT_EQ(le(c.area0, t + 55, 8), 250u);
    EXPECT_EQ(le(c.area0, t + 63, 8), 75u);

    // A finish on a filling that is already finished hangs the nozzle up: the state returns to
    // free and the holder byte clears.
    EXPECT_EQ(answer(m, command(1, 1, PUMP_FINISH, 0)), DONE) << "hangs the nozzle up";
    EXPECT_EQ(status(m, 1, 1).state, STATE_FREE);
    EXPECT_EQ(c.area2[NOZZLE_BLOCK_ADDR], 0x00);
}

// Each step goes to address 2, nozzle 2, and checks nozzles[1][1], the second nozzle of side B.
// The steps run in order, so each one starts from the state the previous one left.
TEST(PumpModel, CommandsAnswerByTheFillingsState) {
    zsim::ControllerModel m = pump(0x23);
    const struct {
        const char* name;
        uint8_t address, nozzle, code;
        uint32_t value;
        Bytes answer;
        uint8_t state_after;
    } steps[] = {
        {"continue_while_free", 2, 2, PUMP_CONTINUE, 0, REFUSED, STATE_FREE},
        {"suspend_while_free", 2, 2, PUMP_SUSPEND, 0, REFUSED, STATE_FREE},
        {"finish_while_free", 2, 2, PUMP_FINISH, 0, REFUSED, STATE_FREE},
        {"load_nothing", 2, 2, PUMP_LOAD_VOLUME, 0, REFUSED, STATE_FREE},
        {"load_amount", 2, 2, PUMP_LOAD_AMOUNT, 10000, DONE, STATE_LOAD_START},
        {"suspend", 2, 2, PUMP_SUSPEND, 0, DONE, STATE_PC_SUSPEND},
        {"suspend_again", 2, 2, PUMP_SUSPEND, 0, REFUSED, STATE_PC_SUSPEND},
        {"continue", 2, 2, PUMP_CONTINUE, 0, DONE, STATE_LOADING},
        {"finish_early", 2, 2, PUMP_FINISH, 0, DONE, STATE_FINISHED},
        {"hang_up", 2, 2, PUMP_FINISH, 0, DONE, STATE_FREE},
        {"unknown_code", 2, 2, 0x77, 0, REFUSED, STATE_FREE},
        {"no_such_nozzle", 2, 7, PUMP_FINISH, 0, REFUSED, STATE_FREE},
    };
    zsim::Controller& c = *m.controller(0);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(answer(m, command(s.address, s.nozzle, s.code, s.value)), s.answer);
        EXPECT_EQ(c.nozzles[1][1].state, s.state_after);
    }
    // Commands to side B must not reach the nozzle with the same number on side A.
    EXPECT_EQ(c.nozzles[0][1].state, STATE_FREE) << "side A untouched";
    // Load amount 100.00 at the built-in price of side B nozzle 2 (52.00)
    // presets 1.92 volume units; finished early at 0.00, nothing was booked.
    EXPECT_EQ(c.nozzles[1][1].target, 192u);
}

TEST(PumpModel, BlocksThatDisagreeOrAreNotBcdAreRefused) {
    zsim::ControllerModel m = pump();
    uint8_t b[PUMP_BLOCK_LEN];
    build_pump_block(b, 2, PUMP_LOAD_VOLUME, 100);
    // The head's command byte names nozzle 1, while the block was built for nozzle 2.
    EXPECT_EQ(answer(m, with_block(head(1, 0x11), b)), REFUSED) << "frame says nozzle 1, block 2";
    build_price_block(b, 1, 100);
    // 0x1A has a low nibble above 9, so this byte is not valid BCD.
    b[3] = 0x1A;
    // Recomputes the block's check over its first 7 bytes so that the check cannot be the reason
    // for a refusal; only the BCD test is left to refuse the block.
    b[7] = Check8(b, 7);
    EXPECT_EQ(answer(m, with_block(head(1, 0x51), b)), REFUSED) << "not BCD";
    // 4600 is the price the default controller starts with for nozzle 1 of side A.
    EXPECT_EQ(m.controller(0)->nozzles[0][0].price, 4600u) << "the built-in price stays";
}

TEST(PumpModel, StatusRepliesAboutTheNozzleAskedOrTheOneConfigured) {
    zsim::ControllerModel m = pump();
    zsim::Controller& c = *m.controller(0);
    // Sets nozzle 1 of side A directly. The first three fields are state, flags and counter, as
    // the checks below read them back.
    c.nozzles[0][0] = {0x5A, 0x81, 1234, 0, 0};
    StatusReply s = status(m, 1, 1);
    EXPECT_EQ(s.nozzle, 1);
    EXPECT_EQ(s.flags, 0x81);
    EXPECT_EQ(s.state, 0x5A);
    EXPECT_EQ(Bytes(s.counter, s.counter + 3), Bytes({0x00, 0x12, 0x34}));
    // A non-zero status_nozzle makes each status reply describe that nozzle, whatever the request
    // asked for; 0 goes back to the requested one.
    c.status_nozzle = 2;
    EXPECT_EQ(status(m, 1, 1).nozzle, 2);
    c.status_nozzle = 0;
    s = status(m, 2, 9);  // no such nozzle: an empty reply about it
    EXPECT_EQ(s.nozzle, 9);
    // A missing nozzle still gets a full reply that names it, with the state free.
    EXPECT_EQ(s.state, STATE_FREE);
}

// The Line applies faults around the model, and a broken frame is counted and dropped before the
// model sees it.
TEST(PumpModel, LineDropsABadBlockAndAppliesFaultsToTheStatusReply) {
    zsim::ControllerModel m = pump();
    zsim::Line line(m);
    Bytes bad = command(1, 1, PUMP_LOAD_VOLUME, 100);
    // Flips the low bit of the last byte, which is the block's check.
    bad.back() ^= 0x01;
    line.receive(0, bad.data(), bad.size());
    EXPECT_TRUE(line.output_empty()) << "a block with a wrong check gets no answer";
    EXPECT_EQ(line.count(zsim::K_BAD_FRAME), 1);
    // -1 in filling_nozzle means side A has no filling, so the corrupted load never started one.
    EXPECT_EQ(m.controller(0)->filling_nozzle[0], -1);

    // The fault targets only pump-status replies: their check is spoiled, and they are held back
    // by 70 ms.
    line.fault.kind = zsim::K_PUMP_STATUS;
    line.fault.bad_check = true;
    line.fault.late_ms = 70;
    const Bytes st = head(1, 0x81);
    line.receive(10, st.data(), st.size());
    ASSERT_FALSE(line.output_empty());
    // Received at 10 ms with 70 ms of lateness, the reply is due at 10 + 70 = 80.
    EXPECT_DOUBLE_EQ(line.next_due(), 80);
    const Bytes r = line.front().bytes;
    ASSERT_EQ(r.size(), size_t(STATUS_REPLY_LEN));
    // Byte 7 of the reply is its check, and the fault made it wrong.
    EXPECT_NE(r[7], Check8(r.data(), 7));
    // A request while that reply is still going out is an overlap.
    const Bytes cmd = command(1, 1, PUMP_FINISH, 0);
    // At 20 ms the reply due at 80 has not gone out yet, so this request counts as an overlap.
    line.receive(20, cmd.data(), cmd.size());
    EXPECT_EQ(line.overlaps(), 1);
    while (!line.output_empty()) line.pop_front();
    // With the output drained, a request at 200 ms overlaps nothing, and the count stays at 1.
    line.receive(200, st.data(), st.size());
    EXPECT_EQ(line.overlaps(), 1);
}

// Side is 0-based and nozzle 1-based, so side 1, nozzle 2 in the scenario lands in nozzles[1][1].
TEST(PumpModel, ScenarioKeysSetThePump) {
    zsim::Scenario sc;
    std::string error;
    ASSERT_TRUE(zsim::parse_scenario(
        R"({"controllers":[{"pump_step":7,"status_nozzle":3,)"
        R"("nozzles":[{"side":1,"nozzle":2,"state":"0x46","flags":"0x80","counter":1234,"price":999}]}]})",
        &sc, &error))
        << error;
    zsim::ControllerModel m({zsim::make_controller(sc.controllers.at(0))});
    const zsim::Controller& c = *m.controller(0);
    EXPECT_EQ(c.pump_step, 7);
    EXPECT_EQ(c.status_nozzle, 3);
    EXPECT_EQ(c.nozzles[1][1].state, STATE_PC_SUSPEND);
    EXPECT_EQ(c.nozzles[1][1].counter, 1234u);
    EXPECT_EQ(c.nozzles[1][1].price, 999u);
    // Rejected, each with a reason: a side of 2, a nozzle of 7, a pump_step of 0, and nozzles
    // given as an object instead of a list.
    for (const char* bad : {R"({"controllers":[{"nozzles":[{"side":2,"nozzle":1}]}]})",
                            R"({"controllers":[{"nozzles":[{"side":0,"nozzle":7}]}]})",
                            R"({"controllers":[{"pump_step":0}]})", R"({"controllers":[{"nozzles":{}}]})"}) {
        error.clear();
        EXPECT_FALSE(zsim::parse_scenario(bad, &sc, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace
