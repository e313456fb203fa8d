// "Read image to file.." and "Write image from file.." of the real main
// window; the transfers themselves are tests/workflow/image_test.cpp.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>

#include "workflow/session.h"
#include "core/records.h"
#include "core/settings_image.h"
#include "simulator/simulator.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/files.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;


class ImageFile : public PumpWindowTest {
protected:
    void start_pumps(int count, int admin_password = -1) {
        start_sim(numbered_pumps(count, admin_password));
    }
    void start_window() {
        start_with_port(pty);
        ASSERT_TRUE(form->main_settings_tab->active()) << log_text();
    }
    MainSettings sim_main(int ctrl) {
        MainSettings m;
        auto b = sim->read_memory(ctrl, 0, BLOCK_MAIN.address, sizeof m);
        memcpy(&m, b.data(), sizeof m);
        return m;
    }
    std::vector<std::string> alerts() const {
        std::vector<std::string> out;
        for (auto& d : dialogs())
            if (d.kind == DLG_ALERT) out.push_back(d.text);
        return out;
    }
    int shown(DialogKind kind) const {
        int n = 0;
        for (auto& d : dialogs()) n += d.kind == kind;
        return n;
    }
    std::string file(const char* name) const { return dir + "/" + name; }
    void save_as(const std::string& path) {
        answer_text(path.c_str());
        press(form->read_image_button);
    }
    // Chooses path and answers the question with Yes (1) or No (0).
    void load_from(const std::string& path, int button = 1) {
        answer_text(path.c_str());
        answer_button(button);
        press(form->write_image_button);
    }
};

// The two buttons run the transfers through the dialog seam: the chooser
// with its title and filter, the question, the verdicts in alerts.
TEST_F(ImageFile, TheButtonsChooseTheFileAndAskThroughTheDialogs) {
    start_pumps(1);
    start_window();
    dlg_clear_shown();
    save_as(file("unit7"));
    ASSERT_GE(dialogs().size(), 2u);
    EXPECT_EQ(dialogs()[0].kind, DLG_FILE_CHOOSER);
    EXPECT_EQ(dialogs()[0].text, "Select a file");
    EXPECT_EQ(dialogs()[0].filter, "JSON format\t*.json\n");
    EXPECT_EQ(alerts(), std::vector<std::string>{"OK"});
    EXPECT_NE(file_bytes(file("unit7.json")), "<missing>");

    std::ofstream(file("one.json")) << "{\"main_setts\":{\"noz_count\":\"1\"},\"mass_setts\":{}}";
    dlg_clear_shown();
    load_from(file("one.json"));
    EXPECT_EQ(shown(DLG_CHOICE), 1);
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Write extra settings ok", "Write ok"}));
    EXPECT_EQ(sim_main(0).noz_count, 1);


    dlg_clear_shown();
    answer_cancel();
    press(form->write_image_button);
    EXPECT_EQ(dialogs().size(), 1u) << "a cancelled chooser ends it";

    // An image that breaks a rule of "Save settings" is refused with the
    // form's own words, before the question.
    std::ofstream(file("bad.json")) << "{\"main_setts\":{\"noz_count\":\"3\"},\"mass_setts\":{}}";
    dlg_clear_shown();
    answer_text(file("bad.json").c_str());
    press(form->write_image_button);
    EXPECT_EQ(shown(DLG_CHOICE), 0);
    EXPECT_EQ(alerts(), std::vector<std::string>{"AZT addresses must be 1..210"});
    EXPECT_EQ(sim_main(0).noz_count, 1);
}

}  // namespace
