// The window-free pieces of the side and nozzle tab and of the service
// commands: meter rows, the meter write plan, and the service texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/meter_rows.h"
#include "core/service_text.h"
#include "protocol/frame.h"

namespace {

// Lays out the rows for a sides × nozzles controller and returns their meter indices in row order.
// On every row it checks that the meter index is 2 × nozzle + side, so side A meters are even and
// side B meters odd: nozzle 2 on side B is meter 5.
std::vector<int> row_meters(int sides, int nozzles) {
    MeterRow rows[METER_ROWS_MAX];
    int n = layout_meter_rows(sides, nozzles, rows);
    std::vector<int> out;
    for (int r = 0; r < n; ++r) {
        EXPECT_EQ(rows[r].meter, 2 * rows[r].nozzle + rows[r].side);
        out.push_back(rows[r].meter);
    }
    return out;
}

// The cases show the bounds. More than two sides act as two (6 × 1 gives meters 0 and 1) and more
// than five nozzles act as five (2 × 6 equals 2 × 5). Zero or negative counts give no rows.
// block_meter_count depends on nozzles alone, two meters per nozzle up to ten, so 0 sides × 3
// nozzles still spans 6 meters.
TEST(MeterRows, SideAFirstInNozzleOrderBoundedByTheTables) {
    struct Case {
        int sides, nozzles;
        std::vector<int> meters;
        int block_meters;
    } cases[] = {
        {1, 2, {0, 2}, 4},
        {2, 2, {0, 2, 1, 3}, 4},
        {2, 5, {0, 2, 4, 6, 8, 1, 3, 5, 7, 9}, 10},
        {0, 3, {}, 6},
        {2, 0, {}, 0},
        {0, 0, {}, 0},
        {2, 6, {0, 2, 4, 6, 8, 1, 3, 5, 7, 9}, 10},
        {6, 1, {0, 1}, 2},
        {255, 255, {0, 2, 4, 6, 8, 1, 3, 5, 7, 9}, 10},
        {-1, -1, {}, 0},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE prints the layout beside any failure in the loop, because every case runs
        // through the same assertions.
        SCOPED_TRACE(testing::Message() << c.sides << " sides x " << c.nozzles << " nozzles");
        EXPECT_EQ(row_meters(c.sides, c.nozzles), c.meters);
        EXPECT_EQ(block_meter_count(c.nozzles), c.block_meters);
    }
}

// The label's number is the row's nozzle plus one and its letter comes from the side, 0 giving A
// and 1 giving B. So MeterRow{1, 1, 3} is nozzle 2, side B, meter 3, and {0, 4, 8} is 5A.
TEST(MeterRows, LabelsCarryNozzleNumberAndSideLetter) {
    char buf[64];
    meter_row_label(LABEL_METER_TYPE, MeterRow{1, 1, 3}, buf, sizeof buf);
    EXPECT_STREQ(buf, "Meter 2B type");
    meter_row_label(LABEL_METER_PHASE, MeterRow{0, 0, 0}, buf, sizeof buf);
    EXPECT_STREQ(buf, "Meter 1A phase");
    meter_row_label(LABEL_CALIBRATION_COUNT, MeterRow{0, 4, 8}, buf, sizeof buf);
    EXPECT_STREQ(buf, "Calibration 5A count");
}

// Read codes 0 to 2 show as list entries 0 to 2, and any larger code shows as -1, no entry. On
// writing, a chosen entry becomes its code. With no entry chosen, a read code above 2 goes back
// unchanged (7 stays 7), but a read code of 0 to 2 turns into 255 (read 1 with nothing left gives
// 255).
TEST(MeterRows, PhaseCodesAboveTwoShowNoEntryAndStayAsRead) {
    struct Case {
        uint8_t read;
        int entry_shown;
        int entry_left;  // what the list holds at the write
        uint8_t written;
    } cases[] = {
        {0, 0, 0, 0},     {1, 1, 1, 1},     {2, 2, 2, 2},     {2, 2, 0, 0},
        {1, 1, -1, 255},  // no entry chosen writes 255
        {7, -1, -1, 7},   // shown as no entry, nobody changed it
        {255, -1, -1, 255},
        {7, -1, 2, 2},    // the user chose an entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "read " << int(c.read) << " left " << c.entry_left);
        EXPECT_EQ(phase_entry_of(c.read), c.entry_shown);
        EXPECT_EQ(phase_code_of(c.entry_left, c.read), c.written);
    }
}

// A controller's meter records, every meter read.
struct MeterBench {
    // One record per controller meter. The plan copies the type and phase from here for meters the
    // rows leave alone.
    MeterRecord records[METER_RECORD_COUNT];
    // Whether each meter was read the last time; all start true.
    bool read_ok[METER_RECORD_COUNT];
    MeterRow rows[METER_ROWS_MAX];
    MeterRowInput inputs[METER_ROWS_MAX];
    // Text of each row's type field; plan() points the inputs at these strings.
    std::string type_texts[METER_ROWS_MAX];
    int row_count = 0;
    int nozzles = 0;

    // Types 200 + 2i differ from meter to meter and phases cycle 0, 1, 2, so every read phase has
    // a list entry. The rows then start with the values read, which leaves nothing to write.
    MeterBench(int sides, int noz) : nozzles(noz) {
        memset(records, 0, sizeof records);
        for (int i = 0; i < METER_RECORD_COUNT; ++i) {
            records[i].meter_type = uint16_t(200 + 2 * i);
            records[i].phase = uint8_t(i % 3);
            read_ok[i] = true;
        }
        row_count = layout_meter_rows(sides, noz, rows);
        // Rows as show_sides leaves them: the records' values.
        for (int r = 0; r < row_count; ++r) {
            const MeterRecord& m = records[rows[r].meter];
            type_texts[r] = std::to_string(meter_type_shown(m));
            inputs[r].phase_entry = phase_entry_of(m.phase);
        }
    }
    // type_text is pointed at the strings only here, after a test may have replaced them.
    // Assigning a new text to a std::string can move its buffer and leave an earlier c_str()
    // pointer dangling.
    MeterWritePlan plan() {
        for (int r = 0; r < row_count; ++r) inputs[r].type_text = type_texts[r].c_str();
        MeterWritePlan p;
        plan_meter_write(records, read_ok, rows, inputs, row_count, nozzles, &p);
        return p;
    }
};

// Every layout, including zero, clamped and oversized counts, must give a plan spanning
// block_meter_count meters. The plan copies every record's type and phase unchanged, sets no
// change flag and reports no unread meter (-1).
TEST(MeterWrite, UnchangedRowsChangeNothingAndKeepEveryMeter) {
    for (int noz : {0, 1, 2, 5, 6, 255}) {
        for (int sides : {0, 1, 2, 3, 255}) {
            SCOPED_TRACE(testing::Message() << sides << " x " << noz);
            MeterBench b(sides, noz);
            MeterWritePlan p = b.plan();
            EXPECT_FALSE(p.phases_changed);
            EXPECT_FALSE(p.types_changed);
            EXPECT_EQ(p.type_change_count, 0);
            EXPECT_EQ(p.unread_meter, -1);
            EXPECT_EQ(p.meters, block_meter_count(noz));
            for (int i = 0; i < p.meters; ++i) {
                EXPECT_EQ(int(p.types[i]), int(b.records[i].meter_type));
                EXPECT_EQ(int(p.phases[i]), int(b.records[i].phase));
            }
        }
    }
}

// With one side, only the side A meters 0 and 2 have rows, yet the plan covers all four meters of
// two nozzles, so meters 1 and 3 go back as read. A typed type is written doubled: 80 becomes 160.
// types_block_bytes gives two little-endian bytes per meter, so 4 meters give 8 bytes, and 160
// gives 160 then 0.
TEST(MeterWrite, OneSideTwoNozzlesWritesSideBMetersBackUnchanged) {
    MeterBench b(1, 2);
    ASSERT_EQ(b.row_count, 2);
    b.inputs[1].phase_entry = 0;  // meter 2A (index 2) had phase 2
    b.type_texts[0] = "80";       // meter 1A
    MeterWritePlan p = b.plan();
    EXPECT_EQ(p.meters, 4);
    EXPECT_TRUE(p.phases_changed);
    EXPECT_TRUE(p.types_changed);
    EXPECT_EQ(int(p.types[0]), 160);  // 80 typed is written as 160
    EXPECT_EQ(int(p.phases[2]), 0);
    EXPECT_EQ(int(p.types[1]), int(b.records[1].meter_type));
    EXPECT_EQ(int(p.phases[1]), int(b.records[1].phase));
    EXPECT_EQ(int(p.types[3]), int(b.records[3].meter_type));
    EXPECT_EQ(int(p.phases[3]), int(b.records[3].phase));
    ASSERT_EQ(p.type_change_count, 1);
    EXPECT_EQ(p.type_changes[0].meter, 0);
    uint8_t bytes[2 * METER_RECORD_COUNT];
    ASSERT_EQ(types_block_bytes(p, bytes), 8);
    EXPECT_EQ(bytes[0], 160);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], uint8_t(b.records[1].meter_type));
    EXPECT_EQ(bytes[3], uint8_t(b.records[1].meter_type >> 8));
}

// Each change flag is set only by its own kind of edit. Type texts may have leading blanks and
// trailing words ("  300 litres" writes 600). type_changes lists meters in row order: row 2 is
// meter 1 and row 3 is meter 3.
TEST(MeterWrite, PhaseOnlyAndTypeOnlyChangesAreToldApart) {
    {
        MeterBench b(2, 2);
        b.inputs[3].phase_entry = 2;  // row 3 = meter 3 (2B), phase 0 -> 2
        MeterWritePlan p = b.plan();
        EXPECT_TRUE(p.phases_changed);
        EXPECT_FALSE(p.types_changed);
        EXPECT_EQ(p.phases[3], 2);
    }
    {
        MeterBench b(2, 2);
        b.type_texts[2] = "1000";  // row 2 = meter 1 (1B)
        b.type_texts[3] = "  300 litres";
        MeterWritePlan p = b.plan();
        EXPECT_FALSE(p.phases_changed);
        EXPECT_TRUE(p.types_changed);
        EXPECT_EQ(p.types[1], 2000);
        EXPECT_EQ(p.types[3], 600);
        ASSERT_EQ(p.type_change_count, 2);
        EXPECT_EQ(p.type_changes[0].meter, 1);  // screen order
        EXPECT_EQ(p.type_changes[1].meter, 3);
    }
}

// Row 0 of a two-sided, one-nozzle layout is meter 0, read with phase 0. Leaving no entry chosen
// writes PHASE_NONE and counts as a phase change.
TEST(MeterWrite, NoPhaseChosenWritesPhaseNone) {
    MeterBench b(2, 1);
    b.inputs[0].phase_entry = -1;  // meter 0, read phase 0
    MeterWritePlan p = b.plan();
    EXPECT_TRUE(p.phases_changed);
    EXPECT_EQ(p.phases[0], PHASE_NONE);
}

// Meter 2 is row 1 here (side A, nozzle 2). A read phase of 9 shows as no entry; leaving it that
// way keeps 9 and reports no change.
TEST(MeterWrite, UnknownPhaseReadStaysWhenNothingIsChosen) {
    MeterBench b(2, 2);
    b.records[2].phase = 9;
    b.inputs[1].phase_entry = phase_entry_of(9);
    MeterWritePlan p = b.plan();
    EXPECT_FALSE(p.phases_changed);
    EXPECT_EQ(p.phases[2], 9);
}

// unread_meter looks at every meter inside the block span, whether or not it has a row. Meter 3
// has no row with one side but is reported; meter 4 is past the four-meter block and is not. With
// meters 1 and 3 both unread, the lower index, 1, is reported.
TEST(MeterWrite, AMeterNotReadInTheLastReadIsReported) {
    MeterBench b(1, 2);
    b.read_ok[3] = false;  // side B meter without a row: still in the blocks
    b.read_ok[4] = false;  // beyond the blocks: irrelevant
    EXPECT_EQ(b.plan().unread_meter, 3);
    b.read_ok[1] = false;
    EXPECT_EQ(b.plan().unread_meter, 1);
    MeterBench c(1, 2);
    c.read_ok[4] = false;
    EXPECT_EQ(c.plan().unread_meter, -1);
}

// A good read gives the address and the value in hex, then the value again in decimal, as in $24
// val=$41 (65). A failed read carries the result code instead of a value.
TEST(ServiceText, DiagnosticByteLines) {
    struct Case {
        uint8_t addr;
        int res;
        uint8_t value;
        const char* line;
    } cases[] = {
        {0x24, RES_OK, 0x41, "$24 val=$41 (65)"},
        {0x02, RES_OK, 0xFF, "$02 val=$FF (255)"},
        {0x02, RES_TIMEOUT, 0, "$02 read error res=-6"},
        {0x22, RES_TIMEOUT, 0, "$34 read error res=-6"},
        {0x27, RES_BAD_CHECK, 0, "$39 read error res=-4"},
    };
    for (const Case& c : cases) {
        char buf[80];
        format_diag_byte(c.addr, c.res, c.value, buf, sizeof buf);
        EXPECT_STREQ(buf, c.line);
    }
    // Checks two entries of DIAG_BYTE_ADDRS, the address table these lines are printed for.
    EXPECT_EQ(DIAG_BYTE_ADDRS[2], 0x22);
    EXPECT_EQ(DIAG_BYTE_ADDRS[7], 0x27);
}

// Each counter is a four-byte little-endian word at 4 × index in its array. Bytes 0x10, 0x27 at
// offset 44 give 0x2710 = 10000, and a top byte of 0xFF gives 4278190080. Numbers are
// right-aligned in four columns, wider ones are not cut, and an index past the array reads as 0.
TEST(ServiceText, CounterLinesReadLittleEndianWords) {
    uint8_t a[DIAG_ARRAY_BYTES] = {}, b[DIAG_ARRAY_BYTES] = {}, ab[DIAG_ARRAY_BYTES] = {};
    a[0] = 7;
    b[4 * 11] = 0x10;
    b[4 * 11 + 1] = 0x27;  // 10000
    ab[4 * 11 + 3] = 0xFF;  // 0xFF000000
    char buf[100];
    format_diag_counters(0, a, b, ab, buf, sizeof buf);
    EXPECT_STREQ(buf, "[0]: A=   7 B=   0 AB=   0");
    format_diag_counters(11, a, b, ab, buf, sizeof buf);
    EXPECT_STREQ(buf, "[11]: A=   0 B=10000 AB=4278190080");
    EXPECT_EQ(diag_counter(a, 12), 0u);  // outside the array
}

// Slots run side A first, with nozzles numbered from 1, and the index is 2 × (nozzle − 1) + side,
// so side B nozzle 2 is index 3. Counts are bounded as for the meter rows, so no slot index
// reaches 10.
TEST(ServiceText, TotalsOrderSideAFirstAndBounded) {
    TotalsSlot slots[TOTALS_RECORD_COUNT];
    ASSERT_EQ(totals_order(2, 2, slots), 4);
    const int idx[] = {0, 2, 1, 3}, side[] = {0, 0, 1, 1}, noz[] = {1, 2, 1, 2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(slots[k].index, idx[k]);
        EXPECT_EQ(slots[k].side, side[k]);
        EXPECT_EQ(slots[k].nozzle, noz[k]);
    }
    EXPECT_EQ(totals_order(0, 5, slots), 0);
    EXPECT_EQ(totals_order(2, 0, slots), 0);
    EXPECT_EQ(totals_order(2, 6, slots), 10);
    EXPECT_EQ(totals_order(255, 255, slots), 10);
    for (int k = 0; k < 10; ++k) EXPECT_LT(slots[k].index, 10);
}

// The total prints as the whole part, a point and a two-digit fraction, so 1234 and 5 give
// 1234.05. A failed read prints error read and ignores both numbers.
TEST(ServiceText, TotalsLines) {
    char buf[80];
    format_totals_line(1, 2, RES_OK, 1234, 5, buf, sizeof buf);
    EXPECT_STREQ(buf, "address 1, nozzle 2: 1234.05");
    format_totals_line(2, 1, RES_TIMEOUT, 99, 9, buf, sizeof buf);
    EXPECT_STREQ(buf, "address 2, nozzle 1: error read");
}

// Each twelve-byte entry becomes a 17-character line: a label character, " - ", the entry bytes
// and a newline. The label is '0' plus the index, so entries 10 and 11 get ':' and ';'. A zero
// byte ends the whole text even inside an entry, and a short buffer cuts the text but keeps it
// terminated.
TEST(ServiceText, SipDiagTextEndsAtTheFirstZeroByte) {
    uint8_t data[SIP_DIAG_BYTES];
    for (int i = 0; i < SIP_DIAG_BYTES; ++i) data[i] = uint8_t('a' + i % SIP_ENTRY_BYTES);
    char buf[SIP_TEXT_SIZE];
    format_sip_diag(data, buf, sizeof buf);
    std::string all = buf;
    EXPECT_EQ(all.size(), SIP_TEXT_SIZE - 1);
    EXPECT_EQ(all.substr(0, 17), "0 - abcdefghijkl\n");
    EXPECT_EQ(all.substr(17 * 10, 17), ": - abcdefghijkl\n");
    EXPECT_EQ(all.substr(17 * 11), "; - abcdefghijkl\n");

    data[3 * SIP_ENTRY_BYTES] = 0;
    format_sip_diag(data, buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              "0 - abcdefghijkl\n1 - abcdefghijkl\n2 - abcdefghijkl\n3 - ");

    data[0] = 0;
    format_sip_diag(data, buf, sizeof buf);
    EXPECT_STREQ(buf, "0 - ");

    char small[6];
    format_sip_diag(data + 12, small, sizeof small);  // cut, still terminated
    EXPECT_STREQ(small, "0 - a");
}

// Bits 0 to 5 of both mask bytes are counted and bits 6 and 7 are ignored. So 0x3F, 0x3F gives 12;
// 0xC0, 0xC0 gives 0; and 0x41 with 0x80 counts only bit 0.
TEST(ServiceText, NozzlesOutCountOnlyBitsZeroToFive) {
    struct Case {
        uint8_t a, b;
        int count;
    } cases[] = {{0, 0, 0}, {0x01, 0, 1}, {0, 0x20, 1}, {0x01, 0x02, 2},
                 {0xC0, 0xC0, 0}, {0x3F, 0x3F, 12}, {0x41, 0x80, 1}};
    for (const Case& c : cases) {
        const uint8_t mask[2] = {c.a, c.b};
        EXPECT_EQ(nozzles_out_count(mask), c.count) << int(c.a) << " " << int(c.b);
    }
}

// Bit 6 (0x40) alone holds the imitator. Toggling flips only that bit, and 0xBF, with every other
// bit set, reads as off.
TEST(ServiceText, ImitatorIsBitSix) {
    EXPECT_EQ(imitator_toggled(0x01), 0x41);
    EXPECT_EQ(imitator_toggled(0x41), 0x01);
    EXPECT_TRUE(imitator_on(0x40));
    EXPECT_FALSE(imitator_on(0xBF));
}

}  // namespace
