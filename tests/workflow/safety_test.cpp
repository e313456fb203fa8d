// What guards a controller against a slip, without a window: every write
// keeps a backup of what the controller held first, and a backup that
// cannot be made stops the write; every question that changes a controller
// names it and answers "No" by default; an image lists what it changes
// before the question; the program does not end during a filling or a
// download; a pump search that finds nobody says so.
#include <cjson/cJSON.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/backup_file.h"
#include "core/factory_presets.h"
#include "core/meter_rows.h"
#include "core/pump_block.h"
#include "core/records.h"
#include "core/settings_image.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/factory.h"
#include "workflow/filling.h"
#include "workflow/firmware_download.h"
#include "workflow/identify.h"
#include "workflow/image.h"
#include "workflow/meters.h"
#include "workflow/safety.h"
#include "workflow/service.h"
#include "workflow/settings.h"

namespace {

using namespace testsupport;

// Each byte becomes two uppercase hex digits with no separator, so {0x0A, 0xFF} gives "0AFF". This
// is the form of the "hex" members in the backup file.
std::string hex(const Bytes& b) {
    static const char D[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) s += std::string{D[x >> 4], D[x & 15]};
    return s;
}

// The whole file is read as one string. A file that cannot be opened gives an empty string, which
// cJSON_Parse rejects, and the ASSERT_NE below catches that.
std::string text_of_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A pump of two sides and two nozzles with every meter, side and totals
// record filled, identified and read.
class Safety : public WorkflowTest {
public:  // the case tables work through these
    using WorkflowTest::cb;
    using WorkflowTest::s;
    using WorkflowTest::user;

    void start_pump() {
        // The patch puts 9 into totals record 2 at offset 50, so at least one totals record is not
        // all zero in the backup.
        start(one_pump(metered_pump(2, 2, {{0, totals_block(2).address + 50, {9, 0, 0, 0}}})));
        ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
        // begin() restarts the simulator's counters, so memory_writes_seen and the recorded user
        // activity count only what happens after the pump is ready.
        begin();
    }
    // This counts memory-write requests since the last begin().
    int memory_writes_seen() { return sim().count(zsim::K_MEM_WRITE); }
    std::string firmware_file(const char* name) { return write_file(data_home.file(name), pattern(600)); }
    // The image has one main_setts key and an empty mass_setts. Key and value go into the JSON
    // without escaping, so they must not contain quotes.
    std::string image_file(const std::string& key, const std::string& value) {
        const std::string path = data_home.file("image.json");
        std::ofstream(path) << "{\"main_setts\":{\"" << key << "\":\"" << value << "\"},\"mass_setts\":{}}";
        return path;
    }
};

// The backup holds every byte the controller held before the write, and the
// window's image reader takes it as an image.
TEST_P(Safety, TheBackupHoldsWhatTheControllerHeldBeforeTheWrite) {
    start_pump();
    // Snapshots of the main and extra blocks are taken before the write, because the backup must
    // match these bytes and not the new ones.
    const Bytes main_before = memory(0, BLOCK_MAIN.address, 68);
    const Bytes extra_before = memory(0, BLOCK_EXTRA.address, 60);
    s.main_edit = s.main_read;
    // The uint8_t cast wraps 255 to 0, so the edited timeout always differs from the one read.
    s.main_edit.pb_timeout = uint8_t(s.main_read.pb_timeout + 1);
    workflow::write_main(s, cb);
    ASSERT_EQ(user.alerts, std::vector<std::string>{"Write ok"});

    const std::vector<std::string> files = files_in(backups);
    ASSERT_EQ(files.size(), 1u);
    const std::string& path = files[0];
    // The name has a date and time, then the pump address as two digits, for example pump01 for
    // address 1.
    EXPECT_TRUE(std::regex_match(path, std::regex(".*/\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_pump01\\.json")))
        << path;
    EXPECT_TRUE(user.logged("Backup of the controller's settings: " + path));

    BackupBlocks b;
    ASSERT_EQ(read_backup_blocks(path.c_str(), &b), BACKUP_READ_OK);
    EXPECT_EQ(bytes_of(b.main), main_before);
    EXPECT_EQ(bytes_of(b.extra), extra_before);
    EXPECT_EQ(b.address, 1);

    // An image like any other: "Write image from file.." reads it.
    MainSettings m = {};
    ExtraSettings x = {};
    ASSERT_EQ(read_settings_image(path.c_str(), m, x), IMAGE_READ_OK);
    MainSettings old_main;
    // The raw pre-write bytes are laid into a MainSettings, so each key's old value can be
    // compared with the value the image reader took from the backup.
    memcpy(&old_main, main_before.data(), sizeof old_main);
    for (const SettingsKey& k : MAIN_KEYS) EXPECT_EQ(key_get(&m, k), key_get(&old_main, k)) << k.name;

    // The meter, side and totals records, the identifier and the time.
    cJSON* root = cJSON_Parse(text_of_file(path).c_str());
    ASSERT_NE(root, nullptr);
    struct Records {
        const char* member;
        int count;
        std::function<SettingsBlock(int)> block;
    } records[] = {{"meters", 4, meter_block}, {"sides", 2, side_block}, {"totals", 4, totals_block}};
    for (const Records& r : records) {
        const cJSON* a = cJSON_GetObjectItem(root, r.member);
        ASSERT_TRUE(cJSON_IsArray(a)) << r.member;
        ASSERT_EQ(cJSON_GetArraySize(a), r.count) << r.member;
        for (int i = 0; i < r.count; ++i) {
            const cJSON* e = cJSON_GetArrayItem(a, i);
            EXPECT_EQ(cJSON_GetObjectItem(e, "index")->valueint, i);
            const SettingsBlock blk = r.block(i);
            // write_main changes only the main block, so the simulator's current bytes of these
            // records still equal what the backup captured.
            EXPECT_EQ(std::string(cJSON_GetObjectItem(e, "hex")->valuestring), hex(memory(blk.area, blk.address, blk.size)))
                << r.member << " " << i;
        }
    }
    EXPECT_EQ(std::string(cJSON_GetObjectItem(root, "text_id")->valuestring), s.text_id_utf8);
    // The time carries a numeric UTC offset, such as +0300, after the seconds.
    EXPECT_TRUE(std::regex_match(cJSON_GetObjectItem(root, "time")->valuestring,
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4}")));
    cJSON_Delete(root);
}

// Every way to change settings or clear totals keeps one backup first; when
// the backup cannot be written, the alert says why and nothing is written.
TEST_P(Safety, EveryWriteKeepsABackupAndWithoutOneNothingChanges) {
    // Each case makes one change that reaches the controller, so each must produce a backup first.
    struct Case {
        const char* name;
        std::function<void(Safety&)> run;
    } cases[] = {
        {"main settings",
         [](Safety& t) {
             t.s.main_edit = t.s.main_read;
             t.s.main_edit.pb_timeout = uint8_t(t.s.main_read.pb_timeout + 1);
             workflow::write_main(t.s, t.cb);
         }},
        {"extra settings",
         [](Safety& t) {
             workflow::read_extra(t.s, t.cb);
             t.s.extra_settings.fail_flow = uint8_t(t.s.extra_settings.fail_flow + 1);
             workflow::write_extra(t.s, t.cb);
         }},
        {"side and nozzle settings",
         [](Safety& t) {
             workflow::read_sides(t.s, t.cb);
             MeterRow rows[METER_ROWS_MAX];
             const int n = layout_meter_rows(2, 2, rows);
             // The strings live in types[] because each MeterRowInput keeps only their c_str()
             // pointer, and the strings must outlive write_meters.
             std::string types[METER_ROWS_MAX];
             MeterRowInput in[METER_ROWS_MAX];
             for (int r = 0; r < n; ++r) {
                 const MeterRecord& m = t.s.meter_records[rows[r].meter];
                 types[r] = std::to_string(meter_type_shown(m));
                 // Each row's input repeats the controller's current type and phase, so only the
                 // change made below differs.
                 in[r] = MeterRowInput{types[r].c_str(), phase_entry_of(m.phase)};
             }
             // The first row's phase moves to the next entry, wrapping at PHASE_COUNT, so there is
             // always a change to write.
             in[0].phase_entry = (in[0].phase_entry + 1) % PHASE_COUNT;
             workflow::write_meters(t.s, t.cb, in, n);
         }},
        {"image",
         [](Safety& t) {
             t.user.files = {t.image_file("pb_timeout", "77")};
             workflow::load_image(t.s, t.cb);
         }},
        {"factory", [](Safety& t) { workflow::apply_factory_settings(t.s, t.cb, factory_choice(PUMP_ZIVU, 2, 2)); }},
        {"controller clear", [](Safety& t) { workflow::controller_clear(t.s, t.cb); }},
        {"side clear", [](Safety& t) { workflow::clear_side(t.s, t.cb, 0); }},
    };
    // Each case runs twice on a fresh pump: once with a backup folder that cannot be made, and
    // once with the default folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_pump();
        // Every question is answered "Yes", so only the backup can stop the change.
        user.yes_to_all = true;

        // A folder that cannot be made: a file stands where it would be.
        std::ofstream(data_home.file("in_the_way")) << "x";
        // The backup folder would have to sit inside a regular file, so creating it fails.
        s.backup_dir = data_home.file("in_the_way") + "/backups";
        c.run(*this);
        ASSERT_FALSE(user.alerts.empty());
        // rfind with position 0 tests for a prefix. After the fixed sentence, the alert names the
        // folder and then the reason reported for the failure.
        EXPECT_EQ(user.alerts.back().rfind("The backup of the controller's settings could not be written, so nothing "
                                           "was changed.\n" + s.backup_dir + ": ", 0),
                  0u)
            << user.alerts.back();
        // No memory write at all was sent, not even for records the case would have changed later.
        EXPECT_EQ(memory_writes_seen(), 0);

        // The default folder: one backup, then the write.
        begin();
        // An empty backup_dir selects the default folder, which files_in(backups) lists.
        s.backup_dir.clear();
        const size_t before = files_in(backups).size();
        c.run(*this);
        EXPECT_EQ(files_in(backups).size(), before + 1);
        // At least one write follows the backup, which shows the first run was stopped by the
        // backup alone.
        EXPECT_GT(memory_writes_seen(), 0);
    }
}

TEST_P(Safety, AControllerThatCannotBeReadGetsNoWrite) {
    start_pump();
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_MEM_READ;
    // Reads get no reply from this point on, so the backup cannot collect the controller's bytes.
    // The second line of the alert gives that reason.
    f.count = -1;
    sim().set_fault(f);
    s.main_edit = s.main_read;
    s.main_edit.pb_timeout = uint8_t(s.main_read.pb_timeout + 1);
    workflow::write_main(s, cb);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"The backup of the controller's settings could not be written, so "
                                                    "nothing was changed.\nThe controller's settings could not be read."});
    EXPECT_EQ(memory_writes_seen(), 0);
    // A backup that could not be read in full leaves no file behind.
    EXPECT_TRUE(files_in(backups).empty());
}

TEST_P(Safety, BackupsSwitchedOffWriteNoFile) {
    start_pump();
    // With backups switched off, the write goes ahead as usual but no backup file is written.
    s.backups_off = true;
    s.main_edit = s.main_read;
    s.main_edit.pb_timeout = uint8_t(s.main_read.pb_timeout + 1);
    workflow::write_main(s, cb);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Write ok"});
    EXPECT_TRUE(files_in(backups).empty());
}

// Each question names the controller it is about on a second line; with no
// answer given (the default, "No") nothing is backed up or written.
TEST_P(Safety, EveryQuestionNamesTheControllerAndItsDefaultChangesNothing) {
    // No answers are queued, so every question gets the default "No".
    struct Case {
        const char* name;
        const char* question;
        std::function<void(Safety&)> run;
    } cases[] = {
        {"controller clear", "This will set all pump totals to 0\nPump address 1",
         [](Safety& t) { workflow::controller_clear(t.s, t.cb); }},
        {"image", "Start writing?\nPump address 1",
         [](Safety& t) {
             t.user.files = {t.image_file("noz_count", "1")};
             workflow::load_image(t.s, t.cb);
         }},
        {"factory", "Put the controller into the factory state of General pumps?\nPump address 1",
         [](Safety& t) { workflow::apply_factory_settings(t.s, t.cb, factory_choice(PUMP_GENERAL, 2, 1)); }},
        {"firmware", "Start updating?\nPump address 1",
         [](Safety& t) {
             t.user.files = {t.firmware_file("trk_k77_v5_1.bin")};
             workflow::start_firmware_update(t.s, t.cb, 0, 0);
         }},
        {"extended firmware", "Start updating?\nDevice address 1A",
         [](Safety& t) {
             t.user.files = {t.firmware_file("trk_pult_1.bin")};
             workflow::start_extended_update(t.s, t.cb, 0x1A, 0, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zsim::Scenario sc = one_pump(metered_pump(2, 2));
        // The second controller is at 0x1A. The extended-firmware question names it in hex as
        // "Device address 1A", while the pump is named by its decimal address 1.
        sc.controllers.push_back(typed_pump(0x16, 0x1A, 0x1A));  // a display board
        start(sc);
        ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
        begin();
        c.run(*this);
        // Each action asks exactly one question. The later checks show that neither the backup,
        // any write, nor a boot request comes before the "Yes".
        EXPECT_EQ(user.questions, std::vector<std::string>{c.question});
        EXPECT_EQ(memory_writes_seen(), 0);
        EXPECT_EQ(sim().count(zsim::K_BOOT), 0);
        EXPECT_TRUE(files_in(backups).empty());
    }
}

TEST_P(Safety, AnImageListsWhatItChangesAndAnImageThatChangesNothingWritesNothing) {
    start_pump();
    const std::string path = data_home.file("two.json");
    std::ofstream(path) << "{\"main_setts\":{\"noz_count\":\"1\",\"pb_timeout\":\"77\"},\"mass_setts\":{}}";
    user.files = {path};
    // The listing is logged before the question, so it appears even though the answer is "No".
    workflow::load_image(s, cb);  // "No" to the question
    const std::vector<std::string> want = {"Fields the image changes (2):", "  Nozzle count: 2 -> 1",
                                           "  Fulltank timeout: " + std::to_string(s.main_read.pb_timeout) + " -> 77"};
    EXPECT_EQ(user.log, want);
    ASSERT_EQ(user.questions.size(), 1u);

    // The controller's own values: nothing to write, nothing asked.
    begin();
    // The image asks for 2 nozzles, which the pump already has. Nothing differs, so there is no
    // question and no write.
    user.files = {image_file("noz_count", "2")};
    workflow::load_image(s, cb);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Settings did not change"});
    EXPECT_TRUE(user.questions.empty());
    EXPECT_EQ(memory_writes_seen(), 0);
}

TEST_P(Safety, TheProgramDoesNotEndDuringAFillingOrADownload) {
    start_pump();
    EXPECT_EQ(workflow::quit_verdict(s), workflow::QUIT_ALLOWED) << "no side watched yet";
    s.side_address = 1;
    s.nozzle_number = 1;
    EXPECT_EQ(workflow::quit_verdict(s), workflow::QUIT_ALLOWED);
    // This starts a volume load of 100000 at the watched side 1, nozzle 1, which makes quitting
    // refused.
    ASSERT_EQ(workflow::send_pump_command(s, cb, PUMP_LOAD_VOLUME, 100000, 1), RES_OK);
    EXPECT_EQ(workflow::quit_verdict(s), workflow::QUIT_FILLING_RUNS);
    EXPECT_EQ(workflow::quit_refusal_text(s, workflow::QUIT_FILLING_RUNS),
              "A filling runs at address 1, nozzle 1: finish it on the \"Load\" tab, then quit.");
    ASSERT_EQ(workflow::send_pump_command(s, cb, PUMP_SUSPEND, 0, 1), RES_OK);
    // A suspended filling still blocks quitting. Only PUMP_FINISH ends it.
    EXPECT_EQ(workflow::quit_verdict(s), workflow::QUIT_FILLING_RUNS) << "suspended is not ended";
    ASSERT_EQ(workflow::send_pump_command(s, cb, PUMP_FINISH, 0, 1), RES_OK);
    EXPECT_EQ(workflow::quit_verdict(s), workflow::QUIT_ALLOWED);

    s.firmware_download_running = true;
    EXPECT_EQ(workflow::quit_verdict(s), workflow::QUIT_DOWNLOAD_RUNS);
    s.firmware_download_running = false;
    {
        // While the OperationScope exists, any running operation blocks quitting. Leaving the
        // block ends it, and quitting is allowed again.
        OperationScope running(s);
        EXPECT_EQ(workflow::quit_verdict(s), workflow::QUIT_OPERATION_RUNS);
    }
    EXPECT_EQ(workflow::quit_verdict(s), workflow::QUIT_ALLOWED);
}

TEST_P(Safety, ASearchThatFindsNoPumpSaysSo) {
    // The only controller on the line is of a type the search does not report as a pump.
    start(one_pump(typed_pump(0x24, 50, 51)));
    begin();
    workflow::search_pumps(s, cb);
    ASSERT_GE(user.log.size(), 33u);
    // The verdict is the 33rd log line, after the lines the search logs before it. No settings
    // were read.
    EXPECT_EQ(user.log[32], "No pump found");
    EXPECT_FALSE(s.main_valid);
}

WORKFLOW_SUITE(Safety);

}  // namespace
