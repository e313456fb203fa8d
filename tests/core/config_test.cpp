// The configuration file: reading field by field with defaults, the long
// first line, and saving through a temporary file. Each test works in a
// fresh temporary directory, where the program looks for the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.h"
#include "tests/support/files.h"

namespace {

// Fixture: TempCwd gives each test a fresh temporary directory, SetUp stops the test when that
// directory could not be made, and the helpers write or read files in it by name.
class WorkDir : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cwd_.ok); }
    void write_config(const std::string& bytes) {
        // Binary and truncating, so the file holds exactly the given bytes and nothing from an
        // earlier write; an empty string makes an empty file.
        std::ofstream f(dir + "/" + CONFIG_FILE_NAME, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string read_file(const std::string& name) const {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    testsupport::TempCwd cwd_;
    // Initialised from cwd_, which works only because cwd_ is declared above dir and is therefore
    // constructed first.
    const std::string dir = cwd_.path;
    ConnectionSettings connection_settings = DEFAULT_CONNECTION_SETTINGS;

private:
};

// One row: whether a config file exists, its bytes, the result load_config must return and every
// field it must leave behind.
struct ConfigCase {
    const char* name;
    bool present;
    const char* bytes;
    int result;
    const char* port;
    int baud, data_bits;
    char parity;
    int stop_bits, max_baud;
};

class ConfigFile : public WorkDir, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigFile, FieldsReadInOrderUpToTheFirstBadOne) {
    const ConfigCase& c = GetParam();
    // A row with present false writes nothing, so load_config finds no file; the missing row
    // expects -1 with the defaults.
    if (c.present) write_config(c.bytes);
    // Leftovers of an earlier read must be replaced by the defaults.
    connection_settings = ConnectionSettings{"", 1, 2, 'Q', 3, 4, 1};
    EXPECT_EQ(load_config(connection_settings), c.result);
    EXPECT_STREQ(connection_settings.port_name, c.port);
    EXPECT_EQ(connection_settings.baud_rate, c.baud);
    EXPECT_EQ(connection_settings.data_bits, c.data_bits);
    EXPECT_EQ(connection_settings.parity, c.parity);
    EXPECT_EQ(connection_settings.stop_bits, c.stop_bits);
    EXPECT_EQ(connection_settings.max_baud_rate, c.max_baud);
}

const std::string kLongName(120, 'p');

// Fields are read left to right until one fails to parse: in bad_stop, "x" leaves stop bits and
// max baud at their defaults while 9600 7 O are kept, and in bad_baud everything from the baud on
// is default. A bad field still returns 1; only the missing file returns -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFile,
    ::testing::Values(
        ConfigCase{"missing", false, "", -1, "", 4800, 8, 'N', 1, 38400},
        ConfigCase{"empty", true, "", 1, "", 4800, 8, 'N', 1, 38400},
        ConfigCase{"name_only", true, "ttyUSB0", 1, "ttyUSB0", 4800, 8, 'N', 1, 38400},
        ConfigCase{"two_fields", true, "ttyUSB0 9600", 1, "ttyUSB0", 9600, 8, 'N', 1, 38400},
        ConfigCase{"four_fields", true, "ttyS1 19200 7 O", 1, "ttyS1", 19200, 7, 'O', 1, 38400},
        ConfigCase{"bad_baud", true, "ttyS1 fast 7 O 2 9600", 1, "ttyS1", 4800, 8, 'N', 1, 38400},
        ConfigCase{"bad_stop", true, "ttyS1 9600 7 O x 9600", 1, "ttyS1", 9600, 7, 'O', 1, 38400},
        ConfigCase{"full", true, "COM7 1200 8 E 2 19200", 1, "COM7", 1200, 8, 'E', 2, 19200},
        ConfigCase{"second_line_ignored", true, "ttyA 9600 8 N 1 38400\nttyB 1200 7 E 2 600", 1,
                   "ttyA", 9600, 8, 'N', 1, 38400},
        ConfigCase{"tcp_name", true, "TCPC_127.0.0.1:4001 38400 8 N 1 38400", 1,
                   "TCPC_127.0.0.1:4001", 38400, 8, 'N', 1, 38400}),
    [](const ::testing::TestParamInfo<ConfigCase>& i) { return std::string(i.param.name); });

// A 120-character port name is cut to its first 99 characters, and the load still returns 1.
TEST_F(WorkDir, ConfigLongFirstLineKeepsItsFirst99Characters) {
    write_config(kLongName + " 9600 8 N 1 38400");
    EXPECT_EQ(load_config(connection_settings), 1);
    EXPECT_EQ(std::string(connection_settings.port_name), kLongName.substr(0, 99));
}

// The longest name a port can have, with the widest numbers: what is saved
// reads back whole.
TEST_F(WorkDir, ConfigSavedWithTheLongestNameReadsBackWhole) {
    // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an int;
    // these values have the most characters a saved number can have.
    ConnectionSettings c{"", -2147483647 - 1, -2147483647 - 1, 'E', -2147483647 - 1, -2147483647 - 1, 1};
    // 18 characters of prefix plus 81 make a 99-character name, the longest load_config keeps.
    const std::string name = "/dev/serial/by-id/" + std::string(99 - 18, 'u');
    snprintf(c.port_name, sizeof c.port_name, "%s", name.c_str());
    connection_settings = c;
    ASSERT_EQ(save_config(connection_settings), 1);
    // Defaults are put back before loading, so every check below can pass only with values read
    // from the file.
    connection_settings = DEFAULT_CONNECTION_SETTINGS;
    ASSERT_EQ(load_config(connection_settings), 1);
    EXPECT_EQ(std::string(connection_settings.port_name), name);
    EXPECT_EQ(connection_settings.baud_rate, c.baud_rate);
    EXPECT_EQ(connection_settings.data_bits, c.data_bits);
    EXPECT_EQ(connection_settings.parity, 'E');
    EXPECT_EQ(connection_settings.stop_bits, c.stop_bits);
    EXPECT_EQ(connection_settings.max_baud_rate, c.max_baud_rate);
}

TEST_F(WorkDir, ConfigSaveWritesOneLineWithoutNewlineAndLeavesNoTemporary) {
    connection_settings = ConnectionSettings{"ttyUSB3", 9600, 7, 'E', 2, 57600, 1};
    EXPECT_EQ(save_config(connection_settings), 1);
    // The saved line is the six fields in order, separated by spaces; the seventh initialiser
    // value is not in it.
    EXPECT_EQ(read_file(CONFIG_FILE_NAME), "ttyUSB3 9600 7 E 2 57600");
    // Only the file itself remains beside it.
    int entries = 0;
    // Counts every entry in the directory: 1 means only the config file remains and nothing else
    // was left by the save.
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // Saving over an existing file replaces it whole.
    connection_settings.baud_rate = 1200;
    EXPECT_EQ(save_config(connection_settings), 1);
    EXPECT_EQ(read_file(CONFIG_FILE_NAME), "ttyUSB3 1200 7 E 2 57600");
}

// A file that cannot be replaced (here: a directory in its place) is a
// failure, and no temporary file is left behind.
TEST_F(WorkDir, ConfigSaveThatCannotReplaceTheFileFailsCleanly) {
    // A directory under the config name cannot be replaced by a file, so save_config must return
    // -1.
    std::filesystem::create_directory(dir + "/" + CONFIG_FILE_NAME);
    connection_settings = ConnectionSettings{"ttyUSB3", 9600, 8, 'N', 1, 38400, 1};
    EXPECT_EQ(save_config(connection_settings), -1);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    // The one entry is that directory, still in place as checked below.
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/" + CONFIG_FILE_NAME));
}

}  // namespace
