// Settings image files: the writer's exact bytes, the reader's cases and
// refusals, malformed files, and a write that runs out of disk.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/settings_image.h"

namespace {

// Owns a fresh folder under /tmp for one test and deletes it, with everything in it, when the test
// ends, so files of one test never meet another's.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template must be a writable array,
        // not a string literal.
        char tmpl[] = "/tmp/vx_image_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    // rm -rf through the shell removes the folder even when a test left files or subfolders in it.
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const char* name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // Names in the folder, so that tests can see left-over temporary files.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        DIR* d = opendir(path_.c_str());
        if (!d) return out;
        // readdir also lists . and .., which are skipped so that a folder holding one file
        // compares equal to a one-name list.
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
        return out;
    }

private:
    std::string path_;
};

// Writes the exact bytes, NULs included, since the length comes from the string. A failed ASSERT
// here returns only from this helper, so the calling test goes on with a missing or partial file.
void put_file(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // fclose is checked because buffered bytes are only written out there.
    ASSERT_EQ(fclose(f), 0);
}

std::string file_bytes(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    // A missing file yields a text that no image can equal, so comparisons fail with a readable
    // value.
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// A record pair with every carried field distinct and every field the image
// leaves out set to a value that must not appear in the file.
void known_pair(MainSettings& m, ExtraSettings& x) {
    // Every byte starts as 0xAB, so any field the image leaves out keeps a filler that a wrong
    // reader or writer would expose.
    memset(&m, 0xAB, sizeof m);
    // baud_main, marker, side_a_addr, side_b_addr and baud_periph have no line in KNOWN_LINES.
    // They are set, but the image must not carry them.
    m.baud_main = 96;
    m.marker = 0x22;
    m.side_a_addr = 7;
    m.side_b_addr = 8;
    // Values with high bits set check that the writer prints unsigned decimals: 0xFF21 must appear
    // as 65313, and 0x8005 below as 32773.
    m.sat_channel = 0xFF21;
    m.baud_periph = 192;
    m.side_count = 2;
    m.noz_count = 3;
    for (int i = 0; i < 12; ++i) m.zivu_addr[i] = uint8_t(10 + i);
    m.slow_start = 255;
    m.slow_load = 3;
    m.nozzle_fat = 30;
    m.met_timeout = 31;
    m.nozzle_wait = 9;
    m.trk_modes = 0x8005;
    m.trk_modes2 = 0x0041;
    m.tbl_type[0] = 6;
    m.tbl_type[1] = 255;
    m.min_speed = 12;
    m.min_sp_time = 13;
    m.hydro_hit = 254;
    m.pc_timeout = 14;
    m.shim_duration = 4;
    m.min_vol = 5;
    m.st_wait_force = 15;
    m.valve_delay = 16;
    m.pb_timeout = 45;
    m.bmu_p_user[0] = 0;
    m.bmu_p_user[1] = 1;
    // 65536 and 4294967295 check that four-byte fields print at full width, past the 16-bit range.
    m.bmu_p_user[2] = 65536;
    m.bmu_p_user[3] = 4294967295u;
    m.bmu_p_adm = 123456789;
    m.tbl_dot_flags = 0x44;

    // The mass record gets its own filler, 0xCD, so a byte copied across from the main record
    // would show.
    memset(&x, 0xCD, sizeof x);
    x.dens_mult = 10000;
    x.mass_mult = 100;
    x.temp_mult = 10;
    x.mass_flags = 0xE001;
    x.fail_pressure = 999;
    x.fail_flow = 50;
    x.smart_fill_pressure = 7;
    x.smart_fill_tmt = 8;
    x.pressure_max = 60;
    x.density_manual = 7500;
    x.finish_pressure = 210;
    x.fall_pressure = 100;
    x.pressure_offset = 0x294;
    x.pressure_top = 0xCB2;
    x.line_max_flow[0] = 1;
    x.line_max_flow[1] = 2;
    x.line_max_flow[2] = 65535;
    x.vol_mult = 1;
    x.line_min_flow[0] = 5;
    x.line_min_flow[1] = 3;
    x.line_min_flow[2] = 2;
    x.line_min_tmt[0] = 50;
    x.line_min_tmt[1] = 50;
    x.line_min_tmt[2] = 49;
    const uint8_t ip[4] = {192, 168, 0, 100}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 0, 1};
    memcpy(x.w_ip, ip, 4);
    memcpy(x.w_mask, mask, 4);
    memcpy(x.w_gw, gw, 4);
    x.w_port = 1000;
    // heater_on and heater_off are set but absent from KNOWN_LINES, so the image leaves them out.
    x.heater_on = -25;
    x.heater_off = 40;
}

// The image of known_pair, line by line.
const char* const KNOWN_LINES[] = {
    "{\"main_setts\":{\"sat_channel\":\"65313\"",
    ",\"side_count\":\"2\"",
    ",\"noz_count\":\"3\"",
    ",\"zivu_addr[0]\":\"10\"",
    ",\"zivu_addr[1]\":\"11\"",
    ",\"zivu_addr[2]\":\"12\"",
    ",\"zivu_addr[3]\":\"13\"",
    ",\"zivu_addr[4]\":\"14\"",
    ",\"zivu_addr[5]\":\"15\"",
    ",\"zivu_addr[6]\":\"16\"",
    ",\"zivu_addr[7]\":\"17\"",
    ",\"zivu_addr[8]\":\"18\"",
    ",\"zivu_addr[9]\":\"19\"",
    ",\"zivu_addr[10]\":\"20\"",
    ",\"zivu_addr[11]\":\"21\"",
    ",\"slow_start\":\"255\"",
    ",\"slow_load\":\"3\"",
    ",\"nozzle_fat\":\"30\"",
    ",\"met_timeout\":\"31\"",
    ",\"nozzle_wait\":\"9\"",
    ",\"trk_modes\":\"32773\"",
    ",\"trk_modes2\":\"65\"",
    ",\"tbl_type[0]\":\"6\"",
    ",\"tbl_type[1]\":\"255\"",
    ",\"min_speed\":\"12\"",
    ",\"min_sp_time\":\"13\"",
    ",\"hydro_hit\":\"254\"",
    ",\"pc_timeout\":\"14\"",
    ",\"shim_duration\":\"4\"",
    ",\"min_vol\":\"5\"",
    ",\"st_wait_force\":\"15\"",
    ",\"valve_delay\":\"16\"",
    ",\"pb_timeout\":\"45\"",
    ",\"bmu_p_user[0]\":\"0\"",
    ",\"bmu_p_user[1]\":\"1\"",
    ",\"bmu_p_user[2]\":\"65536\"",
    ",\"bmu_p_user[3]\":\"4294967295\"",
    ",\"bmu_p_adm\":\"123456789\"",
    ",\"tbl_dot_flags\":\"68\"",
    "},\"mass_setts\":{\"dens_mult\":\"10000\"",
    ",\"mass_mult\":\"100\"",
    ",\"temp_mult\":\"10\"",
    ",\"mass_flags\":\"57345\"",
    ",\"fail_pressure\":\"999\"",
    ",\"fail_flow\":\"50\"",
    ",\"smart_fill_pressure\":\"7\"",
    ",\"smart_fill_tmt\":\"8\"",
    ",\"pressure_max\":\"60\"",
    ",\"density_manual\":\"7500\"",
    ",\"finish_pressure\":\"210\"",
    ",\"fall_pressure\":\"100\"",
    ",\"pressure_offset\":\"660\"",
    ",\"pressure_top\":\"3250\"",
    ",\"line_max_flow[0]\":\"1\"",
    ",\"line_max_flow[1]\":\"2\"",
    ",\"line_max_flow[2]\":\"65535\"",
    ",\"vol_mult\":\"1\"",
    ",\"line_min_flow[0]\":\"5\"",
    ",\"line_min_flow[1]\":\"3\"",
    ",\"line_min_flow[2]\":\"2\"",
    ",\"line_min_tmt[0]\":\"50\"",
    ",\"line_min_tmt[1]\":\"50\"",
    ",\"line_min_tmt[2]\":\"49\"",
    ",\"w_ip[0]\":\"192\"",
    ",\"w_ip[1]\":\"168\"",
    ",\"w_ip[2]\":\"0\"",
    ",\"w_ip[3]\":\"100\"",
    ",\"w_mask[0]\":\"255\"",
    ",\"w_mask[1]\":\"255\"",
    ",\"w_mask[2]\":\"255\"",
    ",\"w_mask[3]\":\"0\"",
    ",\"w_gw[0]\":\"192\"",
    ",\"w_gw[1]\":\"168\"",
    ",\"w_gw[2]\":\"0\"",
    ",\"w_gw[3]\":\"1\"",
    ",\"w_port\":\"1000\"",
    "}}",
};

// Every member ends with a newline, so each following member's comma starts a line, and the image
// ends with }} and a newline.
std::string known_image() {
    std::string s;
    for (const char* line : KNOWN_LINES) s += std::string(line) + "\n";
    return s;
}

// format_settings_image returns the text length, or a negative value when the buffer is too small.
// That case becomes a marker text no image equals.
std::string image_of(const MainSettings& m, const ExtraSettings& x) {
    char text[IMAGE_TEXT_MAX];
    int n = format_settings_image(m, x, text, sizeof text);
    return n < 0 ? std::string("<too long>") : std::string(text, size_t(n));
}

// Every byte, padding included, comes from the generator, so each round differs while the fixed
// seeds keep runs repeatable.
void random_pair(std::mt19937& rng, MainSettings& m, ExtraSettings& x) {
    uint8_t* mb = reinterpret_cast<uint8_t*>(&m);
    uint8_t* xb = reinterpret_cast<uint8_t*>(&x);
    for (size_t i = 0; i < sizeof m; ++i) mb[i] = uint8_t(rng());
    for (size_t i = 0; i < sizeof x; ++i) xb[i] = uint8_t(rng());
}

// Records are compared byte by byte, so any changed byte, whether of a keyed field or not, makes
// them differ.
bool same(const MainSettings& a, const MainSettings& b) { return memcmp(&a, &b, sizeof a) == 0; }
bool same(const ExtraSettings& a, const ExtraSettings& b) { return memcmp(&a, &b, sizeof a) == 0; }

// --- writer ---------------------------------------------------------------------

TEST(ImageWriter, WritesTheKnownPairByteForByte) {
    MainSettings m;
    ExtraSettings x;
    known_pair(m, x);
    TempDir dir;
    std::string path = dir.file("unit7.json");
    // The file and format_settings_image must both match KNOWN_LINES, so writing adds nothing to
    // the formatted text.
    ASSERT_EQ(write_settings_image(path.c_str(), m, x), IMAGE_WRITE_OK);
    EXPECT_EQ(file_bytes(path), known_image());
    EXPECT_EQ(image_of(m, x), known_image());
    // The file is created as an ordinary fopen would create it.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // Only the image is left in the folder, so no temporary file survives a good write.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"unit7.json"});
}

// All bytes 0xFF give every field its largest value and so the longest text, which must still fit
// IMAGE_TEXT_MAX. A 100-byte buffer must return -1.
TEST(ImageWriter, LargestValuesFitTheFormatBuffer) {
    MainSettings m;
    ExtraSettings x;
    memset(&m, 0xFF, sizeof m);
    memset(&x, 0xFF, sizeof x);
    std::string s = image_of(m, x);
    ASSERT_NE(s, "<too long>");
    EXPECT_LT(s.size(), IMAGE_TEXT_MAX);
    char small[100];
    EXPECT_EQ(format_settings_image(m, x, small, sizeof small), -1);
}

TEST(ImageWriter, ReplacesAnExistingImageWhole) {
    MainSettings m;
    ExtraSettings x;
    known_pair(m, x);
    TempDir dir;
    std::string path = dir.file("a.json");
    // A 9000-byte old file checks that the new image replaces it whole, with no tail of old bytes
    // left after it.
    put_file(path, std::string(9000, 'z'));  // longer than any image
    ASSERT_EQ(write_settings_image(path.c_str(), m, x), IMAGE_WRITE_OK);
    EXPECT_EQ(file_bytes(path), known_image());
    EXPECT_EQ(dir.names().size(), 1u);
}

TEST(ImageWriter, FailuresToCreateOrReplaceAreReported) {
    MainSettings m;
    ExtraSettings x;
    known_pair(m, x);
    TempDir dir;
    // A path in a folder that does not exist, an empty path and a null path all fail before any
    // file exists.
    std::string missing = dir.file("gone/unit7.json");
    EXPECT_EQ(write_settings_image(missing.c_str(), m, x), IMAGE_CREATE_FAILED);
    EXPECT_EQ(write_settings_image("", m, x), IMAGE_CREATE_FAILED);
    EXPECT_EQ(write_settings_image(nullptr, m, x), IMAGE_CREATE_FAILED);

    // A folder standing where the file should go cannot be replaced.
    std::string folder = dir.file("taken.json");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // A folder at the target path cannot be replaced. The result is IMAGE_WRITE_FAILED, the folder
    // stays and no temporary file is left beside it.
    EXPECT_EQ(write_settings_image(folder.c_str(), m, x), IMAGE_WRITE_FAILED);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.json"});
}

// The disk fills up in the middle of the write: a file size limit far below
// the image's size stands in for it (with SIGXFSZ ignored the write fails
// with EFBIG). The limit is set in a child so that nothing else of the test
// program runs under it.
TEST(ImageWriter, FullDiskReportsWriteErrorAndKeepsTheOldImage) {
    MainSettings m;
    ExtraSettings x;
    known_pair(m, x);
    TempDir dir;
    std::string path = dir.file("unit7.json");
    // The first write puts a good image in place, which every failed write below must leave
    // untouched.
    ASSERT_EQ(write_settings_image(path.c_str(), m, x), IMAGE_WRITE_OK);

    // Limits from 0 to 1000 bytes stop the write before its first byte or partway through the
    // text.
    for (rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(100), rlim_t(1000)}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // With SIGXFSZ ignored, going past the limit makes the write fail instead of killing
            // the child.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl;
            getrlimit(RLIMIT_FSIZE, &rl);
            rl.rlim_cur = limit;
            // Exit code 100 tells a limit that could not be set apart from a wrong result.
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
            MainSettings other;
            ExtraSettings other_x;
            memset(&other, 1, sizeof other);
            memset(&other_x, 1, sizeof other_x);
            // A different pair, every byte 1, so a partly written new image cannot pass for the
            // old one.
            int r = write_settings_image(path.c_str(), other, other_x);
            // _exit skips the test program's exit handlers in the child. Exit code 0 means the
            // expected IMAGE_WRITE_FAILED; any other result maps to 10 plus its low four bits, so
            // the parent's failure shows which one came back.
            _exit(r == IMAGE_WRITE_FAILED ? 0 : 10 + (r & 0xF));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "limit " << limit;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << limit;
        // After each failed write the old image must be intact and the folder must hold nothing
        // else.
        EXPECT_EQ(file_bytes(path), known_image()) << "limit " << limit;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"unit7.json"}) << "limit " << limit;
    }
}

// --- reader ---------------------------------------------------------------------

TEST(ImageReader, RoundTripCarriesEveryKeyedFieldAndNothingElse) {
    // Each of the 100 rounds writes a random source pair and reads it into a different random
    // pair. The reader must therefore set exactly the keyed fields and keep every other byte of
    // the destination.
    std::mt19937 rng(13);
    TempDir dir;
    std::string path = dir.file("r.json");
    for (int round = 0; round < 100; ++round) {
        MainSettings src, dst, base;
        ExtraSettings src_x, dst_x, base_x;
        random_pair(rng, src, src_x);
        random_pair(rng, base, base_x);
        ASSERT_EQ(write_settings_image(path.c_str(), src, src_x), IMAGE_WRITE_OK);
        dst = base;
        dst_x = base_x;
        ASSERT_EQ(read_settings_image(path.c_str(), dst, dst_x), IMAGE_READ_OK);
        // Expected: the base with every keyed field taken from the source.
        MainSettings want = base;
        ExtraSettings want_x = base_x;
        // key_get and key_set, applied through MAIN_KEYS and MASS_KEYS, build the expected records
        // field by field, apart from the file text.
        for (const SettingsKey& k : MAIN_KEYS) key_set(&want, k, key_get(&src, k));
        for (const SettingsKey& k : MASS_KEYS) key_set(&want_x, k, key_get(&src_x, k));
        ASSERT_TRUE(same(dst, want)) << "round " << round;
        ASSERT_TRUE(same(dst_x, want_x)) << "round " << round;
    }
}

// One expected field change of a read case. value is what the key's field must hold afterwards.
struct Change {
    bool extra;       // the field is in mass_setts
    const char* key;  // as in the key tables
    uint32_t value;
};

// result is the expected read result; changes name only the fields that end up different from
// known_pair.
struct ReadCase {
    const char* name;
    std::string text;
    int result;
    std::vector<Change> changes;  // everything else stays as it was
};

// Finds a change's key by exact name in its table. It returns null if there is none, which
// check_case turns into a failed assertion naming the key.
const SettingsKey* find_key(const Change& c) {
    const SettingsKey* keys = c.extra ? MASS_KEYS : MAIN_KEYS;
    int n = c.extra ? MASS_KEY_COUNT : MAIN_KEY_COUNT;
    for (int i = 0; i < n; ++i)
        if (strcmp(keys[i].name, c.key) == 0) return &keys[i];
    return nullptr;
}

// Starts from known_pair and applies the case's changes to get the expected records. It then reads
// the case text from a file into a fresh copy of known_pair and compares the result code and every
// byte. A case with no changes, whether it fails or not, must leave both records as they were.
void check_case(const TempDir& dir, const ReadCase& c) {
    SCOPED_TRACE(c.name);
    MainSettings base;
    ExtraSettings base_x;
    known_pair(base, base_x);
    MainSettings want = base;
    ExtraSettings want_x = base_x;
    for (const Change& ch : c.changes) {
        const SettingsKey* k = find_key(ch);
        ASSERT_NE(k, nullptr) << ch.key;
        if (ch.extra)
            key_set(&want_x, *k, ch.value);
        else
            key_set(&want, *k, ch.value);
    }
    std::string path = dir.file("case.json");
    put_file(path, c.text);
    MainSettings m = base;
    ExtraSettings x = base_x;
    EXPECT_EQ(read_settings_image(path.c_str(), m, x), c.result);
    EXPECT_TRUE(same(m, want));
    EXPECT_TRUE(same(x, want_x));
}

// Builds a file with both objects around the given members; empty arguments give empty objects.
std::string wrap(const std::string& main_members, const std::string& mass_members) {
    return "{\"main_setts\":{" + main_members + "},\"mass_setts\":{" + mass_members + "}}\n";
}

// Key matching ignores letter case, member order and JSON whitespace, and members outside the key
// tables are skipped, including record fields the image leaves out. The first of two matching
// members wins. Values parse as %u does: " 7", "+8", "9 apples" and "-0" read as 7, 8, 9 and 0,
// and "0x10" reads only its 0. Members holding no string or no digits are skipped without failing
// the read.
TEST(ImageReader, AcceptsAnyJsonOfTheImageShape) {
    const ReadCase cases[] = {
        {"keys in any letter case", "{\"MAIN_SETTS\":{\"NOZ_COUNT\":\"4\"},\"Mass_Setts\":{\"W_Port\":\"502\"}}",
         IMAGE_READ_OK, {{false, "noz_count", 4}, {true, "w_port", 502}}},
        {"objects in the other order, blanks and CRLF",
         "\r\n{ \"mass_setts\" :\r\n\t{ \"fail_flow\" : \"9\" } ,\r\n  \"main_setts\":{\r\n\"side_count\"\t:\"1\"}\r\n}\r\n",
         IMAGE_READ_OK, {{true, "fail_flow", 9}, {false, "side_count", 1}}},
        {"members of no key table are ignored",
         "{\"other\":[1,2],\"main_setts\":{\"side_a_addr\":\"9\",\"baud_main\":\"192\",\"marker\":\"1\","
         "\"x\":\"1\",\"noz_count\":\"2\"},\"mass_setts\":{\"heater_on\":\"5\",\"reserved_54\":\"3\"}}",
         IMAGE_READ_OK, {{false, "noz_count", 2}}},
        {"absent keys leave their bytes alone", wrap("", ""), IMAGE_READ_OK, {}},
        {"the first of two matching members counts",
         wrap("\"noz_count\":\"2\",\"NOZ_COUNT\":\"4\"", ""), IMAGE_READ_OK, {{false, "noz_count", 2}}},
        {"values read as %u reads them",
         wrap("\"zivu_addr[3]\":\" 7\",\"zivu_addr[4]\":\"+8\",\"zivu_addr[5]\":\"9 apples\","
              "\"zivu_addr[6]\":\"000000000000000255\",\"zivu_addr[7]\":\"-0\"",
              "\"w_port\":\"0x10\""),
         IMAGE_READ_OK,
         {{false, "zivu_addr[3]", 7}, {false, "zivu_addr[4]", 8}, {false, "zivu_addr[5]", 9},
          {false, "zivu_addr[6]", 255}, {false, "zivu_addr[7]", 0}, {true, "w_port", 0}}},
        {"largest value of each width",
         wrap("\"slow_start\":\"255\",\"sat_channel\":\"65535\",\"bmu_p_adm\":\"4294967295\"", ""),
         IMAGE_READ_OK,
         {{false, "slow_start", 255}, {false, "sat_channel", 65535}, {false, "bmu_p_adm", 4294967295u}}},
        {"members that are not a string with a number are skipped",
         wrap("\"noz_count\":3,\"side_count\":null,\"sat_channel\":{\"a\":\"1\"},\"zivu_addr[0]\":[\"1\"],"
              "\"zivu_addr[1]\":\"abc\",\"zivu_addr[2]\":\"\",\"slow_start\":true,\"slow_load\":\"- 5\","
              "\"bmu_p_adm\":1e999,\"min_vol\":\"6\"",
              "\"dens_mult\":\"x1\",\"w_port\":\" \""),
         IMAGE_READ_OK, {{false, "min_vol", 6}}},
    };
    TempDir dir;
    for (const ReadCase& c : cases) check_case(dir, c);
}

// Any value outside its field's width makes the whole read fail and leaves every byte as it was,
// even fields whose good values came earlier in the same file. The 20-digit case is 2^64 + 3,
// which would wrap to 3 in 64 bits, so the check must catch overflow rather than only compare the
// final number.
TEST(ImageReader, RefusesValuesThatDoNotFitTheirField) {
    const ReadCase cases[] = {
        {"300 for a one-byte key", wrap("\"noz_count\":\"300\"", ""), IMAGE_BAD_VALUE, {}},
        {"-1 for a two-byte key", wrap("\"sat_channel\":\"-1\"", ""), IMAGE_BAD_VALUE, {}},
        {"-5 for a one-byte key", wrap("\"noz_count\":\"-5\"", ""), IMAGE_BAD_VALUE, {}},
        {"65536 for a two-byte key", wrap("", "\"w_port\":\"65536\""), IMAGE_BAD_VALUE, {}},
        {"2^32 for a four-byte key", wrap("\"bmu_p_adm\":\"4294967296\"", ""), IMAGE_BAD_VALUE, {}},
        {"a number of 40 digits", wrap("", "\"dens_mult\":\"9999999999999999999999999999999999999999\""),
         IMAGE_BAD_VALUE, {}},
        {"20 digits that wrap 64 bits to a small number",
         wrap("\"noz_count\":\"18446744073709551619\"", ""), IMAGE_BAD_VALUE, {}},
        {"good keys before a refused one change nothing either",
         wrap("\"noz_count\":\"3\",\"side_count\":\"2\"", "\"fail_flow\":\"9\",\"line_min_tmt[2]\":\"256\""),
         IMAGE_BAD_VALUE, {}},
    };
    TempDir dir;
    for (const ReadCase& c : cases) check_case(dir, c);
}

TEST(ImageReader, ReadsSixteenThousandThreeHundredEightyThreeBytesAtMost) {
    const std::string head = "{\"main_setts\":{\"noz_count\":\"4\"},\"mass_setts\":{";
    const std::string tail = "}}";
    // Head, blanks and tail together make 16383 bytes, the most the reader takes.
    std::string exact = head + std::string(16383 - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(exact.size(), 16383u);
    // Here the tail starts at byte 16383, so the reader sees an object that never closes, and the
    // text is no JSON.
    std::string cut = head + std::string(16383 - head.size(), ' ') + tail;  // "}}" from byte 16383 on
    // The known image is complete long before the cut, so the blanks cut off do not matter and no
    // field changes.
    std::string padded_image = known_image() + std::string(20000, ' ');  // the cut falls in the blanks
    MainSettings m;
    ExtraSettings x;
    known_pair(m, x);
    const ReadCase cases[] = {
        {"exactly 16383 bytes are read whole", exact, IMAGE_READ_OK, {{false, "noz_count", 4}}},
        {"bytes from 16384 on are ignored", cut, IMAGE_NOT_JSON, {}},
        {"a long tail of blanks after the image", padded_image, IMAGE_READ_OK, {}},
    };
    TempDir dir;
    for (const ReadCase& c : cases) check_case(dir, c);
}

// A missing path, a folder and a null path all fail at opening and change no byte.
TEST(ImageReader, ResultCodesForFilesThatAreNoImage) {
    TempDir dir;
    MainSettings m, base;
    ExtraSettings x, base_x;
    known_pair(base, base_x);
    m = base;
    x = base_x;
    EXPECT_EQ(read_settings_image(dir.file("none.json").c_str(), m, x), IMAGE_OPEN_FAILED);
    EXPECT_EQ(read_settings_image(dir.path().c_str(), m, x), IMAGE_OPEN_FAILED);  // a folder
    EXPECT_EQ(read_settings_image(nullptr, m, x), IMAGE_OPEN_FAILED);
    EXPECT_TRUE(same(m, base));
    EXPECT_TRUE(same(x, base_x));

    // Text that is no JSON at all gives IMAGE_NOT_JSON. Valid JSON gives IMAGE_NO_OBJECTS unless
    // its root is an object holding both main_setts and mass_setts, as objects, at its own top
    // level.
    const ReadCase cases[] = {
        {"empty file", "", IMAGE_NOT_JSON, {}},
        {"plain text", "noz_count=3\n", IMAGE_NOT_JSON, {}},
        {"main object missing", "{\"mass_setts\":{}}", IMAGE_NO_OBJECTS, {}},
        {"mass object missing", "{\"main_setts\":{\"noz_count\":\"3\"}}", IMAGE_NO_OBJECTS, {}},
        {"root is an array", "[{\"main_setts\":{},\"mass_setts\":{}}]", IMAGE_NO_OBJECTS, {}},
        {"root is a string", "\"main_setts\"", IMAGE_NO_OBJECTS, {}},
        {"root is a number", "5", IMAGE_NO_OBJECTS, {}},
        {"main object is a string", "{\"main_setts\":\"x\",\"mass_setts\":{}}", IMAGE_NO_OBJECTS, {}},
        {"mass object is an array", "{\"main_setts\":{},\"mass_setts\":[]}", IMAGE_NO_OBJECTS, {}},
        {"both objects one level down", "{\"x\":{\"main_setts\":{},\"mass_setts\":{}}}", IMAGE_NO_OBJECTS,
         {}},
    };
    for (const ReadCase& c : cases) check_case(dir, c);
}

// Whatever a broken file holds, the reader gives a failure result and
// changes no byte. (Every case is checked under the sanitizers too.)
TEST(ImageReader, MalformedCorpusIsRefusedWithoutChanges) {
    // Each entry pairs a name for SCOPED_TRACE with the bytes of the file.
    std::vector<std::pair<std::string, std::string>> corpus;
    const std::string image = known_image();
    // Every seventh prefix of the known image, stopping before the final brace and newline, so no
    // prefix is a whole image.
    for (size_t len = 0; len + 2 <= image.size(); len += 7)
        corpus.push_back({"truncated at " + std::to_string(len), image.substr(0, len)});
    corpus.push_back({"truncated before the last brace", image.substr(0, image.size() - 2)});
    // 100000 brackets are valid JSON with an array root, and such deep nesting must still end in a
    // failure result.
    corpus.push_back({"nested 100000 deep", std::string(100000, '[') + std::string(100000, ']')});
    // 5000 objects nested through main_setts leave no mass_setts at the top level.
    corpus.push_back({"nested objects 5000 deep",
                      [] {
                          std::string s;
                          for (int i = 0; i < 5000; ++i) s += "{\"main_setts\":";
                          s += "{}";
                          for (int i = 0; i < 5000; ++i) s += "}";
                          return s;
                      }()});
    // A 5000-digit value, far past any field width.
    corpus.push_back({"huge number strings", wrap("\"bmu_p_user[0]\":\"" + std::string(5000, '9') + "\"", "")});
    corpus.push_back({"huge JSON number root", std::string(5000, '9')});
    corpus.push_back({"non-string root values", "[\"main_setts\",\"mass_setts\"]"});
    corpus.push_back({"objects as numbers", "{\"main_setts\":1,\"mass_setts\":2}"});
    corpus.push_back({"objects as null", "{\"main_setts\":null,\"mass_setts\":null}"});
    // A NUL at byte 40 splits the text inside its first members.
    std::string with_nul = image;
    with_nul[40] = '\0';
    corpus.push_back({"a NUL inside", with_nul});
    corpus.push_back({"unterminated string", "{\"main_setts\":{\"noz_count\":\"3"});
    corpus.push_back({"bad escape", wrap("\"noz_count\":\"\\q3\"", "")});
    // Random binary files of 1 to 3000 bytes from a fixed seed. A first byte of { or [ is
    // replaced, so no file starts as a JSON object or array.
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
        std::string bin(size_t(1 + rng() % 3000), '\0');
        for (char& c : bin) c = char(rng());
        if (bin[0] == '{' || bin[0] == '[') bin[0] = '\x01';
        corpus.push_back({"binary " + std::to_string(i), bin});
    }
    std::string flipped = image;
    // Flipping the top bit of every eleventh byte, starting with the first brace, puts bytes
    // outside ASCII throughout the text.
    for (size_t i = 0; i < flipped.size(); i += 11) flipped[i] = char(flipped[i] ^ 0x80);
    corpus.push_back({"high bit flipped", flipped});

    TempDir dir;
    std::string path = dir.file("bad.json");
    MainSettings base;
    ExtraSettings base_x;
    known_pair(base, base_x);
    // Each case must give a failure result and leave both records byte for byte as known_pair set
    // them.
    for (const auto& entry : corpus) {
        SCOPED_TRACE(entry.first);
        put_file(path, entry.second);
        MainSettings m = base;
        ExtraSettings x = base_x;
        EXPECT_NE(read_settings_image(path.c_str(), m, x), IMAGE_READ_OK);
        EXPECT_TRUE(same(m, base));
        EXPECT_TRUE(same(x, base_x));
    }
}

// The strict reading vantorix_cli adds: everything the reader lets pass but
// a person would not have meant, each named by its member.
TEST(ImageStrictCheck, NamesEveryMemberThatIsNoPlainDecimalOrNoKey) {
    // Each case expects either no finding or exactly one, with its error flag and text. Values
    // that are not plain decimal strings, values too large for their field and repeated members
    // are errors. Unknown keys, keys the image does not carry and foreign members are findings
    // without the error flag, and text that is no JSON gives no finding at all.
    const struct {
        const char* name;
        std::string text;
        bool error;
        const char* finding;  // nullptr: nothing found
    } cases[] = {
        {"the writer's output", known_image(), false, nullptr},
        {"hexadecimal", "{\"main_setts\":{\"noz_count\":\"0x10\"},\"mass_setts\":{}}", true,
         "main_setts.noz_count: \"0x10\" is not a decimal number"},
        {"trailing letters", "{\"main_setts\":{\"noz_count\":\"3abc\"},\"mass_setts\":{}}", true,
         "main_setts.noz_count: \"3abc\" is not a decimal number"},
        {"a JSON number", "{\"main_setts\":{},\"mass_setts\":{\"w_port\":502}}", true,
         "mass_setts.w_port: the value is not a string of decimal digits"},
        {"null", "{\"main_setts\":{\"noz_count\":null},\"mass_setts\":{}}", true,
         "main_setts.noz_count: the value is not a string of decimal digits"},
        {"too large", "{\"main_setts\":{\"noz_count\":\"300\"},\"mass_setts\":{}}", true,
         "main_setts.noz_count: \"300\" does not fit the field (at most 255)"},
        {"twice in other letter case",
         "{\"main_setts\":{\"noz_count\":\"2\",\"NOZ_COUNT\":\"3\"},\"mass_setts\":{}}", true,
         "main_setts.NOZ_COUNT: given twice (only the first would be read)"},
        {"an object twice", "{\"main_setts\":{},\"mass_setts\":{},\"Main_Setts\":{}}", true,
         "main_setts: given twice (only the first would be read)"},
        {"an unknown key", "{\"main_setts\":{\"noz_cout\":\"3\"},\"mass_setts\":{}}", false,
         "main_setts.noz_cout: no such key, ignored"},
        {"a key the image does not carry", "{\"main_setts\":{\"side_a_addr\":\"3\"},\"mass_setts\":{}}", false,
         "main_setts.side_a_addr: no such key, ignored"},
        {"an unknown object", "{\"main_setts\":{},\"mass_setts\":{},\"comment\":\"x\"}", false,
         "\"comment\": no part of an image, ignored"},
        {"a control byte in a value", "{\"main_setts\":{\"noz_count\":\"\\u001b[2J\"},\"mass_setts\":{}}", true,
         "main_setts.noz_count: \"\\x1b[2J\" is not a decimal number"},
        {"no JSON: the reader's to refuse", "noz_count=3", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A finding names the member as object.key, spelled as in the file, so a repeat appears in
        // its own letter case (NOZ_COUNT).
        const std::vector<ImageFinding> f = check_settings_image_text(c.text.c_str());
        if (!c.finding) {
            EXPECT_TRUE(f.empty()) << (f.empty() ? "" : f[0].text);
            continue;
        }
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].error, c.error);
        // Control bytes in a value appear as \x escapes, so a finding's text holds no raw control
        // bytes.
        EXPECT_EQ(f[0].text, c.finding);
    }
}

// load_settings_image_text reads the file once into text. Parsing that text with
// parse_settings_image must give the same records as read_settings_image on the file itself.
TEST(ImageReader, TheTextOfAFileReadOnceAppliesLikeTheFile) {
    TempDir dir;
    const std::string path = dir.file("one.json");
    put_file(path, "{\"main_setts\":{\"noz_count\":\"3\"},\"mass_setts\":{\"w_port\":\"502\"}}");
    std::string text, reason;
    ASSERT_EQ(load_settings_image_text(path.c_str(), &text, &reason), IMAGE_READ_OK);
    MainSettings a, b;
    ExtraSettings x, y;
    known_pair(a, x);
    known_pair(b, y);
    ASSERT_EQ(parse_settings_image(text.c_str(), a, x), IMAGE_READ_OK);
    ASSERT_EQ(read_settings_image(path.c_str(), b, y), IMAGE_READ_OK);
    EXPECT_TRUE(same(a, b));
    EXPECT_TRUE(same(x, y));
    // noz_count 3 shows the text was really applied, not that both reads merely changed nothing.
    EXPECT_EQ(unsigned(a.noz_count), 3u);

    // A FIFO opens by path but is no regular file. The load refuses it with IMAGE_OPEN_FAILED and
    // says why in reason.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(load_settings_image_text(dir.file("fifo").c_str(), &text, &reason), IMAGE_OPEN_FAILED);
    EXPECT_EQ(reason, "not a regular file");
}

}  // namespace
