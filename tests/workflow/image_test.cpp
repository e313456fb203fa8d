// Settings image files between simulated controllers and files, without a
// window: what is saved, what an image changes in a controller and what it
// leaves, the files that are refused, and the order of the writes.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/settings_image.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/identify.h"
#include "workflow/image.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

template <class T>
void random_record(std::mt19937& rng, T* rec) {
    uint8_t* p = reinterpret_cast<uint8_t*>(rec);
    for (size_t i = 0; i < sizeof *rec; ++i) p[i] = uint8_t(rng());
}

class ImageFile : public WorkflowTest {
protected:
    void start_pumps(int count, int admin_password = -1) {
        start(numbered_pumps(count, admin_password));
        char tmpl[] = "/tmp/vx_image_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void start_window() {
        ASSERT_TRUE(workflow::identify_and_read(this->s, cb, 1));
        user.clear();
    }
    void TearDown() override {
        WorkflowTest::TearDown();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    MainSettings sim_main(int ctrl) {
        MainSettings m;
        auto b = memory(0, BLOCK_MAIN.address, sizeof m, ctrl);
        memcpy(&m, b.data(), sizeof m);
        return m;
    }
    ExtraSettings sim_extra(int ctrl) {
        ExtraSettings x;
        auto b = memory(0, BLOCK_EXTRA.address, sizeof x, ctrl);
        memcpy(&x, b.data(), sizeof x);
        return x;
    }
    // Random settings that keep the controller at its addresses and keep
    // the rules of the main settings (counts the form offers, AZT2.0
    // addresses 1..210 all different, satellite lines on different channels).
    void randomize(int ctrl, std::mt19937& rng) {
        MainSettings m = sim_main(ctrl);
        const uint8_t a = m.side_a_addr, b = m.side_b_addr;
        random_record(rng, &m);
        m.side_a_addr = a;
        m.side_b_addr = b;
        m.side_count = uint8_t(1 + rng() % 2);
        m.noz_count = uint8_t(1 + rng() % 5);
        std::vector<int> pool(210);
        std::iota(pool.begin(), pool.end(), 1);
        std::shuffle(pool.begin(), pool.end(), rng);
        for (size_t i = 0; i < sizeof m.zivu_addr; ++i) m.zivu_addr[i] = uint8_t(pool[i]);
        std::vector<int> channels(15);
        std::iota(channels.begin(), channels.end(), 0);
        std::shuffle(channels.begin(), channels.end(), rng);
        uint16_t sat = 0;
        for (int k = 0; k < 4; ++k) sat |= uint16_t((rng() % 3 == 0 ? 15 : channels[size_t(k)]) << (4 * k));
        m.sat_channel = sat;
        ExtraSettings x;
        random_record(rng, &x);
        sim().write_memory(ctrl, 0, BLOCK_MAIN.address, bytes_of(m));
        sim().write_memory(ctrl, 0, BLOCK_EXTRA.address, bytes_of(x));
    }
    // "write area A at 0xADDRESS, N bytes -> RESULT" of every memory write
    // the simulator received, in order.
    std::vector<std::string> writes() {
        return memory_writes(sim());
    }
    std::string file(const char* name) const { return dir + "/" + name; }
    void save_as(const std::string& path) {
        user.files = {path};
        workflow::save_image(s, cb);
    }
    // Chooses path and answers the question with Yes or No.
    void load_from(const std::string& path, bool yes = true) {
        user.files = {path};
        user.answers = {yes};
        workflow::load_image(s, cb);
    }
    std::string dir;
};

TEST_P(ImageFile, SaveWritesWhatTheControllerHoldsNow) {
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
        user.clear();
        save_as(file(c.chosen));
        EXPECT_EQ(user.alerts, std::vector<std::string>{"OK"}) << c.chosen;
        char text[IMAGE_TEXT_MAX];
        const int n = format_settings_image(sim_main(0), sim_extra(0), text, sizeof text);
        ASSERT_GT(n, 0);
        EXPECT_EQ(file_bytes(file(c.saved)), std::string(text, size_t(n))) << c.chosen;
    }
    // The extra copy is the block just read.
    const ExtraSettings x = sim_extra(0);
    EXPECT_EQ(memcmp(&s.extra_settings, &x, sizeof x), 0);
    // The chooser's filter; nothing was written to the controller.
    EXPECT_EQ(user.filters.front(), "JSON format\t*.json\n");
    EXPECT_TRUE(writes().empty());
}

TEST_P(ImageFile, SaveRefusesWhatItCannotReadOrWrite) {
    start_pumps(1);
    start_window();

    // No answer to the block reads: nothing to save, no chooser shown.
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_MEM_READ;
    sim().set_fault(f);
    user.clear();
    save_as(file("a.json"));
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Settings read error"});
    EXPECT_TRUE(user.filters.empty()) << "no file is asked for";
    EXPECT_EQ(file_bytes(file("a.json")), "<missing>");
    sim().clear_fault();

    // A folder that is not there.
    user.clear();
    save_as(file("gone/a.json"));
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Write error"});

    // Cancelled chooser: nothing at all.
    user.clear();
    user.files.clear();
    workflow::save_image(s, cb);
    EXPECT_TRUE(user.alerts.empty());
}

// The engineer's use: one controller's image written into another one. The
// second keeps its own addresses, baud codes, heater temperatures and every
// other byte the image does not carry.
TEST_P(ImageFile, CopyBetweenControllersKeepsTheTargetsOwnFields) {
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
    ASSERT_EQ(user.alerts, std::vector<std::string>{"OK"});

    workflow::set_pump_address(s, cb, 3);
    ASSERT_TRUE(workflow::identify_and_read(s, cb, 3));
    sim().clear_trace();
    user.clear();
    load_from(file("pump1.json"));
    EXPECT_EQ(user.alerts, (std::vector<std::string>{"Write extra settings ok", "Write ok"}));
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

TEST_P(ImageFile, AnImageOfOneKeyChangesOnlyThatField) {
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
TEST_P(ImageFile, BadFilesAreRefusedWithoutAFrame) {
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
        user.clear();
        sim().clear_received();
        load_from(file("bad.json"));
        EXPECT_EQ(user.alerts, std::vector<std::string>{"File load error"}) << c.first;
        EXPECT_TRUE(user.questions.empty()) << c.first;
        EXPECT_TRUE(sim().received().empty()) << c.first;
    }
    user.clear();
    sim().clear_received();
    load_from(file("missing.json"));
    EXPECT_EQ(user.alerts, std::vector<std::string>{"File load error"});
    EXPECT_TRUE(sim().received().empty());
}

// The image over the controller's block keeps the rules of "Save settings",
// or nothing is asked and nothing written; the alert is the form's own.
TEST_P(ImageFile, AnImageThatBreaksARuleOfTheFormIsRefusedBeforeTheQuestion) {
    start_pumps(1);
    start_window();
    const struct {
        const char* member;
        const char* alert;
    } cases[] = {
        {"\"noz_count\":\"0\"", "Nozzle count must be 1..5"},
        {"\"side_count\":\"9\"", "Side count must be 1..2"},
        {"\"zivu_addr[0]\":\"255\"", "AZT addresses must be 1..210"},
        {"\"zivu_addr[2]\":\"11\"", "AZT addresses overlap"},
        {"\"sat_channel\":\"4369\"", "Satellite channels overlap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        std::ofstream(file("rule.json")) << "{\"main_setts\":{" << c.member << "},\"mass_setts\":{}}";
        sim().clear_trace();
        user.clear();
        load_from(file("rule.json"));
        EXPECT_EQ(user.alerts, std::vector<std::string>{c.alert});
        EXPECT_TRUE(user.questions.empty());
        EXPECT_TRUE(writes().empty());
    }
}

TEST_P(ImageFile, LoadStopsWhenTheControllerCannotBeRead) {
    start_pumps(1);
    start_window();
    std::ofstream(file("one.json")) << "{\"main_setts\":{\"noz_count\":\"3\"},\"mass_setts\":{}}";
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_MEM_READ;
    f.count = 1;  // the main block
    sim().set_fault(f);
    sim().clear_trace();
    user.clear();
    load_from(file("one.json"));
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Settings read error"});
    EXPECT_TRUE(user.questions.empty());
    EXPECT_TRUE(writes().empty());
}

TEST_P(ImageFile, PasswordComesBeforeTheFirstWriteAndNoStopsEverything) {
    start_pumps(1, 1234);
    start_window();
    std::ofstream(file("one.json")) << "{\"main_setts\":{\"noz_count\":\"1\"},\"mass_setts\":{}}";

    // "No" to the question: nothing is written, no password asked.
    sim().clear_trace();
    user.clear();
    load_from(file("one.json"), false);
    EXPECT_EQ(user.questions, std::vector<std::string>{"Start writing?\nPump address 1"});
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(user.prompts.empty());

    // The password prompt cancelled: nothing is written.
    user.clear();
    load_from(file("one.json"));
    EXPECT_EQ(user.prompts.size(), 1u);
    EXPECT_TRUE(writes().empty());

    // With the password: the login is the first write.
    user.clear();
    user.passwords = {"1234"};
    load_from(file("one.json"));
    const std::vector<std::string> w = writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], "write area 2 at 0x000002, 2 bytes -> ok");
    EXPECT_EQ(w[1], "write area 0 at 0x005000, 60 bytes -> ok");
    EXPECT_EQ(w[2], "write area 0 at 0x003101, 68 bytes -> ok");
    EXPECT_EQ(sim_main(0).noz_count, 1);
}

WORKFLOW_SUITE(ImageFile);

}  // namespace
