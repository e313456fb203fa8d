// Backups from the command line: write-image keeps one before it writes
// (--backup-dir, --no-backup), a backup that cannot be written stops the
// write, and restore gives a controller its old blocks back byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "core/backup_file.h"
#include "core/settings_image.h"
#include "tests/support/files.h"

namespace {

using testsupport::files_in;

// Adds to CliFixture an image that changes two fields and a parser for the backup path that a
// command prints.
class CliBackup : public CliFixture {
protected:
    // An image that changes noz_count and w_port of the controller at 1.
    std::string changed_image() {
        MainSettings m;
        ExtraSettings e;
        // Starts from what controller 0 (address 1) holds now, so the image differs from it in
        // exactly two fields. The dry run below counts these two.
        const auto mb = main_block(0), eb = extra_block(0);
        memcpy(&m, mb.data(), sizeof m);
        memcpy(&e, eb.data(), sizeof e);
        m.noz_count = 1;
        e.w_port = 4001;
        const std::string path = dir.file("img.json");
        EXPECT_EQ(write_settings_image(path.c_str(), m, e), IMAGE_WRITE_OK);
        return path;
    }
    // The path named by the line "address N: backup written to PATH".
    static std::string backup_named(const std::string& out) {
        const std::string mark = "backup written to ";
        const size_t at = out.find(mark);
        if (at == std::string::npos) return "";
        // Takes the text up to the next newline. If no newline follows, find gives npos and substr
        // keeps the rest of out; if the mark is missing, the result is empty.
        return out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
    }
};

TEST_P(CliBackup, AWriteKeepsABackupAndRestoreGivesTheOldBlocksBack) {
    start();
    const auto main_before = main_block(0), extra_before = extra_block(0);
    const std::string folder = dir.file("kept");
    CliRun w = cli({"write-image", "-i", changed_image(), "-a", "1", "--backup-dir", folder});
    ASSERT_EQ(w.code, CLI_OK) << w.err;
    const std::string backup = backup_named(w.out);
    // The folder holds exactly one file, the one named in the output.
    ASSERT_EQ(files_in(folder), std::vector<std::string>{backup}) << w.out;
    EXPECT_NE(main_block(0), main_before);

    CliRun dry = cli({"restore", backup, "--dry-run"});
    EXPECT_EQ(dry.code, CLI_OK) << dry.err;
    EXPECT_TRUE(contains(dry.out, "address 1: 2 fields differ:\n  main_setts.noz_count: 1 -> ")) << dry.out;
    // The dry run only reports the differences; the main block keeps its changed value.
    EXPECT_NE(main_block(0), main_before) << "a dry run writes nothing";

    // The address comes from the backup; what the controller holds now is
    // kept too, in the default folder.
    CliRun r = cli({"restore", backup});
    ASSERT_EQ(r.code, CLI_OK) << r.err;
    // A restore verifies what it wrote and then restarts the controller.
    EXPECT_TRUE(contains(r.out, "address 1: restored and verified\naddress 1: restarted\n")) << r.out;
    EXPECT_EQ(main_block(0), main_before);
    EXPECT_EQ(extra_block(0), extra_before);
    // The restore's own backup goes to the fixture's backups folder and holds the state just
    // before the restore.
    EXPECT_EQ(files_in(backups).size(), 1u) << "the state before the restore";
    EXPECT_EQ(backup_named(r.out), files_in(backups)[0]);

    CliRun again = cli({"restore", backup, "--no-backup"});
    EXPECT_EQ(again.code, CLI_OK) << again.err;
    // Once the controller matches the backup, a restore writes nothing and says so.
    EXPECT_TRUE(contains(again.out, "address 1: already holds the backup, nothing to write")) << again.out;
}

// A backup holds the side addresses: restored, the controller moves to
// them, and the tool follows it.
TEST_P(CliBackup, ARestoredSideAddressMovesTheController) {
    // The backup is built from the blocks the controller holds now, with only side_a_addr changed
    // from 1 to 9.
    start();
    BackupContent b;
    memcpy(&b.main, main_block(0).data(), sizeof b.main);
    memcpy(&b.extra, extra_block(0).data(), sizeof b.extra);
    b.main.side_a_addr = 9;
    b.address = 1;
    const std::string path = dir.file("moved.json");
    std::ofstream(path) << format_backup(b);
    CliRun r = cli({"restore", path, "--no-backup"});
    ASSERT_EQ(r.code, CLI_OK) << r.err;
    EXPECT_TRUE(contains(r.out, "  main_setts.side_a_addr: 1 -> 9\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "address 1: the controller now answers at address 9\n")) << r.out;
    // After the restore the simulator's controller has its first side at address 9.
    EXPECT_EQ(sim->side_a(0), 9);
}

TEST_P(CliBackup, WithoutABackupNothingIsWritten) {
    start();
    const auto before = main_block(0);
    // A plain file named in_the_way blocks the creation of in_the_way/b as a folder, so the backup
    // cannot be written.
    std::ofstream(dir.file("in_the_way")) << "x";
    CliRun r = cli({"write-image", "-i", changed_image(), "-a", "1", "--backup-dir", dir.file("in_the_way/b")});
    EXPECT_EQ(r.code, CLI_FAILURE);
    EXPECT_TRUE(contains(r.err, "address 1: The backup of the controller's settings could not be written, so nothing "
                                "was changed.\n" + dir.file("in_the_way/b") + ": "))
        << r.err;
    // Not one memory write reaches the controller when the backup fails.
    EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), 0);
    EXPECT_EQ(main_block(0), before);

    // --no-backup writes the image without mentioning a backup and leaves the default folder
    // empty.
    CliRun off = cli({"write-image", "-i", changed_image(), "-a", "1", "--no-backup"});
    EXPECT_EQ(off.code, CLI_OK) << off.err;
    EXPECT_FALSE(contains(off.out, "backup")) << off.out;
    EXPECT_TRUE(files_in(backups).empty());
}

TEST_P(CliBackup, RestoreRefusesWhatIsNoBackup) {
    start();
    const std::string image = changed_image();
    BackupContent b;
    // Address 0 names no address, so restore needs --address for this file.
    b.address = 0;  // names no address
    const std::string nameless = dir.file("nameless.json");
    std::ofstream(nameless) << format_backup(b);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"restore", image}, "it is no backup"},
        {{"restore", dir.file("none.json")}, "cannot be read"},
        {{"restore"}, "give the backup file"},
        {{"restore", nameless}, "the backup names no address: give --address"},
        {{"restore", nameless, "-a", "1,5"}, "a backup goes to one controller"},
    };
    for (const Case& c : cases) {
        CliRun r = cli(c.args);
        // Every one of these inputs is refused as bad input, with its own message.
        EXPECT_EQ(r.code, CLI_BAD_INPUT) << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }
    // No case writes anything to the controller.
    EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), 0);
}

// Each backup test runs once over a pty and once over TCP.
INSTANTIATE_TEST_SUITE_P(Transports, CliBackup, ::testing::Values(Transport::Pty, Transport::Tcp), transport_name);

}  // namespace
