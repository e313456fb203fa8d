// The factory-settings window: its widgets, the layout lists, the checks of
// what it holds, and that the apply writes what the window holds. The
// apply's order and failures are tests/workflow/factory_test.cpp.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Progress.H>

#include "workflow/session.h"
#include "core/factory_presets.h"
#include "core/records.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"
#include "ui/factory_set.h"
#include "ui/string_table.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

// Fixture for the factory-settings window; fs is the window the main form built, and writes() and
// alerts() read what the simulator and the scripted dialogs recorded.
class FactorySet : public PumpWindowTest {
protected:
    // Starts a one-pump simulator and the tool on its pty, then requires the main settings tab to
    // be active before taking the factory window; the log is printed with a failure.
    // admin_password is handed to patched_pump as it stands.
    void start_pump(int admin_password = -1) {
        start_sim(one_pump(patched_pump({}, admin_password)));
        start_with_port(pty);
        ASSERT_TRUE(form->main_settings_tab->active()) << log_text();
        fs = form->factory_window;
        ASSERT_NE(fs, nullptr);
    }
    // The "Factory settings" button of the main window.
    void open() {
        // Goes through the main window's button so the window's own opening code runs, then waits
        // until it is mapped.
        press(form->factory_settings_button);
        show_window(fs);
    }
    // Setting the value alone fires no callback; do_callback then runs the window's reaction as a
    // pick by hand would.
    void choose(Fl_Choice* list, int entry) {
        list->value(entry);
        list->do_callback();
    }
    // The tables hold one row; this collects it column by column, one string per column, reading a
    // null cell as "", so a table of zero columns gives an empty vector.
    std::vector<std::string> cells(Fl_StringTable* t) {
        std::vector<std::string> out;
        for (int c = 0; c < t->cols(); ++c) out.push_back(t->get_cell(c, 0) ? t->get_cell(c, 0) : "");
        return out;
    }
    // Only alerts are kept; the apply's confirm question is a DLG_CHOICE and is left out.
    std::vector<std::string> alerts() const {
        std::vector<std::string> out;
        for (auto& d : dialogs())
            if (d.kind == DLG_ALERT) out.push_back(d.text);
        return out;
    }
    std::vector<std::string> writes() const {
        return memory_writes(*sim);
    }
    // The first argument of read_memory is 0 for every read here; area and address pick what is
    // read.
    std::vector<uint8_t> sim_bytes(int area, uint32_t address, int n) {
        return sim->read_memory(0, area, address, n);
    }
    xFactorySet* fs = nullptr;
};

// The main form builds the window hidden, at a fixed place and size, and the window is its own
// resizable widget.
TEST_F(FactorySet, BuiltHiddenWithEveryWidgetOfItsLayout) {
    start_pump();
    EXPECT_FALSE(fs->shown());
    EXPECT_STREQ(fs->label(), "Factory settings");
    EXPECT_EQ(fs->x(), 381);
    EXPECT_EQ(fs->y(), 308);
    EXPECT_EQ(fs->w(), 707);
    EXPECT_EQ(fs->h(), 377);
    EXPECT_EQ(fs->resizable(), fs);
    EXPECT_EQ(fs->main_window, form);

    // One row per widget: expected parent, geometry and label, where nullptr means the widget must
    // have no label at all.
    struct Row {
        Fl_Widget* w;
        Fl_Group* parent;
        int x, y, w_, h;
        const char* label;
    } rows[] = {
        {fs->left_group, fs, 8, 8, 344, 352, nullptr},
        {fs->pump_type_list, fs->left_group, 104, 40, 160, 24, nullptr},
        {fs->pump_type_caption, fs->left_group, 104, 16, 152, 24, "Pump type"},
        {fs->side_count_group, fs->left_group, 24, 88, 136, 40, "Side count"},
        {fs->side_count_list, fs->side_count_group, 32, 96, 120, 24, nullptr},
        {fs->nozzle_count_group, fs->left_group, 192, 88, 144, 40, "Nozzle count"},
        {fs->nozzle_count_list, fs->nozzle_count_group, 240, 96, 64, 24, nullptr},
        {fs->side_a_group, fs->left_group, 24, 144, 136, 96, "Side A"},
        {fs->side_a_address_field, fs->side_a_group, 120, 152, 32, 24, "Side address"},
        {fs->side_a_table, fs->side_a_group, 32, 200, 104, 24, "Zivu addresses"},
        {fs->side_b_group, fs->left_group, 192, 144, 144, 96, "Side B"},
        {fs->side_b_address_field, fs->side_b_group, 296, 152, 32, 24, "Side address"},
        {fs->side_b_table, fs->side_b_group, 200, 200, 104, 24, "Zivu addresses"},
        {fs->progress_bar, fs->left_group, 24, 256, 312, 24, nullptr},
        {fs->apply_button, fs->left_group, 80, 296, 208, 32, "Factory settings"},
        {fs->right_group, fs, 360, 8, 344, 352, nullptr},
        {fs->parameters_text, fs->right_group, 368, 32, 328, 320, nullptr},
        {fs->parameters_caption, fs->right_group, 483, 10, 96, 24, "Device parameters"},
    };
    // Creation order: each parent's children in the order of the rows.
    std::vector<Fl_Widget*> seen_in[32];
    // Distinct parents in the order first met; seen_in[p] gathers the rows' widgets under
    // parents[p]. The rows name 7 distinct parents, within the 32 slots.
    std::vector<Fl_Group*> parents;
    for (const Row& r : rows) {
        ASSERT_NE(r.w, nullptr);
        SCOPED_TRACE(r.label ? r.label : "(no label)");
        EXPECT_EQ(r.w->parent(), r.parent);
        EXPECT_EQ(r.w->x(), r.x);
        EXPECT_EQ(r.w->y(), r.y);
        EXPECT_EQ(r.w->w(), r.w_);
        EXPECT_EQ(r.w->h(), r.h);
        if (r.label)
            EXPECT_STREQ(r.w->label(), r.label);
        else
            EXPECT_EQ(r.w->label(), nullptr);
        // Linear search for the row's parent; a parent not met yet takes the next slot.
        size_t p = 0;
        while (p < parents.size() && parents[p] != r.parent) ++p;
        if (p == parents.size()) parents.push_back(r.parent);
        seen_in[p].push_back(r.w);
    }
    // Comparing whole child lists checks order and count, so a widget added to any listed group,
    // or moved between them, fails the test.
    for (size_t p = 0; p < parents.size(); ++p) {
        Fl_Group* g = parents[p];
        std::vector<Fl_Widget*> kids;
        for (int i = 0; i < g->children(); ++i) kids.push_back(g->child(i));
        EXPECT_EQ(kids, seen_in[p]) << "children of group " << p;
    }

    // Settings of the table.
    for (Fl_Group* g : {fs->left_group, fs->right_group}) EXPECT_EQ(g->box(), FL_ENGRAVED_BOX);
    for (Fl_Group* g : {fs->side_count_group, fs->nozzle_count_group, fs->side_a_group, fs->side_b_group}) {
        EXPECT_EQ(g->box(), FL_ENGRAVED_BOX);
        EXPECT_EQ(g->align(), Fl_Align(FL_ALIGN_TOP_LEFT));
        EXPECT_EQ(g->labelsize(), 12);
    }
    // The entries follow the PUMP_ constants, which the other tests pass to choose() as entry
    // numbers.
    const char* pumps[] = {"Zivu", "Shelf", "General pumps", "C4000"};
    // Fl_Choice's size() counts the menu's closing empty item, so one is taken off to get the
    // entry count.
    ASSERT_EQ(fs->pump_type_list->size() - 1, 4);
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(fs->pump_type_list->text(i), pumps[i]);
    EXPECT_EQ(fs->pump_type_list->value(), 0);
    ASSERT_EQ(fs->side_count_list->size() - 1, 2);
    EXPECT_STREQ(fs->side_count_list->text(0), "One side");
    EXPECT_STREQ(fs->side_count_list->text(1), "Two sides");
    ASSERT_EQ(fs->nozzle_count_list->size() - 1, 5);
    // Entry i means i + 1 nozzles: entry 0 reads "1", entry 4 reads "5".
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(fs->nozzle_count_list->text(i)), std::to_string(i + 1));
    for (Fl_Int_Input* f : {fs->side_a_address_field, fs->side_b_address_field}) {
        // Before the first opening both addresses read "0"; opening sets 1 and 2.
        EXPECT_STREQ(f->value(), "0");
        EXPECT_EQ(f->labelsize(), 12);
        EXPECT_EQ(f->textsize(), 12);
        EXPECT_EQ(f->align(), Fl_Align(FL_ALIGN_LEFT));
    }
    for (Fl_StringTable* t : {fs->side_a_table, fs->side_b_table}) {
        EXPECT_EQ(t->rows(), 1);
        EXPECT_EQ(t->cols(), 5);
        EXPECT_EQ(t->col_width(0), 20);
        EXPECT_EQ(t->row_height(0), 20);
        EXPECT_EQ(t->selection_color(), Fl_Color(50));
        EXPECT_EQ(t->box(), FL_NO_BOX);
        EXPECT_EQ(t->align(), Fl_Align(FL_ALIGN_TOP_LEFT));
        EXPECT_EQ(t->labelsize(), 12);
    }
    EXPECT_EQ(fs->progress_bar->color(), Fl_Color(7));
    EXPECT_EQ(fs->progress_bar->selection_color(), Fl_Color(216));
    EXPECT_EQ(fs->progress_bar->maximum(), 100.0f);
    EXPECT_EQ(fs->apply_button->labelfont(), FL_HELVETICA_BOLD);
    EXPECT_EQ(fs->apply_button->labelsize(), 16);
    EXPECT_STREQ(fs->parameters_text->value(), "0");
    EXPECT_EQ(fs->parameters_text->textsize(), 12);
}

// Opening resets whatever the layout lists and address fields held, while the pump type picked
// earlier survives and its text is shown.
TEST_F(FactorySet, OpeningResetsTheLayoutAndKeepsThePumpType) {
    start_pump();
    choose(fs->pump_type_list, PUMP_GENERAL);
    fs->side_a_address_field->value("9");
    choose(fs->side_count_list, 0);
    choose(fs->nozzle_count_list, 3);
    open();
    EXPECT_TRUE(fs->shown());
    // Defaults after opening: side A at 1, side B at 2, one nozzle (entry 0) and two sides (entry
    // 1), so side B is active and each table holds one address.
    EXPECT_STREQ(fs->side_a_address_field->value(), "1");
    EXPECT_STREQ(fs->side_b_address_field->value(), "2");
    EXPECT_EQ(fs->nozzle_count_list->value(), 0);
    EXPECT_EQ(fs->side_count_list->value(), 1);
    EXPECT_TRUE(fs->side_b_group->active());
    EXPECT_EQ(cells(fs->side_a_table), std::vector<std::string>{"1"});
    EXPECT_EQ(cells(fs->side_b_table), std::vector<std::string>{"2"});
    EXPECT_EQ(fs->pump_type_list->value(), PUMP_GENERAL);
    EXPECT_STREQ(fs->parameters_text->value(),
                 "General pumps' pump\n80 pulses/litre\n2-phase pulser\nInverted nozzle\nDisplay type: MI-21");
}

// The pump type sets the parameters text, the nozzle count sets the table columns, and the side
// count enables or disables side B.
TEST_F(FactorySet, ListsDriveTheTextTablesAndSideB) {
    start_pump();
    open();
    const char* texts[] = {
        "'Zivu' pump\n100 pulses/litre\n2-phase pulser\nDisplay type: T209-17",
        "'Shelf' pump\n100 pulses/litre\n1-phase pulser (phase 1)\nInverted nozzle\nDisplay type: T209-17",
        "General pumps' pump\n80 pulses/litre\n2-phase pulser\nInverted nozzle\nDisplay type: MI-21",
        "DA RIDAZ pump\nCNG dispenser, micromotion meters\n20mA pressure meters\nInverted nozzle\n"
        "Display type: MI-21 soft ",
    };
    for (int t = 0; t < 4; ++t) {
        choose(fs->pump_type_list, t);
        EXPECT_STREQ(fs->parameters_text->value(), texts[t]);
    }
    // Side A numbers its nozzles 1..n and side B goes on at n+1..2n; for entry 4 (five nozzles)
    // side B reads 6 to 10.
    struct { int entry; std::vector<std::string> a, b; } rows[] = {
        {1, {"1", "2"}, {"3", "4"}},
        {0, {"1"}, {"2"}},
        {4, {"1", "2", "3", "4", "5"}, {"6", "7", "8", "9", "10"}},
    };
    for (auto& r : rows) {
        choose(fs->nozzle_count_list, r.entry);
        EXPECT_EQ(cells(fs->side_a_table), r.a);
        EXPECT_EQ(cells(fs->side_b_table), r.b);
    }
    // A null menu item leaves no entry chosen; calling on_layout_choice directly shows that a
    // missing nozzle count empties both tables instead of keeping the old columns.
    fs->nozzle_count_list->value(static_cast<const Fl_Menu_Item*>(nullptr));
    fs->on_layout_choice(fs->nozzle_count_list);
    EXPECT_EQ(fs->side_a_table->cols(), 0);
    EXPECT_EQ(fs->side_b_table->cols(), 0);

    // Entry 0 is one side and greys out side B's group; entry 1 enables it again.
    choose(fs->side_count_list, 0);
    EXPECT_FALSE(fs->side_b_group->active());
    choose(fs->side_count_list, 1);
    EXPECT_TRUE(fs->side_b_group->active());
}

// The apply as the trace shows it: the question first ("No" its default),
// every block in its order, then the identification at the controller's
// address.
TEST_F(FactorySet, ApplyWritesTheFactoryStateInItsOrder) {
    // zivu holds the expected Zivu addresses nozzle by nozzle, side A then B, so {1, 3, 2, 4} is
    // nozzle 1 at 1 and 3, nozzle 2 at 2 and 4. Side B's numbers are present even with one side.
    struct Case {
        const char* name;
        int type, sides, nozzles;
        std::vector<uint8_t> zivu;  // first 2 x nozzles entries
    } cases[] = {
        {"Zivu, two nozzles", PUMP_ZIVU, 2, 2, {1, 3, 2, 4}},
        {"General pumps, one side, three nozzles", PUMP_GENERAL, 1, 3, {1, 4, 2, 5, 3, 6}},
    };
    // Each case starts its own simulator and tool and stops both at the end, so one case's writes
    // never reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_pump();
        // Something the factory extra block would change.
        const std::vector<uint8_t> old_extra = sim_bytes(0, BLOCK_EXTRA.address, 60);
        open();
        choose(fs->pump_type_list, c.type);
        choose(fs->side_count_list, c.sides - 1);
        choose(fs->nozzle_count_list, c.nozzles - 1);
        // Clearing the trace and dialog record here keeps the layout picks out of what the apply
        // is checked against; the identify count is the baseline for after the second press.
        sim->clear_trace();
        dlg_clear_shown();
        const int identifies = sim->count(zsim::K_IDENTIFY);
        // No answer is queued, so the question takes its default button, "No", and nothing may be
        // written.
        press(fs->apply_button);  // no answer: the default
        ASSERT_EQ(dialogs().size(), 1u);
        EXPECT_EQ(dialogs()[0].kind, DLG_CHOICE);
        EXPECT_EQ(dialogs()[0].text, std::string("Put the controller into the factory state of ") +
                                         (c.type == PUMP_ZIVU ? "Zivu" : "General pumps") + "?\nPump address 1");
        EXPECT_EQ(dialogs()[0].buttons, (std::vector<std::string>{"No", "Yes"}));
        EXPECT_EQ(dialogs()[0].default_button, 0);
        EXPECT_TRUE(writes().empty());

        dlg_clear_shown();
        // Button 1 is "Yes" of {"No", "Yes"}, queued before the second press.
        answer_button(1);
        press(fs->apply_button);
        // The whole write sequence must equal factory_writes for this type and nozzle count, in
        // order.
        EXPECT_EQ(writes(), factory_writes(c.type, c.nozzles));
        EXPECT_EQ(alerts(), std::vector<std::string>{"All ok"});
        EXPECT_GT(sim->count(zsim::K_IDENTIFY), identifies);

        // What the controller now holds.
        const int meters = 2 * c.nozzles;
        // Every nozzle has a meter on each side, so two nozzles give four meters even with one
        // side chosen; phases are one byte per meter, types two.
        const std::vector<uint8_t> phases = sim_bytes(0, 0x0000, meters);
        const std::vector<uint8_t> types = sim_bytes(0, 0x0010, 2 * meters);
        for (int i = 0; i < meters; ++i) {
            EXPECT_EQ(phases[i], factory_meter_phase(c.type));
            // Low byte first: << binds tighter than |, so bytes 0x34 then 0x12 read as 0x1234. The
            // session's meter records must hold the same type.
            EXPECT_EQ(types[2 * i] | types[2 * i + 1] << 8, factory_meter_type(c.type));
            EXPECT_EQ(int(session().meter_records[i].meter_type), int(factory_meter_type(c.type)));
        }
        // Rebuilds the choice the window should have passed on: the layout entries, the default
        // addresses 1 and 2, and the Zivu pairs split back into their sides.
        FactoryChoice fc;
        fc.pump_type = c.type;
        fc.side_entry = c.sides - 1;
        fc.nozzle_entry = c.nozzles - 1;
        fc.side_a_addr = 1;
        fc.side_b_addr = 2;
        for (int n = 0; n < c.nozzles; ++n) {
            fc.zivu_a[n] = c.zivu[2 * n];
            fc.zivu_b[n] = c.zivu[2 * n + 1];
        }
        const MainSettings want_main = factory_main_settings(fc);
        // The 68-byte main block must equal the factory main settings both in the controller and
        // in the session's copy.
        EXPECT_EQ(sim_bytes(0, BLOCK_MAIN.address, 68), bytes_of(want_main));
        // zivu_addr interleaves the sides the same way the case table does.
        EXPECT_EQ(std::vector<uint8_t>(want_main.zivu_addr, want_main.zivu_addr + meters), c.zivu);
        EXPECT_EQ(bytes_of(session().main_read), bytes_of(want_main));
        // Only PUMP_C4000 writes the extra block; the other types must leave the bytes read before
        // opening as they were.
        if (c.type == PUMP_C4000) {
            EXPECT_EQ(sim_bytes(0, BLOCK_EXTRA.address, 60), bytes_of(factory_extra_settings()));
            EXPECT_EQ(bytes_of(session().extra_settings), bytes_of(factory_extra_settings()));
        } else {
            EXPECT_EQ(sim_bytes(0, BLOCK_EXTRA.address, 60), old_extra);
        }
        EXPECT_TRUE(fs->shown());  // the window stays open
        // stop() deletes the form and replaces the session, and the simulator is stopped too, so
        // the next start_pump begins clean.
        stop();
        sim->stop();
    }
}

// Each bad input must raise exactly one alert and move focus to the field at fault, with nothing
// written.
TEST_F(FactorySet, AddressesAndCountsAreCheckedBeforeAnyWrite) {
    start_pump();
    open();
    // focus_b tells which field gets focus. "40","40" gives the sameness alert although 40 is
    // above 0x20 (32), so equality is checked before range; an empty field fails the range check.
    struct { const char* a; const char* b; const char* alert; int focus_b; } cases[] = {
        {"40", "40", "Side addresses must not be the same", 1},
        {"0", "7", "Side addresses must be 1..0x20", 0},
        {"300", "2", "Side addresses must be 1..0x20", 0},
        {"7", "40", "Side addresses must be 1..0x20", 1},
        {"1", "", "Side addresses must be 1..0x20", 1},
    };
    // Cleared once, so the final checks cover every case of the loop as well.
    sim->clear_trace();
    for (auto& c : cases) {
        fs->side_a_address_field->value(c.a);
        fs->side_b_address_field->value(c.b);
        dlg_clear_shown();
        press(fs->apply_button);
        EXPECT_EQ(alerts(), std::vector<std::string>{c.alert}) << c.a << " " << c.b;
        EXPECT_EQ(Fl::focus(), c.focus_b ? static_cast<Fl_Widget*>(fs->side_b_address_field)
                                         : static_cast<Fl_Widget*>(fs->side_a_address_field))
            << c.a << " " << c.b;
    }
    // Both addresses are valid here, so the missing nozzle count is the only thing left to refuse.
    fs->side_a_address_field->value("1");
    fs->side_b_address_field->value("2");
    fs->nozzle_count_list->value(static_cast<const Fl_Menu_Item*>(nullptr));
    dlg_clear_shown();
    press(fs->apply_button);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Choose the nozzle count"});
    EXPECT_TRUE(writes().empty());
    // Checked two ways: no memory write recorded, and no write command counted by the simulator.
    EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), 0);
}

}  // namespace
