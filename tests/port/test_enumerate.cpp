// PortEnumerate over fixture directories laid out like /sys/class/tty.
#include <ftw.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "tests/port/port_test_util.h"

using namespace porttest;

namespace {

// Describes one tty directory that add() creates under the fixture root.
struct Entry {
    std::string name;
    bool device;      // has a device link (a driver behind it)
    const char* type; // content of the type file, nullptr for none
};

struct EnumCase {
    const char* label;
    std::vector<Entry> entries;
    std::vector<std::string> expected;
};

// This is the nftw callback. FTW_DEPTH visits a directory's contents before the directory itself,
// so remove() finds it empty. FTW_PHYS removes the device links themselves instead of following
// them.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

Entry dev(const std::string& n) { return {n, true, nullptr}; }

// Entries are created from the highest number down, so the expected ascending list cannot come
// merely from creation order.
std::vector<Entry> numbered(const std::string& prefix, int count) {
    std::vector<Entry> v;
    for (int i = count - 1; i >= 0; --i) v.push_back(dev(prefix + std::to_string(i)));
    return v;
}

std::vector<std::string> numbered_names(const std::string& prefix, int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

class Enumerate : public ::testing::TestWithParam<EnumCase> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vx_tty_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        // The default sysfs root is restored before the fixture tree is deleted.
        PortSetSysfsRoot(nullptr);
        nftw(root.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
    }
    void add(const Entry& e) {
        std::string d = root + "/" + e.name;
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
        if (e.device) {
            // The link target does not exist. In the cases below, an entry with this link and no
            // type file is still listed.
            ASSERT_EQ(symlink("../../devices/fake", (d + "/device").c_str()), 0);
        }
        // The type file gets a trailing newline.
        if (e.type) std::ofstream(d + "/type") << e.type << "\n";
    }
    std::vector<std::string> listed() {
        std::vector<std::string> v;
        // PortEnumerate fills PortCount and PortList, which stay valid until the next enumeration.
        for (int i = 0; i < PortCount; ++i) v.push_back(PortList[i]);
        return v;
    }
    std::string root;
};

}  // namespace

TEST_P(Enumerate, ListsSortsAndLimits) {
    for (const Entry& e : GetParam().entries) add(e);
    PortSetSysfsRoot(root.c_str());
    EXPECT_EQ(PortEnumerate(), int(GetParam().expected.size()));
    EXPECT_EQ(listed(), GetParam().expected);
}

// These cases pin down the ordering and filtering rules. Names sort by prefix, then by trailing
// number, so COM10 follows COM2. A ttyS entry is listed only with type "4", and no entry is listed
// without a device link. Of 20 adapters, only ttyUSB0..15 are kept. A long name keeps
// PORT_NAME_LEN-1 characters: 7 for "ttyUSB_" plus PORT_NAME_LEN-8 x's.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Enumerate,
    ::testing::Values(
        EnumCase{"ComNumbersSortNumerically",
                 {dev("COM10"), dev("COM2"), dev("COM1"), dev("USB0")},
                 {"COM1", "COM2", "COM10", "USB0"}},
        EnumCase{"LinuxNamesSortByTrailingNumber",
                 {dev("ttyUSB10"), dev("ttyUSB2"), dev("ttyACM1"), dev("ttyACM0")},
                 {"ttyACM0", "ttyACM1", "ttyUSB2", "ttyUSB10"}},
        EnumCase{"OnlyDevicesWithHardwareBehindThem",
                 {dev("ttyUSB0"), dev("ttyACM0"), {"ttyS0", true, "4"}, {"ttyS1", true, "0"},
                  {"ttyS2", true, nullptr}, {"tty0", false, nullptr}, {"console", false, nullptr},
                  {"ttyS3", false, "4"}},
                 {"ttyACM0", "ttyS0", "ttyUSB0"}},
        EnumCase{"AtMostSixteen", numbered("ttyUSB", 20), numbered_names("ttyUSB", 16)},
        EnumCase{"LongNamesCutToWhatAPortNameHolds",
                 {dev("ttyUSB_" + std::string(120, 'x'))},
                 {"ttyUSB_" + std::string(PORT_NAME_LEN - 8, 'x')}},
        EnumCase{"EmptyDirectory", {}, {}}),
    [](const ::testing::TestParamInfo<EnumCase>& i) { return std::string(i.param.label); });

// A root that does not exist also leaves PortCount at 0.
TEST(EnumerateSource, MissingDirectoryGivesAnEmptyList) {
    PortSetSysfsRoot("/nonexistent/vx/tty");
    EXPECT_EQ(PortEnumerate(), 0);
    EXPECT_EQ(PortCount, 0);
    PortSetSysfsRoot(nullptr);
}

// Whatever the machine has, the list must fit PORT_LIST_SIZE and every name must leave room for
// its terminator.
TEST(EnumerateSource, RealSystemListIsWithinLimits) {
    EXPECT_EQ(PortEnumerate(), PortCount);
    EXPECT_LE(PortCount, PORT_LIST_SIZE);
    for (int i = 0; i < PortCount; ++i) EXPECT_LT(strlen(PortList[i]), size_t(PORT_NAME_LEN));
}

// An adapter with a stable name is offered under /dev/serial/by-id, so it
// is found again when it comes back as another ttyUSB number; its ttyUSB
// name is not offered twice.
TEST(EnumerateSource, StableByIdNamesReplaceTheTtysTheyNameAndOpen) {
    char tmpl[] = "/tmp/vx_byid_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    const std::string sys = root + "/sys", by_id = root + "/by-id";
    // Two directories, sys and by-id, under one temporary root stand in for the sysfs tty
    // directory and /dev/serial/by-id.
    ASSERT_EQ(mkdir(sys.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(by_id.c_str(), 0755), 0);
    for (const char* n : {"ttyUSB0", "ttyUSB1"}) {
        const std::string d = sys + "/" + n;
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        ASSERT_EQ(symlink("../../devices/fake", (d + "/device").c_str()), 0);
    }
    const std::string link = by_id + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    // The link's target ends in ttyUSB0, which ties it to the sysfs entry of that name.
    ASSERT_EQ(symlink("../../ttyUSB0", link.c_str()), 0);
    PortSetSysfsRoot(sys.c_str());
    PortSetByIdDir(by_id.c_str());
    EXPECT_EQ(PortEnumerate(), 2);
    std::vector<std::string> listed;
    for (int i = 0; i < PortCount; ++i) listed.push_back(PortList[i]);
    // The full by-id path takes ttyUSB0's place, and ttyUSB1, which has no by-id link, keeps its
    // own name.
    EXPECT_EQ(listed, (std::vector<std::string>{link, "ttyUSB1"}));

    // The listed name opens the device it points to (here a pty).
    Pty pty;
    ASSERT_EQ(unlink(link.c_str()), 0);
    // The link is pointed at the pty so that the open can succeed. OpenPort closes the port when
    // it goes out of scope.
    ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
    OpenPort p(link);
    EXPECT_EQ(p.result, 0);
    // The default roots are restored before the tree is removed, so later tests enumerate the real
    // system again.
    PortSetSysfsRoot(nullptr);
    PortSetByIdDir(nullptr);
    nftw(root.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}
