// The "Main settings" and "Extra settings" tabs of the real main window
// against the simulator: the checks of the form in their order, what the
// form shows of a record and builds back, and what the tabs show after a
// write. The writes themselves are tests/workflow/settings_test.cpp.
#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Browser.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Input.H>

#include "ui/main_form.h"
#include "core/config.h"
#include "workflow/session.h"
#include "core/records.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"
#include "ui/string_table.h"
#include "tests/support/helpers.h"

namespace {

using namespace testsupport;

// A fixture on the real main window. Its helpers read and write the simulator's main settings
// block directly at BLOCK_MAIN.address, bypassing the form, and scan the recorded dialogs for
// alerts.
class Editor : public PumpWindowTest {
protected:
    // An active main settings tab right after the port opens means the first read of the settings
    // succeeded. If it is not active, the assert stops the test with the log.
    void start_window() {
        start_with_port(pty);
        ASSERT_TRUE(form->main_settings_tab->active()) << log_text();
        select_tab(form->main_settings_tab);
        settle();
    }
    MainSettings sim_main() {
        MainSettings m;
        auto b = sim->read_memory(0, 0, BLOCK_MAIN.address, sizeof m);
        memcpy(&m, b.data(), sizeof m);
        return m;
    }
    void put_sim_main(const MainSettings& m) {
        sim->write_memory(0, 0, BLOCK_MAIN.address, bytes_of(m));
    }
    // Scans the recorded dialogs from the newest back and returns the text of the latest alert, or
    // "" when none was shown.
    static std::string last_alert() {
        for (auto it = dialogs().rbegin(); it != dialogs().rend(); ++it)
            if (it->kind == DLG_ALERT) return it->text;
        return "";
    }
    static int alerts() {
        int n = 0;
        for (auto& d : dialogs()) n += d.kind == DLG_ALERT;
        return n;
    }
    // The count lists are zero-based, hence sides - 1 and nozzles - 1. All five rows of both
    // tables are written, and rows past the given vectors are cleared to "".
    void set_azt(int sides, int nozzles, std::vector<const char*> a, std::vector<const char*> b) {
        form->side_count_list->value(sides - 1);
        form->nozzle_count_list->value(nozzles - 1);
        for (int n = 0; n < 5; ++n) {
            form->side_a_azt_table->set_cell(n, 0, n < int(a.size()) ? a[n] : "");
            form->side_b_azt_table->set_cell(n, 0, n < int(b.size()) ? b[n] : "");
        }
    }
};

// The controller's block with everything the form does not carry at the
// values the form writes, so an unchanged form is an unchanged block.
MainSettings clean(MainSettings m) {
    m.marker = MAIN_MARKER;
    m.nozzle_wait = 0;
    m.reserved_23 = m.reserved_24 = m.reserved_45 = 0;
    // Only the low 7 bits of trk_modes2 are kept.
    m.trk_modes2 &= 0x7F;
    // Bits 0 and 7 of tbl_dot_flags are cleared, since the mask 0x7E keeps bits 1..6.
    m.tbl_dot_flags &= 0x7E;
    // When both price-dot bits are set, the form shows xx.yy and writes neither bit back, so the
    // expected block clears both.
    if ((m.tbl_dot_flags & DOT_PRICE_MASK) == DOT_PRICE_MASK) m.tbl_dot_flags &= ~DOT_PRICE_MASK;
    // AZT entries past the used nozzles are zeroed. For example, noz_count 3 uses entries 0..5 and
    // clears 6..11.
    for (int i = 2 * m.noz_count; i < 12; ++i) m.zivu_addr[i] = 0;
    return m;
}

TEST_F(Editor, UnchangedSettingsAreNotWritten) {
    start_sim();
    MainSettings m = clean(sim_main());
    put_sim_main(m);
    start_window();
    // The write count is taken before the press, so the later check proves the save sent no memory
    // write at all.
    const int writes = sim->count(zsim::K_MEM_WRITE);
    press(form->main_save_button);
    EXPECT_EQ(last_alert(), "Settings did not change");
    EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), writes);

    // Bytes the form does not carry are written as the form builds them.
    m.nozzle_wait = 5;
    // These changes go only into the simulator. After the re-read the form rebuilds them as 0 and
    // MAIN_MARKER, so its record differs from what was read and is written.
    m.marker = 0x11;
    put_sim_main(m);
    press(form->main_read_button);
    press(form->main_save_button);
    EXPECT_EQ(last_alert(), "Write ok");
    EXPECT_EQ(sim_main().nozzle_wait, 0);
    EXPECT_EQ(sim_main().marker, MAIN_MARKER);
    // The written record is now the copy: saving again changes nothing.
    press(form->main_save_button);
    EXPECT_EQ(last_alert(), "Settings did not change");
}

// Equality is checked before range, so 40/40 reports "same" although both are out of range. Focus
// goes to the field at fault: B for 7/40, and A for a non-number.
TEST_F(Editor, SideAddressChecksInOrderWithFocus) {
    start_sim();
    start_window();
    struct { const char* a; const char* b; const char* alert; int focus_b; } cases[] = {
        {"40", "40", "Side addresses must not be the same", 1},
        {"0", "7", "Side addresses must be 1..0x20", 0},
        {"7", "40", "Side addresses must be 1..0x20", 1},
        {"x", "7", "Side addresses must be 1..0x20", 0},
    };
    const int writes = sim->count(zsim::K_MEM_WRITE);
    for (auto& c : cases) {
        set_text(form->side_a_address_field, c.a);
        set_text(form->side_b_address_field, c.b);
        // Focus is put on the save button first, so the later focus check shows that the failed
        // check moved it.
        focus(form->main_save_button);
        press(form->main_save_button);
        EXPECT_EQ(last_alert(), c.alert) << c.a << " " << c.b;
        EXPECT_EQ(Fl::focus(), c.focus_b ? static_cast<Fl_Widget*>(form->side_b_address_field)
                                         : static_cast<Fl_Widget*>(form->side_a_address_field))
            << c.a << " " << c.b;
    }
    // No failing check may send a write.
    EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), writes);
}

TEST_F(Editor, AztAddressChecks) {
    start_sim();
    start_window();
    // An alert of nullptr marks a case that parse_main must accept.
    struct { int sides, nozzles; std::vector<const char*> a, b; const char* alert; } cases[] = {
        {2, 2, {"1", "2"}, {"3", "1"}, "AZT addresses overlap"},
        {1, 2, {"5", "6"}, {"5", "9"}, "AZT addresses overlap"},  // A1 and B1 compared
        {1, 2, {"5", "5"}, {"6", "9"}, nullptr},                  // A2 not compared with A1
        {1, 1, {"5"}, {""}, "AZT addresses must be 1..210"},      // side B still checked
        {2, 2, {"1", "211"}, {"3", "4"}, "AZT addresses must be 1..210"},
        {2, 3, {"1", "2", "3"}, {"4", "5", "6"}, nullptr},
    };
    for (auto& c : cases) {
        dlg_clear_shown();
        set_azt(c.sides, c.nozzles, c.a, c.b);
        // parse_main returns 1 and fills session().main_edit when the form passes its checks, and
        // 0 after showing an alert.
        const int ok = form->parse_main();
        if (!c.alert) {
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(alerts(), 0);
            for (int n = 0; n < c.nozzles; ++n) {
                // zivu_addr interleaves the sides: index 2n holds side A of nozzle n and 2n + 1
                // holds side B.
                EXPECT_EQ(session().main_edit.zivu_addr[2 * n], atoi(c.a[n]));
                EXPECT_EQ(session().main_edit.zivu_addr[2 * n + 1], atoi(c.b[n]));
            }
            EXPECT_EQ(session().main_edit.noz_count, c.nozzles);
            EXPECT_EQ(session().main_edit.side_count, c.sides);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(last_alert(), c.alert);
        }
    }
    // The "0" for A2 is out of range, so focus moves to the side A table.
    set_azt(2, 2, {"1", "0"}, {"3", "4"});
    form->parse_main();
    EXPECT_EQ(Fl::focus(), static_cast<Fl_Widget*>(form->side_a_azt_table));
}

TEST_F(Editor, SatelliteChannelsShiftAndDisplayType) {
    start_sim();
    start_window();
    // A nonzero field is the expected satellite word; 0 marks text that parse_main must refuse
    // with the overlap alert.
    struct { const char* text; uint16_t field; } cases[] = {
        {"1\n2\n15\n15\n", 0xFF21}, {"1\n1\n15\n15\n", 0}, {"15\n15\n15\n15\n", 0xFFFF},
        {"", 0xFFFF}, {"3", 0}, {"1\n2\n15 - not assigned\n15 - not assigned\n", 0xFF21}};
    for (auto& c : cases) {
        dlg_clear_shown();
        set_text(form->satellite_channel_field, c.text);
        const int ok = form->parse_main();
        if (c.field) {
            EXPECT_EQ(ok, 1) << c.text;
            EXPECT_EQ(uint16_t(session().main_edit.sat_channel), c.field) << c.text;
        } else {
            EXPECT_EQ(ok, 0) << c.text;
            EXPECT_EQ(last_alert(), "Satellite channels overlap") << c.text;
        }
    }
    set_text(form->satellite_channel_field, "1\n2\n15\n15\n");
    // The shift is held in bits 3..5, and a typed 9 comes back as 1 there.
    set_text(form->shift_price_left_field, "9");
    // With no display type selected, tbl_type[0] is stored as 255.
    form->display_a_list->value(static_cast<const Fl_Menu_Item*>(nullptr));
    ASSERT_EQ(form->parse_main(), 1);
    EXPECT_EQ((session().main_edit.tbl_dot_flags >> 3) & 7, 1);
    EXPECT_EQ(session().main_edit.tbl_type[0], 255);
}

// After side A moves to address 3, the status line follows and the tab stays active, so the tool
// reads at the new address.
TEST_F(Editor, SideAAddressChangeMovesTheTool) {
    start_sim();
    start_window();
    ASSERT_EQ(sim->side_a(0), 1);
    set_text(form->side_a_address_field, "3");
    press(form->main_save_button);
    EXPECT_EQ(last_alert(), "Write ok");
    EXPECT_STREQ(form->status_line->label(), "Pump address 3");
    EXPECT_TRUE(form->main_settings_tab->active()) << log_text();
    EXPECT_EQ(text_of(form->side_a_address_field), "3");
}

// A bad check on memory reads makes the read fail, and the settings tab is switched off.
TEST_F(Editor, FailedMainReadSwitchesTheTabsOff) {
    start_sim();
    start_window();
    zsim::Fault f;
    f.bad_check = true;
    f.kind = zsim::K_MEM_READ;
    sim->set_fault(f);
    press(form->main_read_button);
    EXPECT_FALSE(form->main_settings_tab->active());
}

TEST_F(Editor, ExtraSettingsWrites) {
    start_sim();
    start_window();
    select_tab(form->extra_settings_tab);  // reads the extra settings
    const auto before = sim->read_memory(0, 0, BLOCK_EXTRA.address, 60);
    // 0x1FFFF is held to 16 bits: bytes 24..25 become FF FF, the next field is untouched, and the
    // form shows 0xFFFF.
    set_text(form->pressure_offset_20ma_field, "0x1FFFF");
    press(form->extra_save_button);
    EXPECT_EQ(last_alert(), "Write extra settings ok");
    const auto after = sim->read_memory(0, 0, BLOCK_EXTRA.address, 60);
    EXPECT_EQ(after[24], 0xFF);
    EXPECT_EQ(after[25], 0xFF);
    EXPECT_EQ(after[26], before[26]) << "line_max_flow[0] stays as read";
    EXPECT_EQ(after[27], before[27]);
    EXPECT_EQ(text_of(form->pressure_offset_20ma_field), "0xFFFF");

    // After the write, the written values are the copy, so a second save finds nothing to write.
    press(form->extra_save_button);
    EXPECT_EQ(last_alert(), "No values changed");

    // A refused write is reported and the re-read restores the controller's values.
    sim->set_config_key(0, false);
    set_text(form->density_multiplier_field, "4242");
    press(form->extra_save_button);
    EXPECT_EQ(last_alert(), "Write extra settings error");
    EXPECT_NE(text_of(form->density_multiplier_field), "4242") << "the form shows the controller's values again";
}

TEST_F(Editor, ShowMainEncodings) {
    start_sim();
    start_window();
    MainSettings m = session().main_read;

    // baud_main 48 maps to list index 0. A code missing from BAUD_CODES leaves the list as it was,
    // so the list is first set to 2 to detect that.
    m.baud_main = 48;
    session().main_read = m;
    form->show_main();
    EXPECT_EQ(form->primary_baud_list->value(), 0);
    m.baud_main = 50;  // no such code: the list stays as it was
    form->primary_baud_list->value(2);
    session().main_read = m;
    form->show_main();
    EXPECT_EQ(form->primary_baud_list->value(), 2);

    // slow_start is shown times 100. The value 255 selects immediate start and 0 selects the 20 ml
    // start; 7 selects neither.
    struct { uint8_t slow; const char* text; int immediate, ml20; } starts[] = {
        {255, "25500", 1, 0}, {0, "0", 0, 1}, {7, "700", 0, 0}};
    for (auto& c : starts) {
        m.slow_start = c.slow;
        session().main_read = m;
        form->show_main();
        EXPECT_EQ(text_of(form->slow_start_field), c.text);
        EXPECT_EQ(form->immediate_start_radio->value(), c.immediate);
        EXPECT_EQ(form->start_20ml_radio->value(), c.ml20);
    }
    // hydro_hit is shown times 10, and 254 selects the 3 s counting radio.
    m.hydro_hit = 254;
    session().main_read = m;
    form->show_main();
    EXPECT_EQ(text_of(form->overfill_buffer_field), "2540");
    EXPECT_EQ(form->count_3s_radio->value(), 1);
    EXPECT_EQ(form->no_counting_radio->value(), 0);

    m.sat_channel = 0xFF21;
    session().main_read = m;
    form->show_main();
    EXPECT_EQ(text_of(form->satellite_channel_field),
              "1\n2\n15 - not assigned\n15 - not assigned\n");

    // Price bit 0x02 gives xxxx, 0x04 gives xxx.y and both give xx.yy. Bits 3..5 hold the shift
    // (0x12 >> 3 & 7 = 2), and 0x40 is the volume dot.
    struct { uint16_t flags; int xxxx, xxx_y, xx_yy; const char* shift; int volume; } dots[] = {
        {0x0044, 0, 1, 0, "0", 1}, {0x0006, 0, 0, 1, "0", 0}, {0x0012, 1, 0, 0, "2", 0}};
    for (auto& c : dots) {
        m.tbl_dot_flags = c.flags;
        session().main_read = m;
        form->show_main();
        EXPECT_EQ(form->price_dot_xxxx_radio->value(), c.xxxx) << c.flags;
        EXPECT_EQ(form->price_dot_xxx_y_radio->value(), c.xxx_y) << c.flags;
        EXPECT_EQ(form->price_dot_xx_yy_radio->value(), c.xx_yy) << c.flags;
        EXPECT_EQ(text_of(form->shift_price_left_field), c.shift) << c.flags;
        EXPECT_EQ(form->volume_dot_check->value(), c.volume) << c.flags;
    }

    // The AZT tables follow the nozzle count of the record.
    m.noz_count = 2;
    // With noz_count 2 the entries are A1 = 11, B1 = 12, A2 = 13 and B2 = 14. Row 2 stays empty,
    // and list index 1 means two nozzles.
    m.zivu_addr[0] = 11, m.zivu_addr[1] = 12, m.zivu_addr[2] = 13, m.zivu_addr[3] = 14;
    session().main_read = m;
    form->show_main();
    EXPECT_STREQ(form->side_a_azt_table->get_cell(1, 0), "13");
    EXPECT_STREQ(form->side_b_azt_table->get_cell(0, 0), "12");
    const char* empty = form->side_a_azt_table->get_cell(2, 0);
    EXPECT_TRUE(!empty || !*empty);
    EXPECT_EQ(form->nozzle_count_list->value(), 1);
}

TEST_F(Editor, ShowExtraEncodings) {
    start_sim();
    start_window();
    select_tab(form->extra_settings_tab);
    ExtraSettings x = session().extra_settings;
    // heater_on is in tenths, so -10 shows as "-1.0". A mass type of 0xE000 selects nothing in the
    // list.
    x.heater_on = -10;
    x.mass_flags = 0xE000;
    session().extra_settings = x;
    form->show_extra();
    EXPECT_EQ(text_of(form->heater_on_field), "-1.0");
    EXPECT_EQ(form->mass_meter_list->value(), -1);

    // Mass type 1 selects list entry 1. Flag bit 0 checks option 1, since Fl_Check_Browser numbers
    // its items from 1.
    x.mass_flags = (1 << MASS_TYPE_SHIFT) | 1;
    // fail_pressure is in tenths (99.9) and density_manual in ten-thousandths (0.7215). The offset
    // is shown in hex and w_ip byte by byte.
    x.fail_pressure = 999;
    x.density_manual = 7215;
    x.pressure_offset = 0x3A0;
    const uint8_t ip[4] = {192, 168, 1, 50};
    memcpy(x.w_ip, ip, 4);
    session().extra_settings = x;
    form->show_extra();
    EXPECT_EQ(form->mass_meter_list->value(), 1);
    EXPECT_EQ(form->extra_option_list->checked(1), 1);
    EXPECT_EQ(form->extra_option_list->checked(2), 0);
    EXPECT_EQ(text_of(form->fail_pressure_field), "99.9");
    EXPECT_EQ(text_of(form->manual_density_field), "0.7215");
    EXPECT_EQ(text_of(form->pressure_offset_4ma_field), "0x3A0");
    EXPECT_EQ(text_of(form->tcp_ip_field), "192.168.1.50");
    // The debug field shows the readings already shifted by 4.
    const auto raw = sim->read_memory(0, 2, BLOCK_PRESSURE.address, 4);
    // The expected text is built from the simulator's raw pressure block: each 16-bit
    // little-endian reading shifted right by 4 and printed as hex.
    char want[40];
    snprintf(want, sizeof want, "0x%03X, 0x%03X", unsigned((raw[0] | raw[1] << 8) >> 4),
             unsigned((raw[2] | raw[3] << 8) >> 4));
    EXPECT_EQ(text_of(form->pressure_debug_field), want);
}

// --- round trip of records through the form ---------------------------------

MainSettings random_main(std::mt19937& rng) {
    // Builds only records the form can show and rebuild exactly. The memset zeroes every byte the
    // form does not carry, just as clean() does.
    auto u8 = [&] { return uint8_t(rng()); };
    MainSettings m;
    memset(&m, 0, sizeof m);
    m.baud_main = BAUD_CODES[rng() % 4];
    m.baud_periph = BAUD_CODES[rng() % 4];
    m.marker = MAIN_MARKER;
    m.side_a_addr = uint8_t(1 + rng() % 32);
    // Rolls again until the sides differ, because equal side addresses are refused.
    do m.side_b_addr = uint8_t(1 + rng() % 32); while (m.side_b_addr == m.side_a_addr);
    m.side_count = uint8_t(1 + rng() % 2);
    m.noz_count = uint8_t(1 + rng() % 5);
    // A shuffled pool of 1..210 gives distinct AZT addresses in range, so no overlap or range
    // alert is raised.
    std::vector<int> pool(210);
    std::iota(pool.begin(), pool.end(), 1);
    std::shuffle(pool.begin(), pool.end(), rng);
    for (int i = 0; i < 2 * m.noz_count; ++i) m.zivu_addr[i] = uint8_t(pool[i]);
    m.slow_start = u8();
    m.slow_load = u8();
    m.nozzle_fat = u8();
    m.met_timeout = u8();
    m.trk_modes = uint16_t(rng());
    // Only 7 bits, because the form keeps no more of trk_modes2.
    m.trk_modes2 = uint16_t(rng() & 0x7F);
    for (auto& t : m.tbl_type) {
        const int v = int(rng() % 16);
        t = v == 15 ? DISPLAY_TYPE_NONE : uint8_t(v);
    }
    m.min_speed = u8();
    m.min_sp_time = u8();
    m.hydro_hit = u8();
    m.pc_timeout = u8();
    m.shim_duration = u8();
    m.min_vol = u8();
    m.st_wait_force = u8();
    m.valve_delay = u8();
    m.pb_timeout = u8();
    for (int k = 0; k < 4; ++k) m.bmu_p_user[k] = uint32_t(rng());
    m.bmu_p_adm = uint32_t(rng());
    std::vector<int> ch(15);
    std::iota(ch.begin(), ch.end(), 0);
    std::shuffle(ch.begin(), ch.end(), rng);
    uint16_t sat = 0;
    // About a third of the slots get 15, which can repeat. The others take distinct channels from
    // the shuffled 0..14, so no overlap is raised.
    for (int k = 0; k < 4; ++k) sat |= uint16_t((rng() % 3 == 0 ? 15 : ch[k]) << (4 * k));
    m.sat_channel = sat;
    // The price bits never come out both set, since the form does not write that pair back.
    const uint16_t prices[3] = {0, DOT_PRICE_XXXX, DOT_PRICE_XXX_Y};
    m.tbl_dot_flags = uint16_t(prices[rng() % 3] | ((rng() % 8) << DOT_SHIFT_POS) |
                               (rng() % 2 ? DOT_VOLUME : 0));
    return m;
}

// Every byte is random except mass_flags, which gets 6 low flag bits and a type from the values
// the mass meter list shows.
ExtraSettings random_extra(std::mt19937& rng) {
    ExtraSettings x;
    uint8_t* p = reinterpret_cast<uint8_t*>(&x);
    for (size_t i = 0; i < sizeof x; ++i) p[i] = uint8_t(rng());
    const uint16_t types[5] = {0, 1, 2, 3, MASS_TYPE_NONE};
    x.mass_flags = uint16_t((rng() & 0x3F) | (types[rng() % 5] << MASS_TYPE_SHIFT));
    return x;
}

TEST_F(Editor, MainRecordsSurviveShowAndParse) {
    start_sim();
    start_window();
    // The fixed seed makes the 300 records the same on every run.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 300; ++i) {
        const MainSettings r = random_main(rng);
        session().main_read = r;
        ASSERT_EQ(form->show_main(), 1);
        ASSERT_EQ(form->parse_main(), 1) << "case " << i << ": " << last_alert();
        // The rebuilt main_edit must match the shown record byte for byte.
        ASSERT_EQ(bytes_of(session().main_edit), bytes_of(r)) << "case " << i;
    }
    EXPECT_EQ(alerts(), 0);
}

TEST_F(Editor, ExtraRecordsSurviveShowAndParse) {
    start_sim();
    start_window();
    std::mt19937 rng(20240612);
    for (int i = 0; i < 300; ++i) {
        const ExtraSettings r = random_extra(rng);
        session().extra_settings = r;
        form->show_extra();
        session().extra_settings.dens_mult ^= 1;  // so the form differs from the copy
        // parse_extra writes the form into session().extra_settings, so equality with r proves
        // that the form replaced the flipped bit.
        ASSERT_EQ(form->parse_extra(), 1) << "case " << i;
        const auto got = bytes_of(session().extra_settings), want = bytes_of(r);
        // The comparison goes byte by byte, so a failure names the first differing offset.
        for (size_t b = 0; b < got.size(); ++b)
            ASSERT_EQ(got[b], want[b]) << "case " << i << " byte " << b;
    }
    EXPECT_EQ(alerts(), 0);
}

}  // namespace
