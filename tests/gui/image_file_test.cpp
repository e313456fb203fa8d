// Settings image files end to end: "Read image to file.." and "Write image
// from file.." of the real main window against simulated controllers.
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

namespace {

template <class T>
std::vector<uint8_t> bytes_of(const T& rec) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    return std::vector<uint8_t>(p, p + sizeof rec);
}

template <class T>
void random_record(std::mt19937& rng, T* rec) {
    uint8_t* p = reinterpret_cast<uint8_t*>(rec);
    for (size_t i = 0; i < sizeof *rec; ++i) p[i] = uint8_t(rng());
}

class ImageFile : public GuiFixture {
protected:
    // Controller 0 answers at 1 and 2; with two, controller 1 at 3 and 4.
    void start_pumps(int count, int admin_password = -1) {
        zsim::Scenario s;
        for (int i = 0; i < count; ++i) {
            zsim::ControllerConfig c;
            c.side_a = uint8_t(1 + 2 * i);
            c.side_b = uint8_t(2 + 2 * i);
            c.admin_password = admin_password;
            s.controllers.push_back(c);
        }
        sim = std::make_unique<zsim::Simulator>(s);
        ASSERT_EQ(sim->start_pty(&pty), 0);
    }
    void start_window() {
        start_with_port(pty);
        ASSERT_TRUE(form->main_settings_tab->active()) << log_text();
    }
    void TearDown() override {
        GuiFixture::TearDown();
        if (sim) sim->stop();
    }
    MainSettings sim_main(int ctrl) {
        MainSettings m;
        auto b = sim->read_memory(ctrl, 0, BLOCK_MAIN.address, sizeof m);
        memcpy(&m, b.data(), sizeof m);
        return m;
    }
    ExtraSettings sim_extra(int ctrl) {
        ExtraSettings x;
        auto b = sim->read_memory(ctrl, 0, BLOCK_EXTRA.address, sizeof x);
        memcpy(&x, b.data(), sizeof x);
        return x;
    }
    // Random settings that keep the controller at its addresses.
    void randomize(int ctrl, std::mt19937& rng) {
        MainSettings m = sim_main(ctrl);
        const uint8_t a = m.side_a_addr, b = m.side_b_addr;
        random_record(rng, &m);
        m.side_a_addr = a;
        m.side_b_addr = b;
        ExtraSettings x;
        random_record(rng, &x);
        sim->write_memory(ctrl, 0, BLOCK_MAIN.address, bytes_of(m));
        sim->write_memory(ctrl, 0, BLOCK_EXTRA.address, bytes_of(x));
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
    // "write area A at 0xADDRESS, N bytes -> RESULT" of every memory write
    // the simulator received, in order.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const std::string& line : sim->trace()) {
            if (line.find(" RX ") == std::string::npos) continue;
            size_t at = line.find("write area");
            if (at == std::string::npos) continue;
            size_t end = line.find(" (", at);
            out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        }
        return out;
    }
    std::string file(const char* name) const { return dir + "/" + name; }
    static std::string bytes(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return f ? s.str() : "<missing>";
    }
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
    std::unique_ptr<zsim::Simulator> sim;
    std::string pty;
};

TEST_F(ImageFile, SaveWritesWhatTheControllerHoldsNow) {
    start_pumps(1);
    std::mt19937 rng(5);
    start_window();
    // Changed after the settings were read: the image still shows it.
    randomize(0, rng);
    struct { const char* chosen; const char* saved; } cases[] = {
        {"unit7", "unit7.json"},
        {"unit7.json.bak", "unit7.json.bak"},
        {"x.json", "x.json"},
    };
    for (auto& c : cases) {
        dlg_clear_shown();
        save_as(file(c.chosen));
        EXPECT_EQ(alerts(), std::vector<std::string>{"OK"}) << c.chosen;
        char text[IMAGE_TEXT_MAX];
        const int n = format_settings_image(sim_main(0), sim_extra(0), text, sizeof text);
        ASSERT_GT(n, 0);
        EXPECT_EQ(bytes(file(c.saved)), std::string(text, size_t(n))) << c.chosen;
    }
    // The extra copy is the block just read.
    const ExtraSettings x = sim_extra(0);
    EXPECT_EQ(memcmp(&session().extra_settings, &x, sizeof x), 0);
    // The chooser's title; nothing was written to the controller.
    EXPECT_EQ(dialogs().front().kind, DLG_FILE_CHOOSER);
    EXPECT_EQ(dialogs().front().text, "Select a file");
    EXPECT_TRUE(writes().empty());
}

TEST_F(ImageFile, SaveRefusesWhatItCannotReadOrWrite) {
    start_pumps(1);
    start_window();

    // No answer to the block reads: nothing to save, no chooser shown.
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_MEM_READ;
    sim->set_fault(f);
    dlg_clear_shown();
    save_as(file("a.json"));
    EXPECT_EQ(alerts(), std::vector<std::string>{"Settings read error"});
    EXPECT_EQ(shown(DLG_FILE_CHOOSER), 0);
    EXPECT_EQ(bytes(file("a.json")), "<missing>");
    EXPECT_EQ(dlg_pending_answers(), 1u);  // the file name nobody asked for
    dlg_set_scripted(true);
    sim->clear_fault();

    // A folder that is not there.
    dlg_clear_shown();
    save_as(file("gone/a.json"));
    EXPECT_EQ(alerts(), std::vector<std::string>{"Write error"});

    // Cancelled chooser: nothing at all.
    dlg_clear_shown();
    answer_cancel();
    press(form->read_image_button);
    EXPECT_TRUE(alerts().empty());
}

// The engineer's use: one controller's image written into another one. The
// second keeps its own addresses, baud codes, heater temperatures and every
// other byte the image does not carry.
TEST_F(ImageFile, CopyBetweenControllersKeepsTheTargetsOwnFields) {
    start_pumps(2);
    std::mt19937 rng(29);
    randomize(0, rng);
    randomize(1, rng);
    const MainSettings src_main = sim_main(0);
    const ExtraSettings src_extra = sim_extra(0);
    const MainSettings dst_main = sim_main(1);
    const ExtraSettings dst_extra = sim_extra(1);
    start_window();
    save_as(file("pump1"));
    ASSERT_EQ(alerts(), std::vector<std::string>{"OK"});

    form->set_pump_address(3);
    press(form->get_identifier_button);
    ASSERT_TRUE(form->main_settings_tab->active()) << log_text();
    sim->clear_trace();
    dlg_clear_shown();
    load_from(file("pump1.json"));
    EXPECT_EQ(alerts(), (std::vector<std::string>{"Write extra settings ok", "Write ok"}));
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "write area 0 at 0x005000, 60 bytes -> ok",
                            "write area 0 at 0x003101, 68 bytes -> ok",
                            "write area 0 at 0x88FFFF, 1 bytes -> ok",
                        }));

    MainSettings want_main = dst_main;
    ExtraSettings want_extra = dst_extra;
    for (const SettingsKey& k : MAIN_KEYS) key_set(&want_main, k, key_get(&src_main, k));
    for (const SettingsKey& k : MASS_KEYS) key_set(&want_extra, k, key_get(&src_extra, k));
    const MainSettings got_main = sim_main(1);
    const ExtraSettings got_extra = sim_extra(1);
    EXPECT_EQ(bytes_of(got_main), bytes_of(want_main));
    EXPECT_EQ(bytes_of(got_extra), bytes_of(want_extra));
    EXPECT_EQ(got_main.side_a_addr, 3);
    EXPECT_EQ(int(got_main.baud_main), int(dst_main.baud_main));
    EXPECT_EQ(int(got_extra.heater_on), int(dst_extra.heater_on));
    EXPECT_EQ(int(got_extra.heater_off), int(dst_extra.heater_off));
    // The source controller was not touched.
    EXPECT_EQ(bytes_of(sim_main(0)), bytes_of(src_main));
}

TEST_F(ImageFile, AnImageOfOneKeyChangesOnlyThatField) {
    start_pumps(1);
    std::mt19937 rng(3);
    randomize(0, rng);
    const MainSettings before = sim_main(0);
    const ExtraSettings before_x = sim_extra(0);
    start_window();
    std::ofstream(file("one.json")) << "{\"main_setts\":{\"NOZ_COUNT\":\"3\"},\"mass_setts\":{}}";
    load_from(file("one.json"));
    MainSettings want = before;
    want.noz_count = 3;
    EXPECT_EQ(bytes_of(sim_main(0)), bytes_of(want));
    EXPECT_EQ(bytes_of(sim_extra(0)), bytes_of(before_x));  // heaters and all
}

// A file that is no image is refused before anything goes to the line.
TEST_F(ImageFile, BadFilesAreRefusedWithoutAFrame) {
    start_pumps(1);
    start_window();
    const std::pair<const char*, std::string> corpus[] = {
        {"truncated", "{\"main_setts\":{\"noz_count\":\"3\""},
        {"not JSON", "noz_count=3"},
        {"binary", std::string("\x00\xff\x7f{[\x01", 6)},
        {"one object", "{\"main_setts\":{}}"},
        {"objects that are strings", "{\"main_setts\":\"1\",\"mass_setts\":\"2\"}"},
        {"nested deep", std::string(20000, '[') + std::string(20000, ']')},
        {"too large for its field", "{\"main_setts\":{\"noz_count\":\"300\"},\"mass_setts\":{}}"},
        {"negative", "{\"main_setts\":{},\"mass_setts\":{\"w_port\":\"-1\"}}"},
        {"huge number", "{\"main_setts\":{\"bmu_p_adm\":\"99999999999999999999999\"},\"mass_setts\":{}}"},
    };
    for (auto& c : corpus) {
        std::ofstream(file("bad.json"), std::ios::binary) << c.second;
        dlg_clear_shown();
        sim->clear_received();
        load_from(file("bad.json"));
        EXPECT_EQ(alerts(), std::vector<std::string>{"File load error"}) << c.first;
        EXPECT_EQ(shown(DLG_CHOICE), 0) << c.first;
        EXPECT_TRUE(sim->received().empty()) << c.first;
        dlg_set_scripted(true);  // drops the unused answer to the question
    }
    dlg_clear_shown();
    sim->clear_received();
    load_from(file("missing.json"));
    EXPECT_EQ(alerts(), std::vector<std::string>{"File load error"});
    EXPECT_TRUE(sim->received().empty());
}

TEST_F(ImageFile, LoadStopsWhenTheControllerCannotBeRead) {
    start_pumps(1);
    start_window();
    std::ofstream(file("one.json")) << "{\"main_setts\":{\"noz_count\":\"3\"},\"mass_setts\":{}}";
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_MEM_READ;
    f.count = 1;  // the main block
    sim->set_fault(f);
    sim->clear_trace();
    dlg_clear_shown();
    load_from(file("one.json"));
    EXPECT_EQ(alerts(), std::vector<std::string>{"Settings read error"});
    EXPECT_EQ(shown(DLG_CHOICE), 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(ImageFile, PasswordComesBeforeTheFirstWriteAndNoStopsEverything) {
    start_pumps(1, 1234);
    start_window();
    std::ofstream(file("one.json")) << "{\"main_setts\":{\"noz_count\":\"3\"},\"mass_setts\":{}}";

    // "No" to the question: nothing is written, no password asked.
    sim->clear_trace();
    dlg_clear_shown();
    load_from(file("one.json"), 0);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(shown(DLG_PASSWORD), 0);

    // The password prompt cancelled: nothing is written.
    dlg_clear_shown();
    answer_text(file("one.json").c_str());
    answer_button(1);
    answer_cancel();
    press(form->write_image_button);
    EXPECT_EQ(shown(DLG_PASSWORD), 1);
    EXPECT_TRUE(writes().empty());

    // With the password: the login is the first write.
    dlg_clear_shown();
    answer_text(file("one.json").c_str());
    answer_button(1);
    answer_text("1234");
    press(form->write_image_button);
    const std::vector<std::string> w = writes();
    ASSERT_EQ(w.size(), 4u) << log_text();
    EXPECT_EQ(w[0], "write area 2 at 0x000002, 2 bytes -> ok");
    EXPECT_EQ(w[1], "write area 0 at 0x005000, 60 bytes -> ok");
    EXPECT_EQ(w[2], "write area 0 at 0x003101, 68 bytes -> ok");
    EXPECT_EQ(sim_main(0).noz_count, 3);
}

}  // namespace
