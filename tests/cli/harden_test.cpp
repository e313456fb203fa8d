// vantorix_cli against what it must not trust: replies from the line that
// answer something else, input files that are no regular files or no clean
// image, outputs that fail, and admin passwords kept out of the process
// list. One table per area, against the simulator over a pty and TCP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/settings_image.h"
#include "port/clock.h"
#include "simulator/simulator.h"
#include "tests/support/files.h"
#include "tests/support/helpers.h"

#include "cli_fixture.h"

// environ is passed to posix_spawn, so the spawned program gets the test's environment.
extern char** environ;

namespace {

// cli_main with standard output going to out (a file the test chose).
CliRun run_cli_to(FILE* out, std::vector<std::string> args) {
    // args gains the program name. argc is args.size(), and the null pointer added after it ends
    // argv as the C convention expects.
    args.insert(args.begin(), "vantorix_cli");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Standard error goes to a temporary file that slurp reads back. Standard output goes wherever
    // the caller chose, such as /dev/full.
    FILE* err = tmpfile();
    CliRun r;
    r.code = cli_main(int(args.size()), argv.data(), out, err);
    r.err = slurp(err);
    return r;
}

void put(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    // chmod runs after the write, so the mode is set even when the file already existed with
    // another mode.
    chmod(path.c_str(), mode);
}

bool is_fifo(const std::string& path) {
    struct stat st;
    // True only if the path still exists and is a FIFO, which shows that nothing replaced it.
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The main block of controller 0 with one change, as an image file.
std::string image_with(zsim::Simulator& sim, const std::string& path, const std::function<void(MainSettings&)>& f) {
    // These are the same reads as in the CLI tests: the 68-byte main block at 0x3101 and the
    // 60-byte extra block at 0x5000 of controller 0.
    MainSettings m;
    ExtraSettings e;
    memcpy(&m, sim.read_memory(0, 0, 0x3101, 68).data(), sizeof m);
    memcpy(&e, sim.read_memory(0, 0, 0x5000, 60).data(), sizeof e);
    f(m);
    EXPECT_EQ(write_settings_image(path.c_str(), m, e), IMAGE_WRITE_OK);
    return path;
}

using Harden = CliFixture;

// --- replies from the line -----------------------------------------------------------

TEST_P(Harden, RepliesFromTheLineThatAnswerSomethingElse) {
    // The identifier holds a terminal title sequence ended by BEL, then a newline and a fake scan
    // row. Printed raw, it would change the terminal title and add a second row.
    const char ESC_TEXT[] = "\x1b]0;owned\x07ZOVE\n2     0x24 ($)  no    1      2      fake";
    const struct {
        const char* name;
        int answer_as;   // fault on every identify: the reply names this address
        int late_ms;     // fault on every identify: this late
        const char* text_id;
        std::vector<std::string> args;  // after the port; "IMG" is the image
        int code;
        std::vector<std::string> err_has;
        std::vector<std::string> out_has;
    } cases[] = {
        {"another address answers", 5, 0, nullptr, {"write-image", "-i", "IMG", "-a", "1"}, CLI_NO_ANSWER,
         {"address 1: no answer"}, {}},
        {"late replies of the controller asked before", -1, 330, nullptr, {"write-image", "-i", "IMG", "-a", "1,5"},
         CLI_NO_ANSWER, {"address 1: no answer", "address 5: no answer"}, {}},
        {"firmware: another address answers", 5, 0, nullptr, {"firmware", "--any-name", "IMG", "-a", "1"},
         CLI_NO_ANSWER, {"address 1: no answer"}, {}},
        {"escape sequences in the identifier: scan", -1, 0, ESC_TEXT, {"scan", "-a", "1"}, CLI_OK, {},
         {"\\x1b]0;owned\\x07ZOVE\\n2     0x24"}},
        {"escape sequences in the identifier: scan --json", -1, 0, ESC_TEXT, {"scan", "-a", "1", "--json"}, CLI_OK,
         {}, {"\\\\x1b]0;owned\\\\x07ZOVE\\\\n2"}},
        {"escape sequences in the identifier: report", -1, 0, ESC_TEXT, {"report", "-a", "1"}, CLI_OK, {},
         {"Identifier: \\x1b]0;owned\\x07ZOVE\\n2 "}},
    };
    // Each case starts a fresh simulator and stops it at the end, so its fault and identifier do
    // not carry into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        const std::string img = image_with(*sim, dir.file("img.json"), [](MainSettings& m) { m.noz_count = 1; });
        if (c.text_id) sim->set_text_id(0, c.text_id, 0);
        zsim::Fault f;
        f.kind = zsim::K_IDENTIFY;
        f.answer_as = c.answer_as;
        f.late_ms = c.late_ms;
        sim->set_fault(f);
        std::vector<std::string> args = c.args;
        // "IMG" in a case's arguments stands for the image path built for this run.
        for (std::string& a : args)
            if (a == "IMG") a = img;
        const auto before0 = main_block(0), before1 = main_block(1);
        CliRun r = cli(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string& e : c.err_has) EXPECT_TRUE(contains(r.err, e)) << e << "\n" << r.err;
        for (const std::string& o : c.out_has) EXPECT_TRUE(contains(r.out, o)) << o << "\n" << r.out;
        // No raw ESC byte may appear in any output form: the text table, JSON or the report.
        EXPECT_FALSE(contains(r.out, "\x1b")) << "no raw escape reaches the terminal";
        // No memory write is sent in any case. For write-image and firmware this shows that a
        // wrong or late identify reply stops the command before it writes.
        EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), 0) << "nothing is written to a controller not identified";
        EXPECT_EQ(main_block(0), before0);
        EXPECT_EQ(main_block(1), before1);
        if (args[0] == "scan" && !contains(r.out, "{")) {
            // For the text table there must be exactly two newlines, the header and one row. The
            // newline inside the identifier must not start a row of its own.
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << "the header and one row: " << r.out;
        }
        sim->stop();
    }
}

// --- input files -------------------------------------------------------------------

TEST_P(Harden, ImagesAreCheckedStrictlyAndWithTheWindowsRules) {
    start();
    // The edits replace exact spans of the formatted text. For example, 15 is the length of
    // "noz_count":"2" with its four quotes: 1 + 9 + 1 + 1 + 1 + 1 + 1. Likewise 16 covers
    // "side_count":"2". The uppercase NOZ_COUNT counts as the same key, so that case has a key
    // given twice.
    const struct {
        const char* name;
        std::function<std::string(const std::string& good)> text;  // from the writer's image of controller 0
        int code;
        const char* err;
    } cases[] = {
        {"a hexadecimal value",
         [](const std::string& g) { return std::string(g).replace(g.find("\"noz_count\":\"2\""), 15, "\"noz_count\":\"0x10\""); },
         CLI_BAD_INPUT, "main_setts.noz_count: \"0x10\" is not a decimal number"},
        {"a value with letters after it",
         [](const std::string& g) { return std::string(g).replace(g.find("\"noz_count\":\"2\""), 15, "\"noz_count\":\"3abc\""); },
         CLI_BAD_INPUT, "main_setts.noz_count: \"3abc\" is not a decimal number"},
        {"a key twice",
         [](const std::string& g) { return std::string(g).replace(g.find("\"noz_count\""), 0, "\"NOZ_COUNT\":\"1\",\n"); },
         CLI_BAD_INPUT, "main_setts.noz_count: given twice"},
        {"no nozzles", [](const std::string& g) { return std::string(g).replace(g.find("\"noz_count\":\"2\""), 15, "\"noz_count\":\"0\""); },
         CLI_BAD_INPUT, "address 1: main settings field noz_count = 0: Nozzle count must be 1..5; nothing was written"},
        {"nine sides", [](const std::string& g) { return std::string(g).replace(g.find("\"side_count\":\"2\""), 16, "\"side_count\":\"9\""); },
         CLI_BAD_INPUT, "main settings field side_count = 9: Side count must be 1..2"},
        {"an AZT address of 255 twice",
         [](const std::string& g) {
             // 19 is the length of "zivu_addr[0]":"11". With both addresses set to 255, the first
             // bad field is the one named.
             std::string t = g;
             t.replace(t.find("\"zivu_addr[0]\":\"11\""), 19, "\"zivu_addr[0]\":\"255\"");
             return t.replace(t.find("\"zivu_addr[1]\":\"12\""), 19, "\"zivu_addr[1]\":\"255\"");
         },
         CLI_BAD_INPUT, "main settings field zivu_addr[0] = 255: AZT addresses must be 1..210"},
        {"an unknown key is a warning only",
         [](const std::string& g) { return std::string(g).replace(g.find("\"noz_count\""), 0, "\"noz_cout\":\"1\",\n"); },
         CLI_OK, "warning: "},
    };
    MainSettings m;
    ExtraSettings e;
    // good is formatted from controller 0's own blocks. Even the case that passes with a warning
    // therefore has nothing to write, which is why every case expects zero memory writes.
    memcpy(&m, main_block(0).data(), sizeof m);
    memcpy(&e, extra_block(0).data(), sizeof e);
    char good[IMAGE_TEXT_MAX];
    ASSERT_GT(format_settings_image(m, e, good, sizeof good), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(dir.file("img.json"), c.text(good));
        const auto before = main_block(0);
        sim->reset_counters();
        CliRun r = cli({"write-image", "-i", dir.file("img.json"), "-a", "1"});
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), 0);
        EXPECT_EQ(main_block(0), before);
    }
}

TEST_P(Harden, TheImageIsReadOnceBeforeTheTraceIsAppendedToTheSameFile) {
    start();
    const std::string img = image_with(*sim, dir.file("img.json"), [](MainSettings& m) { m.noz_count = 1; });
    const std::string text = read_file(img);
    // In this dry run the same path is both the image read and the trace written.
    CliRun r = cli({"write-image", "-i", img, "-t", img, "-a", "1", "--dry-run"});
    EXPECT_EQ(r.code, CLI_OK) << r.err;
    EXPECT_TRUE(contains(r.out, "main_setts.noz_count: 2 -> 1")) << r.out;
    const std::string after = read_file(img);
    // The file still begins with the whole image text, and the trace frames follow it.
    EXPECT_EQ(after.compare(0, text.size(), text), 0) << "the trace is appended, the image stays";
    EXPECT_TRUE(contains(after.substr(text.size()), "identify addr=1")) << after;
}

INSTANTIATE_TEST_SUITE_P(Transports, Harden, ::testing::Values(Transport::Pty, Transport::Tcp), transport_name);

TEST(HardenInput, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO with no writer for reading blocks. These cases can only finish quickly if the
    // command refuses the file before it reads.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"write-image", "--port", "STUB", "-i", fifo}, "cannot read the image file " },
        {{"write-image", "--port", "STUB", "-i", dir.path}, "cannot read the image file "},
        {{"write-image", "--port", "STUB", "-i", dir.file("missing.json")}, "No such file or directory"},
        {{"firmware", "--port", "STUB", fifo}, "cannot read the image file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        CliRun r = run_cli(c.args);
        EXPECT_EQ(r.code, CLI_BAD_INPUT) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // After each case the path is still a FIFO, so nothing replaced or removed it.
        EXPECT_TRUE(is_fifo(fifo));
    }
    CliRun r = run_cli({"write-image", "--port", "STUB", "-i", fifo});
    // The FIFO case is run again to check that the message gives the reason, not only the file
    // name.
    EXPECT_TRUE(contains(r.err, "not a regular file")) << r.err;
}

TEST(HardenInput, TheConfigurationFilesValuesAreCheckedAsTheOptionsAre) {
    // The run takes place in a temporary working directory, where the program looks for
    // vantorix_v3.ini.
    testsupport::TempCwd cwd;
    ASSERT_TRUE(cwd.ok);
    // A bad field in the file is named with "(in vantorix_v3.ini)" after it. --parity E on the
    // command line overrides the file's bad parity, so that run gets as far as the line. A rate of
    // 0 and an ini that is a FIFO both run to the line too.
    const struct {
        const char* ini;         // nullptr: a FIFO
        std::vector<std::string> extra;
        int code;
        const char* err;
    } cases[] = {
        {"STUB -5 8 N 1 38400", {}, CLI_BAD_INPUT, "vantorix_cli scan: bad rate: -5 (in vantorix_v3.ini)"},
        {"STUB 4800 99 N 1 38400", {}, CLI_BAD_INPUT, "vantorix_cli scan: bad data bits: 99 (in vantorix_v3.ini)"},
        {"STUB 4800 8 Z 1 38400", {}, CLI_BAD_INPUT, "vantorix_cli scan: bad parity: Z (in vantorix_v3.ini)"},
        {"STUB 4800 8 N 3 38400", {}, CLI_BAD_INPUT, "vantorix_cli scan: bad stop bits: 3 (in vantorix_v3.ini)"},
        {"STUB 4800 8 Z 1 38400", {"--parity", "E"}, CLI_NO_ANSWER, "0 of 1 addresses answered"},
        // The window saves a rate field without a number as 0, which the port takes as 4800.
        {"STUB 0 8 N 1 38400", {}, CLI_NO_ANSWER, "0 of 1 addresses answered"},
        {nullptr, {"--port", "STUB"}, CLI_NO_ANSWER, "0 of 1 addresses answered"},  // a FIFO never hangs the start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "FIFO");
        // The previous ini is removed, so each case starts with only its own file or FIFO.
        unlink(cwd.file("vantorix_v3.ini").c_str());
        if (c.ini)
            put(cwd.file("vantorix_v3.ini"), c.ini);
        else
            ASSERT_EQ(mkfifo(cwd.file("vantorix_v3.ini").c_str(), 0600), 0);
        std::vector<std::string> args = {"scan", "-a", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        CliRun r = run_cli(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    // The same words as for the option itself.
    CliRun r = run_cli({"scan", "--port", "STUB", "--parity", "Z"});
    // A bad option value uses the same words, without the file suffix.
    EXPECT_TRUE(contains(r.err, "vantorix_cli scan: bad parity: Z")) << r.err;
}

// --- outputs -------------------------------------------------------------------------

TEST(HardenOutput, AFullStandardOutputIsAFailureWithTheReason) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},
        {"scan", "--help"},
        {"scan", "--port", "STUB", "--json", "-a", "1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        // /dev/full opens for writing, but every write to it fails with ENOSPC.
        FILE* full = fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        CliRun r = run_cli_to(full, args);
        fclose(full);
        // Help text and JSON output alike must report the failed write, with a code of at least
        // CLI_FAILURE.
        EXPECT_GE(r.code, CLI_FAILURE);
        EXPECT_TRUE(contains(r.err, "cannot write the output: No space left on device")) << r.err;
    }
}

TEST_P(Harden, FailedOutputFilesAreToldAndLoseNothing) {
    start();
    const std::string link = dir.file("link.json"), target = dir.file("target.json");
    put(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    put(dir.file("ro.json"), "read-only", 0444);
    // 245 n's plus ".json" make a 250-character name.
    const std::string long_name = dir.file((std::string(245, 'n') + ".json").c_str());
    // The cases are a trace to a full device, an image to that device whose node must stay, and an
    // image through a symlink. The link must stay while its target is replaced. A read-only file
    // must keep its text, a 250-character name must work, and a folder that is not there must
    // fail.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* err;
        std::function<void()> check;
    } cases[] = {
        {"a trace that cannot be written", {"scan", "-a", "1", "-t", "/dev/full"}, CLI_FAILURE,
         "cannot write the trace file /dev/full: No space left on device", [] {}},
        {"an image onto a device", {"read-image", "-a", "1", "-o", "/dev/full"}, CLI_FAILURE,
         "cannot write /dev/full: the file cannot be written: No space left on device",
         [] {
             struct stat st;
             ASSERT_EQ(stat("/dev/full", &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node stays";
         }},
        {"an image through a symlink", {"read-image", "-a", "1", "-o", link}, CLI_OK, "",
         [&] {
             struct stat st;
             ASSERT_EQ(lstat(link.c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
             EXPECT_TRUE(contains(read_file(target), "\"main_setts\"")) << "its file is replaced";
         }},
        {"a read-only image", {"read-image", "-a", "1", "-o", dir.file("ro.json")}, CLI_FAILURE,
         "the file is read-only", [&] { EXPECT_EQ(read_file(dir.file("ro.json")), "read-only"); }},
        {"a name of 250 characters", {"read-image", "-a", "1", "-o", long_name}, CLI_OK, "",
         [&] { EXPECT_TRUE(contains(read_file(long_name), "\"main_setts\"")); }},
        {"a report into a folder that is not there", {"report", "-a", "1", "-o", dir.file("gone/r.txt")}, CLI_FAILURE,
         "cannot write " , [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliRun r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        c.check();
    }
}

TEST_P(Harden, JsonOfSeveralControllersIsOneArray) {
    start();
    // Each command prints one JSON array with one object per address, in the order given.
    for (const char* command : {"totals", "diagnostics", "report"}) {
        SCOPED_TRACE(command);
        CliRun r = cli({command, "-a", "1,5", "--json"});
        EXPECT_EQ(r.code, CLI_OK) << r.err;
        cJSON* root = cJSON_Parse(r.out.c_str());
        ASSERT_TRUE(cJSON_IsArray(root)) << r.out;
        ASSERT_EQ(cJSON_GetArraySize(root), 2);
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(root, 1), "address")->valueint, 5);
        cJSON_Delete(root);
    }
}

// The disk fills up: a small tmpfs that only root can mount.
TEST_P(Harden, AFullDiskKeepsTheOldReportAndImageWhole) {
    // mount needs root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string mnt = dir.file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs: " << strerror(errno);
    struct Unmount {
        std::string at;
        // MNT_DETACH detaches the mount even while something still uses it, and the destructor
        // runs on every exit from the test.
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    start();
    // These first runs, while the file system still has room, produce the files that must survive
    // later.
    ASSERT_EQ(cli({"report", "-a", "1", "--json", "-o", mnt + "/r.json"}).code, CLI_OK);
    ASSERT_EQ(cli({"read-image", "-a", "1", "-o", mnt + "/i.json"}).code, CLI_OK);
    const std::string report = read_file(mnt + "/r.json"), image = read_file(mnt + "/i.json");
    {
        // The fill file gets up to 64 blocks of 4 KiB (256 KiB, four times the mount's size) and
        // stops once the stream fails. The disk ends up full.
        std::ofstream fill(mnt + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && fill; ++i) fill << block << std::flush;
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"report", "-a", "1", "--json", "-o", mnt + "/r.json"},
                                                 std::vector<std::string>{"read-image", "-a", "1", "-o", mnt + "/i.json"}}) {
        SCOPED_TRACE(args[0]);
        CliRun r = cli(args);
        EXPECT_EQ(r.code, CLI_FAILURE) << r.err;
        EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
    }
    // The failed rewrites leave both old files exactly as they were.
    EXPECT_EQ(read_file(mnt + "/r.json"), report);
    EXPECT_EQ(read_file(mnt + "/i.json"), image);
}

// The trace reaches its file frame by frame: what a run traced is there
// while it still runs, and stays when it is interrupted.
TEST_P(Harden, TheTraceIsFlushedFrameByFrame) {
    // The way the trace file is written does not depend on the transport, so only the pty run is
    // kept.
    if (GetParam() != Transport::Pty) GTEST_SKIP() << "one transport is enough for the file";
    start();
    const std::string trace = dir.file("t.txt");
    // An older line is written first so the test can check that the trace is appended.
    put(trace, "# an older run\n");
    const std::string bin = VX_BINARY_DIR "/vantorix_cli";
    std::vector<std::string> args = {bin, "scan", "--port", port, "-a", "1-32", "--trace", trace};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and standard error are discarded.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    bool seen = false;
    // The file is polled up to 1000 times at 10 ms, about ten seconds, until address 2's reply
    // shows up while the scan of 1 to 32 is still running.
    for (int i = 0; i < 1000 && !seen; ++i) {
        seen = contains(read_file(trace), "identify reply: addr=2");
        if (!seen) usleep(10000);
    }
    // The interrupt comes in the middle of the scan. What was already traced must remain in the
    // file.
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(seen) << "the frames were in the file while the run went on";
    const std::string t = read_file(trace);
    // The file starts with the older line, then the new run's header naming the command.
    EXPECT_EQ(t.rfind("# an older run\n# vantorix_cli scan", 0), 0u) << "appended, not truncated";
    EXPECT_TRUE(contains(t, "identify reply: addr=1")) << t;
}

// --- TCP ports ----------------------------------------------------------------------

TEST(HardenTcp, ConvertersAreWaitedForAndRefusalsToldWithTheReason) {
    // A port nobody listens on.
    uint16_t unused = 0;
    {
        // Port 0 lets the kernel pick a free port. The probe stops at once, so nothing listens
        // there afterwards.
        zsim::Simulator probe;
        ASSERT_EQ(probe.start_tcp_listen(0, &unused), 0);
        probe.stop();
    }
    CliRun r = run_cli({"scan", "--port", "TCPC_127.0.0.1:" + std::to_string(unused), "-a", "1"});
    EXPECT_EQ(r.code, CLI_FAILURE);
    EXPECT_TRUE(contains(r.err, "cannot connect to 127.0.0.1:" + std::to_string(unused) + ": Connection refused"))
        << r.err;

    // TCPS_0 with --wait-client 1 listens, waits one second for a converter and fails when none
    // comes.
    r = run_cli({"scan", "--port", "TCPS_0", "--wait-client", "1", "-a", "1"});
    EXPECT_EQ(r.code, CLI_FAILURE);
    EXPECT_TRUE(contains(r.err, "waiting up to 1 s for a converter")) << r.err;
    EXPECT_TRUE(contains(r.err, "no converter connected to TCPS_0 within 1 s")) << r.err;

    // The converter comes: the first address is asked only once it is there.
    zsim::Simulator converter(two_pumps());
    // The simulator acts as a converter that connects out to that port. The program listens, waits
    // for it, and only then asks address 1.
    ASSERT_EQ(converter.start_tcp_connect("127.0.0.1", unused), 0);
    r = run_cli({"scan", "--port", "TCPS_" + std::to_string(unused), "-a", "1"});
    EXPECT_EQ(r.code, CLI_OK) << r.err;
    // Standard error names the converter that connected and the port it connected to.
    EXPECT_TRUE(contains(r.err, "converter 127.0.0.1:")) << r.err;
    EXPECT_TRUE(contains(r.err, " connected to TCPS_" + std::to_string(unused))) << r.err;
    EXPECT_TRUE(contains(r.out, "\n1 ")) << r.out;
    converter.stop();
}

// --- passwords --------------------------------------------------------------------

TEST_P(Harden, TheAdminPasswordComesFromAFileOrTheEnvironment) {
    start();
    sim->set_admin_password(0, 4321);
    const std::string img = image_with(*sim, dir.file("img.json"), [](MainSettings& m) { m.noz_count = 1; });
    // The password files are owner-only with LF, readable by others with CRLF, and one that holds
    // no number. A FIFO follows.
    put(dir.file("pw"), "4321\n", 0600);
    put(dir.file("pw-shared"), "4321\r\n", 0644);
    put(dir.file("pw-bad"), "12x\n", 0600);
    ASSERT_EQ(mkfifo(dir.file("pw-fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* env;  // VANTORIX_ADMIN_PASSWORD
        int code;
        const char* err;  // "" : nothing on stderr but the verdicts
    } cases[] = {
        {"on the command line", {"--password", "4321"}, nullptr, CLI_OK, ""},
        {"from a file of its own", {"--password-file", dir.file("pw")}, nullptr, CLI_OK, ""},
        {"from a file others can read", {"--password-file", dir.file("pw-shared")}, nullptr, CLI_OK,
         "warning: other users can read the password file"},
        {"from the environment", {}, "4321", CLI_OK, ""},
        {"the option before the environment", {"--password", "4321"}, "1111", CLI_OK, ""},
        {"a wrong one from the environment", {}, "1111", CLI_REFUSED, "Wrong password"},
        {"no number in the environment", {}, "abc", CLI_BAD_INPUT, "VANTORIX_ADMIN_PASSWORD is no number"},
        {"no number in the file", {"--password-file", dir.file("pw-bad")}, nullptr, CLI_BAD_INPUT,
         "is no number from 0 to 9999"},
        {"a FIFO", {"--password-file", dir.file("pw-fifo")}, nullptr, CLI_BAD_INPUT, "not a regular file"},
        {"a missing file", {"--password-file", dir.file("none")}, nullptr, CLI_BAD_INPUT, "No such file"},
        {"both options", {"--password", "4321", "--password-file", dir.file("pw")}, nullptr, CLI_BAD_INPUT,
         "give either --password or --password-file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // noz_count is put back to 2 so the image differs again. A successful case leaves 1, as
        // checked below.
        sim->write_memory(0, 0, 0x3101 + 10, {2});  // noz_count back to 2: the image differs again
        // The variable is set only for cases that give one, and it is cleared right after the run
        // so no later case sees it.
        if (c.env)
            setenv("VANTORIX_ADMIN_PASSWORD", c.env, 1);
        else
            unsetenv("VANTORIX_ADMIN_PASSWORD");
        std::vector<std::string> args = {"write-image", "-i", img, "-a", "1", "--no-restart"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRun r = cli(args);
        unsetenv("VANTORIX_ADMIN_PASSWORD");
        EXPECT_EQ(r.code, c.code) << r.err;
        if (*c.err)
            EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        else
            EXPECT_EQ(r.err, "") << r.err;
        // noz_count becomes 1 only where the write succeeded. Refused and bad-input runs leave 2.
        EXPECT_EQ(main_block(0)[10], c.code == CLI_OK ? 1 : 2);
    }
    // A value that is no number must not bother scan, which needs no password.
    setenv("VANTORIX_ADMIN_PASSWORD", "abc", 1);
    CliRun scan = cli({"scan", "-a", "1"});
    unsetenv("VANTORIX_ADMIN_PASSWORD");
    EXPECT_EQ(scan.code, CLI_OK) << "a command without passwords does not look at it: " << scan.err;
    CliRun help = run_cli({"write-image", "--help"});
    EXPECT_TRUE(contains(help.out, "other users see it in the process list")) << help.out;
    EXPECT_TRUE(contains(help.out, "--password-file FILE")) << help.out;
}

}  // namespace
