// The "Side and nozzle settings" tab against the simulator: the rows under
// their side's group, what they show, and that a write takes what the rows
// hold. The write itself, its verdicts and guards, is
// tests/workflow/meters_test.cpp.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Output.H>

#include "core/records.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

// Each test starts its own simulated pump through start_pump. The write tests then read the
// simulator's memory rather than the form, so a check sees what reached the controller.
class SideNozzle : public PumpWindowTest {
protected:
    // A pump of metered_pump() with these counts.
    void start_pump(int sides, int nozzles, const std::vector<zsim::MemPatch>& extra = {},
                    int admin_password = -1) {
        // The simulator is started before the form, because the form connects to the pty that the
        // simulator opens.
        start_sim(one_pump(metered_pump(sides, nozzles, extra, admin_password)));
        start_with_port(pty);
        ASSERT_TRUE(form->side_nozzle_tab->active()) << log_text();
        select_tab(form->side_nozzle_tab);
        settle();
    }
    // Counts trace lines naming a write to area 0 at this address. The address is printed as six
    // upper-case hex digits, so 0x1234 matches "write area 0 at 0x001234". write() clears the
    // trace first, so the count covers one write only.
    int writes_at(uint32_t address) const {
        char key[64];
        snprintf(key, sizeof key, "write area 0 at 0x%06X", address);
        int n = 0;
        for (const std::string& line : sim->trace()) n += line.find(key) != std::string::npos;
        return n;
    }
    std::vector<uint8_t> sim_bytes(uint32_t address, int n) const { return sim->read_memory(0, 0, address, n); }
    // What the controller's meter records 0..3 now hold: phases, and types as stored.
    std::vector<uint8_t> sim_phases() const {
        std::vector<uint8_t> v;
        // A meter's phase is the single byte at offset 10 of its meter block. Only meters 0..3 are
        // read.
        for (int i = 0; i < 4; ++i) v.push_back(sim_bytes(meter_block(i).address + 10, 1)[0]);
        return v;
    }
    std::vector<unsigned> sim_types() const {
        std::vector<unsigned> v;
        for (int i = 0; i < 4; ++i) {
            const std::vector<uint8_t> b = sim_bytes(meter_block(i).address + 8, 2);
            // A type is a little-endian 16-bit value at offset 8, so the bytes 0x2C 0x01 give 300.
            v.push_back(b[0] | unsigned(b[1]) << 8);
        }
        return v;
    }
    std::vector<std::string> alerts() const {
        std::vector<std::string> out;
        for (const DialogShown& d : dialogs())
            if (d.kind == DLG_ALERT) out.push_back(d.text);
        return out;
    }
    int passwords_asked() const {
        int n = 0;
        for (const DialogShown& d : dialogs()) n += d.kind == DLG_PASSWORD;
        return n;
    }
    // Dialogs, trace and counters are cleared before the press, so alerts(), writes_at() and the
    // simulator's counts reflect this write alone.
    void write() {
        dlg_clear_shown();
        sim->clear_trace();
        sim->reset_counters();
        press(form->side_write_button);
    }
};

TEST_F(SideNozzle, RowsSitUnderTheirSideInNozzleOrder) {
    struct Case {
        int sides, nozzles;
        std::vector<std::string> labels;  // type labels of the visible rows
    } cases[] = {
        {1, 2, {"Meter 1A type", "Meter 2A type"}},
        {2, 2, {"Meter 1A type", "Meter 2A type", "Meter 1B type", "Meter 2B type"}},
        {2, 5, {"Meter 1A type", "Meter 2A type", "Meter 3A type", "Meter 4A type", "Meter 5A type",
                "Meter 1B type", "Meter 2B type", "Meter 3B type", "Meter 4B type", "Meter 5B type"}},
        {2, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sides << " x " << c.nozzles);
        start_pump(c.sides, c.nozzles);
        // Every one of the METER_COUNT rows is checked. Rows past the case's labels must be
        // hidden, and in the 2 x 0 case none is shown.
        for (int r = 0; r < METER_COUNT; ++r) {
            const bool shown = r < int(c.labels.size());
            EXPECT_EQ(bool(form->meter_type_fields[r]->visible()), shown) << r;
            EXPECT_EQ(bool(form->meter_phase_lists[r]->visible()), shown) << r;
            EXPECT_EQ(bool(form->meter_phase_captions[r]->visible()), shown) << r;
            EXPECT_EQ(bool(form->calibration_count_outputs[r]->visible()), shown) << r;
            EXPECT_EQ(bool(form->coefficient_outputs[r]->visible()), shown) << r;
            // In the 2 x 0 case every row stops here, so the divisions by c.nozzles below never
            // see zero.
            if (!shown) continue;
            EXPECT_EQ(std::string(form->meter_type_fields[r]->label()), c.labels[r]);
            // Rows run through side A's nozzles, then side B's, while meters interleave the sides.
            // In the 2 x 5 case, row 6 is side 1, nozzle 1, meter 2*1+1 = 3, labelled "Meter 2B".
            const int side = r / c.nozzles, nozzle = r % c.nozzles, meter = 2 * nozzle + side;
            // A row sits 10 px below its side group's top plus 24 px per nozzle above it, and its
            // phase caption sits 8 px lower.
            const int y = form->side_groups[side]->y() + 10 + 24 * nozzle;
            EXPECT_EQ(form->meter_type_fields[r]->y(), y);
            EXPECT_EQ(form->meter_phase_lists[r]->y(), y);
            EXPECT_EQ(form->calibration_count_outputs[r]->y(), y);
            EXPECT_EQ(form->coefficient_outputs[r]->y(), y);
            EXPECT_EQ(form->meter_phase_captions[r]->y(), y + 8);
            char text[64];
            snprintf(text, sizeof text, "Meter %d%s phase", nozzle + 1, side ? "B" : "A");
            EXPECT_EQ(std::string(form->meter_phase_captions[r]->label()), text);
            snprintf(text, sizeof text, "Calibration %d%s count", nozzle + 1, side ? "B" : "A");
            EXPECT_EQ(std::string(form->calibration_count_outputs[r]->label()), text);
            // The pump from metered_pump shows type 100+10*meter, phase meter%3, calibration count
            // 40+meter and coefficient 1. Meter 3, for example, shows type 130, phase 0 and count
            // 43.
            EXPECT_EQ(text_of(form->meter_type_fields[r]), std::to_string(100 + 10 * meter));
            EXPECT_EQ(form->meter_phase_lists[r]->value(), meter % 3);
            EXPECT_EQ(text_of(form->calibration_count_outputs[r]), std::to_string(40 + meter));
            EXPECT_EQ(text_of(form->coefficient_outputs[r]), "1.000000");
        }
        // Both the form and the simulator are stopped, so the next case starts a fresh pair.
        stop();
        sim->stop();
    }
}

TEST_F(SideNozzle, SideGroupsShowTheSideRecords) {
    // The bytes are laid out as follows: 3 active nozzles, then 0x3039 = 12345 little-endian, then
    // the date bytes 1, 2, 9, then 0x0001E240 = 123456 over four bytes, then two unchecked zero
    // bytes, then 0x002A = 42. The record is patched into side 1, which is side B, on a one-sided
    // pump.
    std::vector<uint8_t> rec = {3, 0x39, 0x30, 1, 2, 9, 0x40, 0xE2, 0x01, 0, 0, 0, 0x2A, 0};
    start_pump(1, 1, {{0, side_block(1).address, rec}});
    EXPECT_EQ(text_of(form->active_nozzle_fields[1]), "3");
    EXPECT_EQ(text_of(form->calibration_count_fields[1]), "12345");
    EXPECT_EQ(text_of(form->calibration_date_fields[1]), "01.02.09");
    EXPECT_EQ(text_of(form->delivery_count_fields[1]), "123456");
    EXPECT_EQ(text_of(form->wrong_clear_count_fields[1]), "42");
    // Side B is shown whatever the side count.
    EXPECT_FALSE(text_of(form->active_nozzle_fields[0]).empty());
}

TEST_F(SideNozzle, TypeTypedIsWrittenTwiceAndShownAgainAfterTheReRead) {
    start_pump(2, 2);
    // Row 1 is nozzle 1 on side A, which is meter 2*1+0 = 2.
    set_text(form->meter_type_fields[1], "80");  // meter 2A, index 2
    write();
    // The stored type is twice the value the row shows: typing 80 stores 160, and the untouched
    // rows 100, 110 and 130 go back as 200, 220 and 260.
    EXPECT_EQ(sim_types(), (std::vector<unsigned>{200, 220, 160, 260}));
    // The re-read shows what the controller holds now: the new type with the
    // factory calibration it set, the other meters as they were.
    EXPECT_EQ(text_of(form->meter_type_fields[1]), "80");
    // Count 0 on the edited row, against 40 on the untouched one, shows that the form read the
    // meters again after the write.
    EXPECT_EQ(text_of(form->calibration_count_outputs[1]), "0");
    EXPECT_EQ(text_of(form->meter_type_fields[0]), "100");
    EXPECT_EQ(text_of(form->calibration_count_outputs[0]), "40");
}

TEST_F(SideNozzle, OneSideWritesSideBMetersBackUnchanged) {
    start_pump(1, 2);
    EXPECT_TRUE(form->meter_type_fields[1]->visible());
    EXPECT_FALSE(form->meter_type_fields[2]->visible());
    // Meter 0 starts at phase 0 % 3 = 0.
    form->meter_phase_lists[0]->value(2);   // meter 1A: phase 0 -> 2
    set_text(form->meter_type_fields[1], "77");  // meter 2A
    write();
    // Meters 1 and 3 (side B) go back as they were read.
    EXPECT_EQ(sim_phases(), (std::vector<uint8_t>{2, 1, 2, 0}));
    EXPECT_EQ(sim_types(), (std::vector<unsigned>{200, 220, 154, 260}));
}

TEST_F(SideNozzle, UnknownPhaseShowsNoEntryAndStaysAsRead) {
    // Phase 7 is outside the list's entries, so the list for row 1 (meter 2) selects nothing.
    start_pump(2, 2, {{0, meter_block(2).address + 10, {7}}});
    EXPECT_EQ(form->meter_phase_lists[1]->value(), -1);  // row 1 = meter 2
    EXPECT_EQ(form->meter_phase_lists[0]->value(), 0);   // the row above keeps its own
    set_text(form->meter_type_fields[0], "90");
    write();
    // With a phase that could not be shown, the phase block is not written at all, while the type
    // edit still gives exactly one write to the types block.
    EXPECT_EQ(writes_at(BLOCK_PHASES.address), 0);
    EXPECT_EQ(writes_at(BLOCK_TYPES.address), 1);
    EXPECT_EQ(sim_bytes(meter_block(2).address + 10, 1)[0], 7);
}

}  // namespace
