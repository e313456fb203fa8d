/*
 * Checks that open_input_file and read_input_file accept only regular files, report a result code
 * together with the OS error, and stop at a byte limit. replace_file must leave the old file whole
 * when it fails, keep an existing file's mode, follow symbolic links, write a FIFO in place and
 * refuse a read-only target. Each test works in its own TempCwd, and an entry count of 1
 * afterwards shows that no temporary file was left.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/files.h"

namespace {

using testsupport::TempCwd;

// Reads up to 1 MiB; a failure is recorded, but the test goes on.
std::string slurp(const std::string& path) {
    std::string text;
    EXPECT_EQ(read_input_file(path.c_str(), &text, 1 << 20), FILE_OK) << path;
    return text;
}

// An ASSERT inside a void helper only returns from put on failure; the calling test carries on.
void put(const std::string& path, const std::string& text) {
    ASSERT_EQ(replace_file(path.c_str(), text.data(), text.size()), FILE_OK) << path;
}

// Entries of the folder, this process's temporary files included.
int entries(const std::string& folder) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(FileIo, InputsAreOnlyRegularFilesAndNothingBlocks) {
    TempCwd dir;
    ASSERT_TRUE(dir.ok);
    put(dir.file("image.json"), "{}");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    struct Case {
        std::string path;
        int result;
        int os_error;
    } cases[] = {
        {dir.file("image.json"), FILE_OK, 0},
        {dir.file("fifo"), FILE_ERR_NOT_REGULAR, 0},  // a writer that never comes
        {dir.file("folder"), FILE_ERR_NOT_REGULAR, 0},
        {"/dev/zero", FILE_ERR_NOT_REGULAR, 0},       // bytes without end
        {dir.file("missing"), FILE_ERR_OPEN, ENOENT},
    };
    for (const Case& c : cases) {
        // Sentinels, so the checks see that open_input_file sets the result and leaves the OS
        // error at 0 for refused paths that are not regular files.
        int result = 99, err = 0;
        FILE* f = open_input_file(c.path.c_str(), &result, &err);
        EXPECT_EQ(result, c.result) << c.path;
        EXPECT_EQ(err, c.os_error) << c.path;
        EXPECT_EQ(f != nullptr, c.result == FILE_OK) << c.path;
        if (f) fclose(f);
        std::string text;
        // read_input_file gives the same result as open_input_file for each path, so a FIFO or
        // /dev/zero is refused rather than read.
        EXPECT_EQ(read_input_file(c.path.c_str(), &text, 100), c.result) << c.path;
    }
    EXPECT_FALSE(file_result_text(FILE_ERR_NOT_REGULAR, 0).empty());
    // ENOENT is described with the system's text for that error.
    EXPECT_NE(file_result_text(FILE_ERR_OPEN, ENOENT).find("No such file"), std::string::npos);
}

TEST(FileIo, ALongerInputIsCutAndSaysSo) {
    TempCwd dir;
    put(dir.file("big"), std::string(10, 'x'));
    std::string text;
    // A file exactly as long as the limit is OK; with a limit one byte shorter the call returns
    // FILE_ERR_TOO_LARGE and text still holds the first 9 bytes.
    EXPECT_EQ(read_input_file(dir.file("big").c_str(), &text, 10), FILE_OK);
    EXPECT_EQ(text.size(), 10u);
    EXPECT_EQ(read_input_file(dir.file("big").c_str(), &text, 9), FILE_ERR_TOO_LARGE);
    EXPECT_EQ(text, std::string(9, 'x'));
}

TEST(FileIo, AReplacedFileKeepsItsModeANewOneGetsTheUmasks) {
    TempCwd dir;
    // Under umask 022 a new file gets 0644; the old mask is put back at the end.
    const mode_t old_mask = umask(022);
    put(dir.file("new"), "one");
    struct stat st;
    ASSERT_EQ(stat(dir.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // After chmod 0600 the replacement keeps 0600, not the 0644 the umask gives a new file.
    ASSERT_EQ(chmod(dir.file("new").c_str(), 0600), 0);
    put(dir.file("new"), "two");
    ASSERT_EQ(stat(dir.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(dir.file("new")), "two");
    EXPECT_EQ(entries(dir.path), 1) << "no temporary file is left";
    umask(old_mask);
}

TEST(FileIo, ASymlinkIsFollowedAndStays) {
    TempCwd dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    put(dir.file("real/config"), "old");
    // The relative target is resolved from the link's folder; after the write the link must still
    // be a link and the new text must be in its target.
    ASSERT_EQ(symlink("real/config", dir.file("link").c_str()), 0);
    put(dir.file("link"), "new");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(dir.file("real/config")), "new");

    // A link to a file not made yet makes it where the link points.
    ASSERT_EQ(symlink("real/later", dir.file("dangling").c_str()), 0);
    put(dir.file("dangling"), "made");
    EXPECT_EQ(slurp(dir.file("real/later")), "made");
}

TEST(FileIo, AReadOnlyTargetIsRefusedAndKept) {
    TempCwd dir;
    put(dir.file("kept"), "old");
    ASSERT_EQ(chmod(dir.file("kept").c_str(), 0444), 0);
    int err = 0;
    EXPECT_EQ(replace_file(dir.file("kept").c_str(), "new", 3, &err), FILE_ERR_READ_ONLY);
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(slurp(dir.file("kept")), "old");
    EXPECT_EQ(entries(dir.path), 1);
}

TEST(FileIo, AFifoIsWrittenInPlaceNeverReplacedAndNeverWaitedFor) {
    TempCwd dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int err = 0;
    // With no reader, ENXIO is the error POSIX gives a non-blocking open for writing on a FIFO, so
    // the call returns instead of waiting.
    EXPECT_EQ(replace_file(fifo.c_str(), "x", 1, &err), FILE_ERR_OPEN) << "no reader: refused at once";
    EXPECT_EQ(err, ENXIO);

    // Non-blocking, so opening the reader does not itself wait for a writer.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(replace_file(fifo.c_str(), "abc", 3), FILE_OK);
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    EXPECT_STREQ(got, "abc");
    close(reader);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "still the FIFO";
}

TEST(FileIo, AFailedWriteLeavesTheOldFileWhole) {
    TempCwd dir;
    put(dir.file("image.json"), "the old image");
    // A file size limit stands in for a full disk: every write past it fails.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Ignoring SIGXFSZ turns a write past the limit into an EFBIG error instead of a killed
    // process.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(100, 'n');
    int err = 0;
    const int r = replace_file(dir.file("image.json").c_str(), big.data(), big.size(), &err);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r, FILE_ERR_WRITE);
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(slurp(dir.file("image.json")), "the old image");
    EXPECT_EQ(entries(dir.path), 1) << "the temporary file is gone";
}

TEST(FileIo, ANameAsLongAsTheFileSystemAllowsWorks) {
    TempCwd dir;
    // 250 characters plus ".json" make a 255-byte name; it is written twice, so both a new file
    // and a replacement are tried.
    const std::string name = dir.file(std::string(250, 'n') + ".json");
    put(name, "long");
    put(name, "longer");
    EXPECT_EQ(slurp(name), "longer");
}

}  // namespace
