// The controller model and the line without a pty: requests go in as bytes,
// replies come out of the model or the line's output queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frame.h"
#include "simulator/line.h"
#include "simulator/model.h"
#include "tests/simulator/sim_test_util.h"

namespace {

using namespace simtest;

// A request frame: the head, then the body with its check byte appended
// when 'checked' (the check of the body bytes given).
Bytes frame(uint8_t address, uint8_t cmd, const Bytes& body = {}, bool checked = false) {
    // The head is the 0x60 start byte, the address, the command and a check byte over those three.
    Bytes f = {0x60, address, cmd, 0};
    f[3] = Check8(f.data(), 3);
    f.insert(f.end(), body.begin(), body.end());
    // The body's check covers only the body bytes, never the head.
    if (checked) f.push_back(Check8(body.data(), body.size()));
    return f;
}

// A memory write of data at address of area 2 (or 0).
Bytes mem_write(uint8_t address, int area, uint32_t at, const Bytes& data) {
    // A 7-byte header: the memory address is written from index 2, the first data byte sits at
    // index 5 and the length at index 6. An empty write carries 0 in both.
    Bytes header = {0, 0, 0, 0, 0, data.empty() ? uint8_t(0) : data[0], uint8_t(data.size())};
    PutMemAddress(&header[2], at);
    // The area number is ORed into the low bits of the MEM_WRITE command.
    Bytes f = frame(address, uint8_t(MEM_WRITE | area), header, true);
    // One data byte travels in the header alone. From two on, the rest follows as a second block
    // with its own check byte.
    if (data.size() >= 2) {
        const Bytes rest(data.begin() + 1, data.end());
        f.insert(f.end(), rest.begin(), rest.end());
        f.push_back(Check8(rest.data(), rest.size()));
    }
    return f;
}

// Controller i answers at 2i + 1 and 2i + 2, so pumps(2) covers addresses 1 to 4 and leaves 5
// empty.
std::vector<zsim::Controller> pumps(int n) {
    std::vector<zsim::Controller> v;
    for (int i = 0; i < n; ++i) {
        zsim::ControllerConfig cfg;
        cfg.side_a = uint8_t(2 * i + 1);
        cfg.side_b = uint8_t(2 * i + 2);
        v.push_back(zsim::make_controller(cfg));
    }
    return v;
}

TEST(Model, IdentifyAnswersAtEitherSideAndTheBroadcast) {
    zsim::ControllerModel m(pumps(2));
    const struct {
        uint8_t to, answers_as;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {ADDR_ANY, 1}};
    for (const auto& c : cases) {
        int kind = -1;
        const zsim::Reply r = ask(m, frame(c.to, CMD_IDENTIFY), &kind);
        EXPECT_EQ(kind, zsim::K_IDENTIFY);
        ASSERT_EQ(r.bytes.size(), 4u) << int(c.to);
        EXPECT_EQ(r.bytes[0], c.answers_as);
        EXPECT_EQ(r.bytes[1], 0x24);
        EXPECT_EQ(r.bytes[3], Check8(r.bytes.data(), 3));
    }
    EXPECT_TRUE(ask(m, frame(5, CMD_IDENTIFY)).none);  // nobody there
}

TEST(Model, ProtectedWriteNeedsTheLoginAndIdentifyEndsIt) {
    zsim::ControllerModel m(pumps(1));
    m.controller(0)->set_admin_password(1234);
    const Bytes mode = mem_write(1, 2, zsim::REG_MODE, {0x40, 0x00});
    // Without the login, the protected mode write is refused with 0xFF and the error is kept as
    // last_error.
    EXPECT_EQ(ask(m, mode).bytes, Bytes({0xFF}));
    EXPECT_EQ(m.controller(0)->last_error, zsim::ERR_WRONG_PASSWORD);
    // 1234 is 0x04D2, sent low byte first.
    EXPECT_EQ(ask(m, mem_write(1, 2, zsim::REG_PASSWORD, {0xD2, 0x04})).bytes, Bytes({0x00}));  // 1234
    EXPECT_EQ(ask(m, mode).bytes, Bytes({0x00}));
    EXPECT_EQ(m.controller(0)->area2[zsim::REG_MODE], 0x40);
    // An identify ends the login, so the same mode write is refused again.
    ask(m, frame(1, CMD_IDENTIFY));
    EXPECT_EQ(ask(m, mode).bytes, Bytes({0xFF}));
    const zsim::Reply last = ask(m, frame(1, 0xF0));
    // The 0xF0 reply is 16 bytes, and byte 7 holds the last error.
    ASSERT_EQ(last.bytes.size(), 16u);
    EXPECT_EQ(last.bytes[7], zsim::ERR_WRONG_PASSWORD);
}

TEST(Model, CommandsOutsideTheSetAreSilent) {
    zsim::ControllerModel m(pumps(1));
    int kind = -1;
    // 0x70 is classed as K_OTHER and gets no reply at all.
    EXPECT_TRUE(ask(m, frame(1, 0x70), &kind).none);
    EXPECT_EQ(kind, zsim::K_OTHER);
}

// ---- the line: frame lengths -------------------------------------------------

struct BodyCase {
    const char* name;
    Bytes frame;
    int kind;
};

// Lets gtest show a failing case by its name instead of dumping its bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

// A body made entirely of the frame start byte, the worst case for finding frame boundaries.
const Bytes S60(size_t n) { return Bytes(n, 0x60); }

// Frames of every kind that carries bytes after its head, the body made of
// the frame start byte wherever the layout allows.
const BodyCase kBodies[] = {
    {"SetAddress", frame(1, CMD_SET_ADDRESS, S60(1), true), zsim::K_SET_ADDRESS},
    {"SetBaud", frame(1, CMD_SET_BAUD, S60(1), true), zsim::K_SET_BAUD},
    {"WriteClock", frame(1, CMD_WRITE_CLOCK, S60(7), true), zsim::K_WRITE_CLOCK},
    {"AdjustClock", frame(1, CMD_ADJUST_CLOCK, S60(7), true), zsim::K_ADJUST_CLOCK},
    {"MemRead", frame(1, MEM_READ | 2, S60(7), true), zsim::K_MEM_READ},
    {"MemWriteHeaderAndPayload", mem_write(1, 2, 0x6060, S60(5)), zsim::K_MEM_WRITE},
    {"PumpCommand", frame(1, 0x11, S60(7), true), zsim::K_PUMP_COMMAND},
    {"Price", frame(1, 0x51, S60(7), true), zsim::K_PRICE},
    {"BootBaud", frame(1, 0xF5, S60(3), true), zsim::K_BOOT_BAUD},
    {"BootBlock", frame(1, 0xF3, S60(275), true), zsim::K_BOOT_BLOCK},
};

class FrameBodies : public ::testing::TestWithParam<BodyCase> {};

// Exactly two frames may be counted, the case's kind and the identify behind it. The line must
// skip a body by its length instead of resyncing on any 0x60 byte.
TEST_P(FrameBodies, AFrameStartByteInTheBodyIsNotANewFrame) {
    const BodyCase& c = GetParam();
    zsim::ControllerModel m(pumps(1));
    zsim::Line line(m);
    // In two pieces, the way the tool writes a head and then its body.
    line.receive(0, c.frame.data(), 4);
    line.receive(1, c.frame.data() + 4, c.frame.size() - 4);
    const Bytes id = frame(1, CMD_IDENTIFY);
    line.receive(2, id.data(), id.size());
    EXPECT_EQ(line.count(c.kind), 1);
    EXPECT_EQ(line.count(zsim::K_IDENTIFY), 1);
    EXPECT_EQ(line.count(zsim::K_ANY), 2);  // no bad frames, nothing else
    for (const std::string& t : line.trace()) EXPECT_EQ(t.find("noise"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FrameBodies, ::testing::ValuesIn(kBodies),
                         [](const ::testing::TestParamInfo<BodyCase>& i) { return std::string(i.param.name); });

TEST(LineFrames, ADamagedBodyCostsOnlyItsFrame) {
    zsim::ControllerModel m(pumps(1));
    zsim::Line line(m);
    Bytes block = frame(1, 0xF3, S60(275), true);
    // Spoils only the block's final check byte. The identify that follows in the same receive must
    // still be parsed, so the line knows where the damaged frame ends.
    block.back() ^= 1;
    const Bytes id = frame(1, CMD_IDENTIFY);
    block.insert(block.end(), id.begin(), id.end());
    line.receive(0, block.data(), block.size());
    EXPECT_EQ(line.count(zsim::K_BAD_FRAME), 1);
    EXPECT_EQ(line.count(zsim::K_IDENTIFY), 1);
}

TEST(LineFrames, AnUnfinishedBodyIsDroppedAfterTheGap) {
    zsim::ControllerModel m(pumps(1));
    zsim::Line line(m);
    const Bytes head = frame(1, 0xF3);
    line.receive(0, head.data(), head.size());
    // Expiry one millisecond past the gap drops the waiting head. Without it, the identify would
    // be taken as the start of the block's body.
    line.expire(zsim::Line::FRAME_GAP_MS + 1);
    const Bytes id = frame(1, CMD_IDENTIFY);
    line.receive(zsim::Line::FRAME_GAP_MS + 2, id.data(), id.size());
    EXPECT_EQ(line.count(zsim::K_IDENTIFY), 1);
    EXPECT_EQ(line.count(zsim::K_BOOT_BLOCK), 0);
}

// ---- the line: timing ---------------------------------------------------------

TEST(LineTiming, ByteTimeAtTheEmulatedRate) {
    zsim::ControllerModel m(pumps(1));
    zsim::Line line(m);
    line.baud_emulation = 4800;  // 10 bits a byte: 2.083 ms
    const double byte_ms = 10000.0 / 4800;
    const Bytes id = frame(1, CMD_IDENTIFY);
    line.receive(100, id.data(), id.size());
    // The 4 request bytes cross the line first, then each reply byte in turn.
    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(line.output_empty());
        // The request's 4 bytes cross first, so reply byte i is due at 100 + 2.083 * (5 + i): the
        // first at 110.42 ms.
        EXPECT_NEAR(line.next_due(), 100 + byte_ms * (4 + i + 1), 1e-6);
        EXPECT_EQ(line.front().bytes.size(), 1u);
        line.pop_front();
    }
    EXPECT_TRUE(line.output_empty());
}

TEST(LineTiming, FaultsShapeTheReply) {
    zsim::ControllerModel m(pumps(1));
    zsim::Line line(m);
    // Traced: the reply starts 100 ms late with two bytes, the rest follows 30 ms later at 130,
    // and the stray byte comes at 160. count = 1 limits all this to one reply.
    line.fault.split_bytes = 2;
    line.fault.split_delay_ms = 30;
    line.fault.late_ms = 100;
    line.fault.stray = {0xAA};
    line.fault.count = 1;
    const Bytes id = frame(1, CMD_IDENTIFY);
    line.receive(0, id.data(), id.size());
    const uint8_t reply[3] = {0x01, 0x24, 0x00};
    const struct {
        double due;
        Bytes bytes;
    } expected[] = {{100, {0x01, 0x24}}, {130, {0x00, Check8(reply, 3)}}, {160, {0xAA}}};
    for (const auto& e : expected) {
        ASSERT_FALSE(line.output_empty());
        EXPECT_DOUBLE_EQ(line.next_due(), e.due);
        EXPECT_EQ(line.front().bytes, e.bytes);
        line.pop_front();
    }
    EXPECT_TRUE(line.output_empty());
    line.receive(200, id.data(), id.size());  // the fault was for one reply only
    ASSERT_FALSE(line.output_empty());
    EXPECT_EQ(line.front().bytes.size(), 4u);
}

TEST(LineTiming, AnIdentifyAnsweredAsAnotherAddressIsWellFormed) {
    zsim::ControllerModel m(pumps(1));
    zsim::Line line(m);
    // The reply is rewritten to address 5 with its check byte recomputed. kind limits the fault to
    // identify replies, and count to one of them.
    line.fault.answer_as = 5;
    line.fault.late_ms = 330;
    line.fault.kind = zsim::K_IDENTIFY;
    line.fault.count = 1;
    const Bytes id = frame(1, CMD_IDENTIFY);
    line.receive(0, id.data(), id.size());
    ASSERT_FALSE(line.output_empty());
    EXPECT_DOUBLE_EQ(line.next_due(), 330);
    const Bytes head = {0x05, 0x24, 0x00};
    EXPECT_EQ(line.front().bytes, Bytes({0x05, 0x24, 0x00, Check8(head.data(), 3)}));
    line.pop_front();
    line.receive(400, id.data(), id.size());  // one reply only
    ASSERT_FALSE(line.output_empty());
    EXPECT_EQ(line.front().bytes[0], 0x01);
}

TEST(LineTiming, StrayBytesBeforeAndAHangUpHalfwayThrough) {
    zsim::ControllerModel m(pumps(1));
    zsim::Line line(m);
    line.fault.stray_before = {0xAA, 0x55};
    line.fault.hang_up_after = 2;
    line.fault.count = 1;
    const Bytes id = frame(1, CMD_IDENTIFY);
    line.receive(0, id.data(), id.size());
    // The stray bytes with two of the four reply bytes, then the hang-up:
    // nothing more.
    ASSERT_FALSE(line.output_empty());
    // The stray bytes come first in the same chunk, followed by only the two reply bytes
    // hang_up_after lets through.
    EXPECT_EQ(line.front().bytes, Bytes({0xAA, 0x55, 0x01, 0x24}));
    EXPECT_FALSE(line.front().hang_up);
    line.pop_front();
    ASSERT_FALSE(line.output_empty());
    // The hang-up is queued as a chunk of its own with no bytes, after the last data.
    EXPECT_TRUE(line.front().hang_up);
    EXPECT_TRUE(line.front().bytes.empty());
    line.pop_front();
    EXPECT_TRUE(line.output_empty());
    // count = 1 used the fault up, so this reply comes whole and without a hang-up.
    line.receive(10, id.data(), id.size());  // one reply only: the next is whole
    ASSERT_FALSE(line.output_empty());
    EXPECT_EQ(line.front().bytes.size(), 4u);
    EXPECT_FALSE(line.front().hang_up);
}

}  // namespace
