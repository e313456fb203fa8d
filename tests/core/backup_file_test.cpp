// Backup files: the image reader takes them, their blocks come back byte for
// byte, the fullest backup stays within what the reader reads, names by time
// and address, the folder from the environment, and the files that are no
// backup. Also the list of the fields a write of whole blocks changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/backup_file.h"
#include "core/file_io.h"
#include "core/settings_image.h"
#include "tests/support/files.h"

namespace {

using testsupport::TempDir;

template <class T>
void randomize(std::mt19937& rng, T* rec) {
    uint8_t* p = reinterpret_cast<uint8_t*>(rec);
    for (size_t i = 0; i < sizeof *rec; ++i) p[i] = uint8_t(rng());
}

// Every record there, a text identifier that needs escaping throughout.
BackupContent fullest(std::mt19937& rng) {
    BackupContent b;
    randomize(rng, &b.main);
    randomize(rng, &b.extra);
    for (int i = 0; i < METER_RECORD_COUNT; ++i) b.meter_ok[i] = true, randomize(rng, &b.meters[i]);
    for (int i = 0; i < SIDE_RECORD_COUNT; ++i) b.side_ok[i] = true, randomize(rng, &b.sides[i]);
    for (int i = 0; i < TOTALS_RECORD_COUNT; ++i) b.totals_ok[i] = true, randomize(rng, &b.totals[i]);
    for (size_t i = 0; i + 1 < TEXT_ID_SIZE; ++i) b.text_id_utf8[i] = char(1 + i % 31);  // control characters
    b.address = 32;
    b.time = 1728471807;
    return b;
}

TEST(BackupFile, TheImageReaderTakesItAndTheBlocksComeBackWhole) {
    std::mt19937 rng(7);
    TempDir dir;
    for (int round = 0; round < 20; ++round) {
        const BackupContent b = fullest(rng);
        const std::string text = format_backup(b);
        EXPECT_LT(text.size(), IMAGE_READ_MAX) << "the image reader reads it whole";
        const std::string path = dir.file("b.json");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

        BackupBlocks back;
        ASSERT_EQ(read_backup_blocks(path.c_str(), &back), BACKUP_READ_OK);
        EXPECT_EQ(memcmp(&back.main, &b.main, sizeof b.main), 0);
        EXPECT_EQ(memcmp(&back.extra, &b.extra, sizeof b.extra), 0);
        EXPECT_EQ(back.address, 32);
        EXPECT_EQ(back.time.size(), 24u) << back.time;  // 2024-10-09T11:03:27+0000

        MainSettings m = {};
        ExtraSettings x = {};
        ASSERT_EQ(read_settings_image(path.c_str(), m, x), IMAGE_READ_OK);
        for (const SettingsKey& k : MAIN_KEYS) EXPECT_EQ(key_get(&m, k), key_get(&b.main, k)) << k.name;
        for (const SettingsKey& k : MASS_KEYS) EXPECT_EQ(key_get(&x, k), key_get(&b.extra, k)) << k.name;
    }
}

TEST(BackupFile, RecordsNotReadAreLeftOut) {
    BackupContent b;
    b.meter_ok[3] = true;
    const std::string text = format_backup(b);
    EXPECT_NE(text.find("\"meters\":[\n{\"index\":3,\"hex\":\"" + std::string(30, '0') + "\"}]"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"sides\":[]"), std::string::npos);
    EXPECT_NE(text.find("\"totals\":[]"), std::string::npos);
}

TEST(BackupFile, OneFilePerWriteNamedByTimeAndAddress) {
    TempDir dir;
    BackupContent b;
    b.address = 7;
    b.time = time(nullptr);
    const std::string name = backup_file_name(b.time, 7);
    EXPECT_EQ(name.size(), strlen("2024-10-09_14-03-27_pump07.json"));
    EXPECT_EQ(name.substr(name.size() - 12), "_pump07.json");
    const std::string folder = dir.file("a/b/backups");
    std::string first, second;
    int os_error = 0;
    ASSERT_EQ(write_backup(folder, b, &first, &os_error), FILE_OK);
    ASSERT_EQ(write_backup(folder, b, &second, &os_error), FILE_OK);
    EXPECT_EQ(first, folder + "/" + name);
    EXPECT_EQ(second, folder + "/" + name.substr(0, name.size() - 5) + "-2.json") << "the first one stays";
    struct stat st;
    ASSERT_EQ(stat(dir.file("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folders made are the user's own";

    // A file where the folder should be.
    std::ofstream(dir.file("in_the_way")) << "x";
    std::string failed;
    EXPECT_EQ(write_backup(dir.file("in_the_way/backups"), b, &failed, &os_error), FILE_ERR_CREATE);
    EXPECT_EQ(os_error, ENOTDIR);
}

TEST(BackupFile, TheFolderFollowsXdgDataHome) {
    const char* old_data = getenv("XDG_DATA_HOME");
    const std::string saved_data = old_data ? old_data : "";
    const char* old_home = getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    struct Case {
        const char* data_home;  // nullptr: unset
        const char* want;
    } cases[] = {
        {"/srv/data", "/srv/data/vantorix_v3/backups"},
        {nullptr, "/home/tech/.local/share/vantorix_v3/backups"},
        {"", "/home/tech/.local/share/vantorix_v3/backups"},
        {"relative/data", "/home/tech/.local/share/vantorix_v3/backups"},  // relative: ignored
    };
    setenv("HOME", "/home/tech", 1);
    for (const Case& c : cases) {
        if (c.data_home)
            setenv("XDG_DATA_HOME", c.data_home, 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(default_backup_dir(), c.want) << (c.data_home ? c.data_home : "(unset)");
    }
    setenv("HOME", saved_home.c_str(), 1);
    if (old_data)
        setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST(BackupFile, AFileThatIsNoBackupIsRefused) {
    TempDir dir;
    const std::string whole_main = std::string(136, 'A'), whole_extra = std::string(120, '0');
    struct Case {
        const char* name;
        std::string text;
        int want;
    } cases[] = {
        {"not JSON", "{\"main_block_hex\":", BACKUP_NOT_JSON},
        {"an image without blocks", "{\"main_setts\":{},\"mass_setts\":{}}", BACKUP_NO_BLOCKS},
        {"a block cut short", "{\"main_block_hex\":\"" + whole_main.substr(2) + "\",\"extra_block_hex\":\"" + whole_extra + "\"}",
         BACKUP_NO_BLOCKS},
        {"not hex", "{\"main_block_hex\":\"" + whole_main.substr(1) + "G\",\"extra_block_hex\":\"" + whole_extra + "\"}",
         BACKUP_NO_BLOCKS},
        {"a number", "{\"main_block_hex\":12,\"extra_block_hex\":\"" + whole_extra + "\"}", BACKUP_NO_BLOCKS},
        {"whole", "{\"main_block_hex\":\"" + whole_main + "\",\"extra_block_hex\":\"" + whole_extra + "\"}",
         BACKUP_READ_OK},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("b.json");
        std::ofstream(path, std::ios::trunc) << c.text;
        BackupBlocks b;
        EXPECT_EQ(read_backup_blocks(path.c_str(), &b), c.want) << c.name;
    }
    BackupBlocks b;
    int file_result = 0;
    EXPECT_EQ(read_backup_blocks(dir.file("none.json").c_str(), &b, &file_result), BACKUP_OPEN_FAILED);
    EXPECT_EQ(file_result, FILE_ERR_OPEN);
    EXPECT_EQ(read_backup_blocks(dir.path.c_str(), &b, &file_result), BACKUP_OPEN_FAILED) << "a folder";
}

TEST(BlockChanges, EveryFieldThatDiffersInBlockOrderMainFirst) {
    MainSettings m0 = {}, m1 = {};
    ExtraSettings x0 = {}, x1 = {};
    m1.side_a_addr = 3;    // no image carries it; a restore does
    m1.noz_count = 2;
    m1.bmu_p_adm = 70000;  // four bytes
    x1.fail_flow = 9;
    const std::vector<BlockChange> c = block_changes(m0, x0, m1, x1);
    ASSERT_EQ(c.size(), 4u);
    const char* names[] = {"side_a_addr", "noz_count", "bmu_p_adm", "fail_flow"};
    const char* groups[] = {"main_setts", "main_setts", "main_setts", "mass_setts"};
    const uint32_t to[] = {3, 2, 70000, 9};
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_STREQ(c[i].field->key.name, names[i]);
        EXPECT_STREQ(c[i].group, groups[i]);
        EXPECT_EQ(c[i].from, 0u);
        EXPECT_EQ(c[i].to, to[i]);
    }
    EXPECT_TRUE(block_changes(m1, x1, m1, x1).empty());
}

}  // namespace
