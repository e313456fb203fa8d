// The side and nozzle settings: the meter records read, and the meter
// phases and types written back from the rows, without a window. Every
// case starts from rows as the form shows them and changes what a user
// would change.
#include <string>
#include <vector>

#include "core/meter_rows.h"
#include "core/records.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/identify.h"
#include "workflow/meters.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

class Meters : public WorkflowTest {
protected:
    // A pump of metered_pump() with these counts.
    void start_pump(int sides, int nozzles, const std::vector<zsim::MemPatch>& extra = {},
                    int admin_password = -1) {
        start(one_pump(metered_pump(sides, nozzles, extra, admin_password)));
        ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
        workflow::read_sides(s, cb);
        rows = layout_meter_rows(sides, nozzles, row);
        for (int r = 0; r < rows; ++r) {
            const MeterRecord& m = s.meter_records[row[r].meter];
            type_text[r] = std::to_string(meter_type_shown(m));
            input[r] = MeterRowInput{type_text[r].c_str(), phase_entry_of(m.phase)};
        }
    }
    void set_type(int r, const char* text) {
        type_text[r] = text;
        input[r].type_text = type_text[r].c_str();
    }
    void write() {
        user.clear();
        sim().clear_trace();
        sim().reset_counters();
        workflow::write_meters(s, cb, input, rows);
    }
    int writes_at(uint32_t address) {
        char key[64];
        snprintf(key, sizeof key, "write area 0 at 0x%06X", address);
        int n = 0;
        for (const std::string& line : sim().trace()) n += line.find(key) != std::string::npos;
        return n;
    }
    // What the controller's meter records 0..3 now hold: phases, and types as stored.
    std::vector<uint8_t> sim_phases() {
        std::vector<uint8_t> v;
        for (int i = 0; i < 4; ++i) v.push_back(memory(0, meter_block(i).address + 10, 1)[0]);
        return v;
    }
    std::vector<unsigned> sim_types() {
        std::vector<unsigned> v;
        for (int i = 0; i < 4; ++i) {
            const std::vector<uint8_t> b = memory(0, meter_block(i).address + 8, 2);
            v.push_back(b[0] | unsigned(b[1]) << 8);
        }
        return v;
    }
    MeterRow row[METER_ROWS_MAX];
    MeterRowInput input[METER_ROWS_MAX];
    std::string type_text[METER_ROWS_MAX];
    int rows = 0;
};

TEST_P(Meters, OnlyTheChangedBlocksAreWrittenWithTheirVerdicts) {
    struct Case {
        const char* name;
        int row;           // 2 sides x 2 nozzles: rows are meters 0, 2, 1, 3
        const char* type;  // nullptr: unchanged
        int phase;         // -2: unchanged, -1: none chosen
        int phase_writes, type_writes;
        std::vector<std::string> alerts;
    } cases[] = {
        {"phase only", 3, nullptr, 2, 1, 0, {"Write meter phase ok"}},
        {"type only", 0, "80", -2, 0, 1,
         {"Meter 1A type changed - factory calibration will be set", "Write meter types ok"}},
        {"both", 2, "55", 0, 1, 1,
         {"Meter 1B type changed - factory calibration will be set", "Write meter phase ok",
          "Write meter types ok"}},
        {"no phase chosen", 1, nullptr, -1, 1, 0, {"Write meter phase ok"}},
        {"nothing", 1, nullptr, -2, 0, 0, {"No values changed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        start_pump(2, 2);
        if (c.type) set_type(c.row, c.type);
        if (c.phase != -2) input[c.row].phase_entry = c.phase;
        write();
        EXPECT_EQ(user.alerts, c.alerts);
        EXPECT_EQ(writes_at(BLOCK_PHASES.address), c.phase_writes);
        EXPECT_EQ(writes_at(BLOCK_TYPES.address), c.type_writes);
    }
}

TEST_P(Meters, WhatIsWrittenIsWhatTheBlocksCarry) {
    start_pump(2, 2);
    set_type(1, "80");            // meter 2A, index 2: stored twice that
    input[0].phase_entry = -1;    // meter 1A: no phase chosen
    write();
    EXPECT_EQ(sim_types(), (std::vector<unsigned>{200, 220, 160, 260}));
    EXPECT_EQ(sim_phases(), (std::vector<uint8_t>{255, 1, 2, 0}));
    // The read afterwards shows what the controller holds now: the new type
    // with the factory calibration it set.
    EXPECT_EQ(unsigned(s.meter_records[2].cal_count), 0u);  // a copy: the field is packed
    EXPECT_EQ(unsigned(s.meter_records[0].cal_count), 40u);
    EXPECT_EQ(user.changes.back(), CHANGE_SIDES);
}

TEST_P(Meters, OneSideWritesSideBMetersBackUnchangedAndAnUnknownPhaseStays) {
    start_pump(1, 2, {{0, meter_block(2).address + 10, {7}}});
    ASSERT_EQ(rows, 2);
    EXPECT_EQ(input[1].phase_entry, -1) << "phase 7 has no entry";
    input[0].phase_entry = 2;  // meter 1A: phase 0 -> 2
    set_type(1, "77");         // meter 2A
    write();
    // Meters 1 and 3 (side B) go back as they were read; meter 2 keeps its phase 7.
    EXPECT_EQ(sim_phases(), (std::vector<uint8_t>{2, 1, 7, 0}));
    EXPECT_EQ(sim_types(), (std::vector<unsigned>{200, 220, 154, 260}));
}

TEST_P(Meters, PhasesRefusedWhileAFillingRunsStillWriteTheTypes) {
    start_pump(2, 2);
    sim().with_controller(0, [](zsim::Controller& c) { c.filling_nozzle[0] = 0; });
    input[0].phase_entry = 2;
    set_type(0, "90");
    write();
    EXPECT_EQ(user.alerts, (std::vector<std::string>{"Meter 1A type changed - factory calibration will be set",
                                                     "Write meter phase error\n(all fillings must be finished)",
                                                     "Write meter types ok"}));
    EXPECT_EQ(s.meter_records[0].phase, 0) << "the controller kept phase 1";
    EXPECT_EQ(meter_type_shown(s.meter_records[0]), 90u);
}

TEST_P(Meters, ATypeChangeNeedsZeroTotalsReadNowBeforeAnyPassword) {
    // Meter 1A has delivered 5 litres; the tool never read its totals.
    start_pump(2, 2, {{0, totals_block(0).address + 50, {5, 0, 0, 0}}}, 1234);
    set_type(0, "80");
    input[3].phase_entry = 2;
    write();
    EXPECT_EQ(user.alerts,
              std::vector<std::string>{"Cannot change meter type 1A - run 'factory settings'/'controller clear'"});
    EXPECT_TRUE(user.prompts.empty());
    EXPECT_EQ(sim().count(zsim::K_MEM_WRITE), 0);

    // Totals that cannot be read stop it too.
    link.reset();
    start_pump(2, 2);
    set_type(2, "80");  // meter 1B
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_MEM_READ;
    f.count = 1;
    sim().set_fault(f);
    write();
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Cannot read the totals of meter 1B - meter type not changed"});
    EXPECT_EQ(sim().count(zsim::K_MEM_WRITE), 0);
}

TEST_P(Meters, MetersTheLastReadMissedAreNotWritten) {
    start_pump(1, 2);
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_MEM_READ;
    f.count = 1;
    sim().set_fault(f);  // the next read, meter 0's, gets no reply
    workflow::read_sides(s, cb);
    sim().clear_fault();
    input[1].phase_entry = 0;
    write();
    EXPECT_EQ(user.alerts,
              std::vector<std::string>{"Meter 1A was not read from this controller - read the settings again"});
    EXPECT_EQ(sim().count(zsim::K_MEM_WRITE), 0);
    // A complete read makes the write possible again.
    workflow::read_sides(s, cb);
    write();
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Write meter phase ok"});
}

TEST_P(Meters, ThePasswordComesFirstAndRefusalsAreExplained) {
    start_pump(2, 2, {}, 1234);
    user.passwords = {"1234"};
    input[0].phase_entry = 1;
    write();
    EXPECT_EQ(user.prompts.size(), 1u);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Write meter phase ok"});

    sim().set_config_key(0, false);
    input[0].phase_entry = 2;
    set_type(0, "90");
    write();
    EXPECT_EQ(user.alerts, (std::vector<std::string>{"Meter 1A type changed - factory calibration will be set",
                                                     "Turn the configuration key on",
                                                     "Turn the configuration key on"}));
}

TEST_P(Meters, ABlockTheControllerDidNotKeepIsNamedByItsRows) {
    start_pump(2, 2);
    // Meter 2A's record keeps its phase whatever the phases block says.
    sim().with_controller(0, [](zsim::Controller& c) { c.kept.push_back({0, meter_block(2).address + 10, {2}}); });
    input[1].phase_entry = 0;
    write();
    EXPECT_EQ(user.alerts, std::vector<std::string>{"The controller did not keep these settings:\nMeter 2A phase"});
}

TEST_P(Meters, CountsBeyondTheTablesStayInside) {
    struct Case {
        int sides, nozzles, rows;
    } cases[] = {{0, 0, 0}, {6, 6, 10}, {255, 255, 10}, {1, 255, 5}, {255, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sides << " x " << c.nozzles);
        link.reset();
        start_pump(c.sides, c.nozzles);
        EXPECT_EQ(rows, c.rows);
        write();
        EXPECT_EQ(user.alerts, std::vector<std::string>{"No values changed"});
        if (c.rows > 0) {
            input[c.rows - 1].phase_entry = (input[c.rows - 1].phase_entry + 1) % 3;
            write();
            EXPECT_EQ(writes_at(BLOCK_PHASES.address), 1) << testing::PrintToString(user.alerts);
        }
    }
}

WORKFLOW_SUITE(Meters);

}  // namespace
