// The command-line companion run in-process against the simulator, over a
// pty and over loopback TCP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/prompt.h"
#include "core/records.h"
#include "core/settings_image.h"
#include "simulator/simulator.h"

#include "cli_fixture.h"

namespace {

using CliTest = CliFixture;

// Controller 1 is put in its boot loader, so the table holds normal rows and one boot-mode row.
// The table goes to standard output and the count of answering addresses goes to standard error.
TEST_P(CliTest, ScanListsWhoAnswersWithTypeBootModeSidesAndText) {
    zsim::Scenario sc = two_pumps();
    sc.controllers[1].boot_loader = true;
    start(sc);
    CliRun r = cli({"scan", "--address", "1-6"});
    EXPECT_EQ(r.code, CLI_OK) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u) << r.out;  // header and addresses 1, 2, 5, 6
    EXPECT_EQ(rows[1].substr(0, 2), "1 ");
    // The columns after the address are the type with its character, the boot mode, side A and
    // side B. Matching the runs of spaces pins the column widths as well as the values.
    EXPECT_TRUE(contains(rows[1], "0x24 ($)  no    1      2      ")) << rows[1];
    EXPECT_TRUE(contains(rows[1], "ZOVE")) << "the text identifier in UTF-8";
    EXPECT_EQ(rows[3].substr(0, 2), "5 ");
    // Address 5 is the controller in its boot loader. It answers with another type, says yes for
    // boot mode and prints dashes in both side columns.
    EXPECT_TRUE(contains(rows[3], "0x23 (#)  yes   -      -      ")) << rows[3];
    EXPECT_TRUE(contains(r.err, "4 of 6 addresses answered"));

    // The JSON array follows the order the addresses were given. Here that is 5 before 1, so the
    // first element is the boot-mode controller.
    CliRun j = cli({"scan", "-a", "5,1", "--json"});
    ASSERT_EQ(j.code, CLI_OK) << j.err;
    // cJSON_Parse returns null for text it cannot parse, and cJSON_IsArray(null) is false. The
    // assertion therefore fails both for unparsable output and for output that is not an array.
    cJSON* root = cJSON_Parse(j.out.c_str());
    ASSERT_TRUE(cJSON_IsArray(root)) << j.out;
    ASSERT_EQ(cJSON_GetArraySize(root), 2);
    cJSON* first = cJSON_GetArrayItem(root, 0);
    EXPECT_EQ(cJSON_GetObjectItem(first, "address")->valueint, 5);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(first, "boot_mode")));
    cJSON* second = cJSON_GetArrayItem(root, 1);
    EXPECT_EQ(cJSON_GetObjectItem(second, "side_b")->valueint, 2);
    cJSON_Delete(root);
}

TEST_P(CliTest, ScanWithNobodyThereIsNoAnswer) {
    start();
    CliRun r = cli({"scan", "-a", "9,10"});
    // When no address answers, the run ends with CLI_NO_ANSWER and not CLI_OK. The count on
    // standard error still says how many addresses were asked.
    EXPECT_EQ(r.code, CLI_NO_ANSWER);
    EXPECT_TRUE(contains(r.err, "0 of 2 addresses answered"));
}

TEST_P(CliTest, ReadImageWritesTheWindowProgramsFormatOfWhatTheControllerHolds) {
    start();
    // %a in the output name becomes each address, so two addresses give two files. One plain name
    // for two addresses is refused as bad input in the option tests below.
    CliRun r = cli({"read-image", "-a", "1,5", "-o", dir.file("unit%a.json")});
    ASSERT_EQ(r.code, CLI_OK) << r.err;
    // Controller 0 answers at address 1 and controller 1 at address 5. The expected text comes
    // from formatting each controller's own blocks with the same formatter, so each file must
    // match it byte for byte.
    for (int ctrl = 0; ctrl < 2; ++ctrl) {
        MainSettings m;
        ExtraSettings e;
        memcpy(&m, main_block(ctrl).data(), sizeof m);
        memcpy(&e, extra_block(ctrl).data(), sizeof e);
        char expect[IMAGE_TEXT_MAX];
        ASSERT_GT(format_settings_image(m, e, expect, sizeof expect), 0);
        EXPECT_EQ(read_file(dir.file(ctrl == 0 ? "unit1.json" : "unit5.json")), expect);
    }
}

TEST_P(CliTest, ReadImageOfABootLoaderIsRefusedAndNothingIsWritten) {
    zsim::Scenario sc = two_pumps();
    sc.controllers[0].boot_loader = true;
    start(sc);
    CliRun r = cli({"read-image", "-a", "1", "-o", dir.file("x.json")});
    EXPECT_EQ(r.code, CLI_REFUSED);
    EXPECT_TRUE(contains(r.err, "boot loader"));
    // A nonzero result from access() shows that the output file was never created, not even as an
    // empty file.
    EXPECT_NE(access(dir.file("x.json").c_str(), F_OK), 0);
}

// An image of controller 0 with two fields changed.
std::string changed_image(zsim::Simulator& sim, const std::string& path) {
    // Controller 0's blocks are read straight from simulator memory in area 0. The 68 bytes at
    // 0x3101 are the main settings, as the trace test names that read, and the 60 bytes at 0x5000
    // are copied into ExtraSettings.
    MainSettings m;
    ExtraSettings e;
    memcpy(&m, sim.read_memory(0, 0, 0x3101, 68).data(), sizeof m);
    memcpy(&e, sim.read_memory(0, 0, 0x5000, 60).data(), sizeof e);
    // One change goes into each block, so a diff or a write has to cover both. The image shows
    // them as main_setts.noz_count and mass_setts.w_port.
    m.noz_count = 1;
    e.w_port = 4001;
    EXPECT_EQ(write_settings_image(path.c_str(), m, e), IMAGE_WRITE_OK);
    return path;
}

TEST_P(CliTest, WriteImageDryRunNamesTheFieldsAndWritesNothing) {
    start();
    const std::string img = changed_image(*sim, dir.file("img.json"));
    const auto before0 = main_block(0), before1 = main_block(1);
    // Counters are reset after the setup reads, so only frames sent by the command itself are
    // counted.
    sim->reset_counters();
    CliRun r = cli({"write-image", "-i", img, "-a", "1,5", "--dry-run"});
    EXPECT_EQ(r.code, CLI_OK) << r.err;
    // w_port is little-endian in bytes 52 and 53 of the extra block. For example, 0xA1 and 0x0F
    // give 0x0FA1 = 4001. The current value is needed as the left side of the expected diff line.
    const int w_port = extra_block(0)[52] | extra_block(0)[53] << 8;
    EXPECT_TRUE(contains(r.out, "address 1: 2 fields differ:\n  main_setts.noz_count: 2 -> 1\n"
                                "  mass_setts.w_port: " + std::to_string(w_port) + " -> 4001\n"))
        << r.out;
    // Only the presence of a section for address 5 is checked, not its field list.
    EXPECT_TRUE(contains(r.out, "address 5: ")) << r.out;
    // A dry run sends no memory-write frame at all, and both controllers' main blocks stay as they
    // were.
    EXPECT_EQ(sim->count(zsim::K_MEM_WRITE), 0);
    EXPECT_EQ(main_block(0), before0);
    EXPECT_EQ(main_block(1), before1);
}

TEST_P(CliTest, WriteImageIntoTwoControllersVerifiesAndRestartsEach) {
    start();
    // Only controller 1 (address 5) gets an admin password. The one --password given serves both
    // addresses, and both writes must still go through.
    sim->set_admin_password(1, 4321);
    const std::string img = changed_image(*sim, dir.file("img.json"));
    // The image carries controller 0's main block, yet controller 1 has to keep its own byte 3,
    // its side A address.
    const uint8_t side_a_of_second = main_block(1)[3];
    CliRun r = cli({"write-image", "-i", img, "-a", "1,5", "--password", "4321"});
    ASSERT_EQ(r.code, CLI_OK) << r.err;
    EXPECT_TRUE(contains(r.out, "address 1: written and verified\naddress 1: restarted\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "address 5: written and verified\naddress 5: restarted\n")) << r.out;
    for (int c = 0; c < 2; ++c) {
        // Byte 10 of the main block holds noz_count, which the image set to 1.
        EXPECT_EQ(main_block(c)[10], 1) << "noz_count of controller " << c;
        EXPECT_EQ(extra_block(c)[52] | extra_block(c)[53] << 8, 4001);
        // Each controller is restarted exactly once, and only after its own write was verified.
        EXPECT_EQ(sim->restart_count(c), 1);
    }
    EXPECT_EQ(main_block(1)[3], side_a_of_second) << "side addresses never travel with an image";
}

TEST_P(CliTest, WriteImageRefusalsAreExplainedByTheLastError) {
    struct Case {
        const char* name;
        int admin_password;
        bool key_on;
        const char* given;
        const char* reason;
    } cases[] = {
        {"wrong password", 1234, true, "1111", "Wrong password"},
        {"configuration key off", -1, false, nullptr, "Turn the configuration key on"},
    };
    start();
    const std::string img = changed_image(*sim, dir.file("img.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case sets a password and gives a wrong one. The second turns the configuration
        // key off and gives no password, so its refusal comes from the key.
        sim->set_admin_password(0, c.admin_password);
        sim->set_config_key(0, c.key_on);
        const auto before = main_block(0);
        std::vector<std::string> args = {"write-image", "-i", img, "-a", "1"};
        if (c.given) args.insert(args.end(), {"--password", c.given});
        CliRun r = cli(args);
        EXPECT_EQ(r.code, CLI_REFUSED) << r.err;
        // The reason is the text the controller answers to the last-error query after the refused
        // write, as the trace test shows.
        EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
        // A refused write leaves main block 0 unchanged.
        EXPECT_EQ(main_block(0), before);
    }
}

TEST_P(CliTest, WriteImageNamesTheFieldThatReadsBackDifferent) {
    start();
    const std::string img = changed_image(*sim, dir.file("img.json"));
    // A controller that takes the block and keeps another nozzle count.
    sim->with_controller(0, [](zsim::Controller& c) { c.kept.push_back({0, 0x3101 + 10, {2}}); });
    // The kept entry makes controller 0 hold 2 at 0x3101 + 10, the noz_count byte, whatever is
    // written there. The readback therefore shows 2 where 1 was written.
    CliRun r = cli({"write-image", "-i", img, "-a", "1"});
    EXPECT_EQ(r.code, CLI_MISMATCH);
    EXPECT_TRUE(contains(r.err, "field main_setts.noz_count did not arrive: wrote 1, read back 2")) << r.err;
    // w_port did arrive, so the message must not name it.
    EXPECT_FALSE(contains(r.err, "w_port")) << "only the fields that differ are named";
    EXPECT_EQ(sim->restart_count(0), 0) << "a controller that did not take the image is not restarted";
}

TEST_P(CliTest, NoAnswerAndDamagedRepliesAreTold) {
    start();
    const std::string img = changed_image(*sim, dir.file("img.json"));
    zsim::Fault f;
    // Every memory read gets no reply. write-image reads the settings before writing, so it fails
    // at that step, and the message carries the numeric result unchanged.
    f.no_reply = true;
    f.kind = zsim::K_MEM_READ;
    sim->set_fault(f);
    CliRun r = cli({"write-image", "-i", img, "-a", "1"});
    EXPECT_EQ(r.code, CLI_NO_ANSWER);
    EXPECT_TRUE(contains(r.err, "settings could not be read (result -6)")) << r.err;

    f.no_reply = false;
    // In the second part replies do come, but with a wrong check. The run still counts as no
    // answer, and the trace marks the CRC as wrong.
    f.bad_check = true;
    sim->set_fault(f);
    r = cli({"read-image", "-a", "1", "-o", dir.file("y.json"), "--trace", dir.file("t.txt")});
    EXPECT_EQ(r.code, CLI_NO_ANSWER);
    EXPECT_TRUE(contains(read_file(dir.file("t.txt")), "crc WRONG"));
}

TEST_P(CliTest, TraceDecodesEveryFrameAndMasksPasswords) {
    start();
    sim->set_admin_password(0, 4321);
    const std::string img = changed_image(*sim, dir.file("img.json"));
    // The wrong password 1111 against 4321 makes the trace cover four exchanges. These are the
    // identify, the main-settings read, the refused login write and the last-error query.
    CliRun r = cli({"write-image", "-i", img, "-a", "1", "--password", "1111", "--trace", dir.file("t.txt")});
    EXPECT_EQ(r.code, CLI_REFUSED);
    const std::string t = read_file(dir.file("t.txt"));
    // Each entry is the decoded part after the bar. On the TX line of the login write, the raw
    // bytes after the count are printed as asterisks.
    const char* expected[] = {
        "TX     60 01 21 BA  | identify addr=1, head check ok",
        "| identify reply: addr=1 type 0x24, check ok",
        "| read addr=1 area 0 addr 0x003101 (main settings) count 68 crc, head check ok, header check ok",
        "| memory read reply, 68 data bytes, crc ok",
        "TX     60 01 42 7C 00 00 00 00 02 ** ** ** ** **  | write addr=1 area 2 addr 0x000002 (login) count 2",
        "| memory write status 0xFF: refused",
        "| last-error query addr=1, head check ok",
        "| last error 0x5B '[': Wrong password",
    };
    for (const char* e : expected) EXPECT_TRUE(contains(t, e)) << e << "\n" << t;
    // 1111 = 0x0457: its bytes never appear next to the login frame.
    EXPECT_FALSE(contains(t, "02 57 02")) << t;
}

TEST_P(CliTest, AnImageFileThatIsNoImageIsRefusedBeforeTheLine) {
    start();
    // The file is valid JSON but has no fields. It is refused before any frame is sent, so no
    // counter moves.
    std::ofstream(dir.file("bad.json")) << "{\"main_setts\":{}}";
    sim->reset_counters();
    CliRun r = cli({"write-image", "-i", dir.file("bad.json"), "-a", "1"});
    EXPECT_EQ(r.code, CLI_BAD_INPUT);
    EXPECT_TRUE(contains(r.err, "lacks")) << r.err;
    EXPECT_EQ(sim->count(zsim::K_ANY), 0);
}

// Every TEST_P above runs twice, once over a pty and once over loopback TCP, and transport_name
// names each run.
INSTANTIATE_TEST_SUITE_P(Transports, CliTest, ::testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

// --- without a line -----------------------------------------------------------

TEST(CliOptions, EveryCommandHelpListsItsOptionsAndTheExitCodes) {
    // For each command, the help text must list these options and the exit-code table.
    struct Case {
        const char* command;
        std::vector<const char*> options;
    } cases[] = {
        {"scan", {"--port NAME", "--baud RATE", "--parity", "--trace FILE", "--address LIST", "--json"}},
        {"read-image", {"--port NAME", "--trace FILE", "--output FILE", "(default 1)"}},
        {"write-image",
         {"--image FILE", "--dry-run", "--password", "--no-restart", "--trace FILE", "--backup-dir DIR", "--no-backup"}},
        {"totals", {"--port NAME", "--trace FILE", "--address LIST", "--json"}},
        {"diagnostics", {"--port NAME", "--trace FILE", "--address LIST", "--json"}},
        {"report", {"--port NAME", "--trace FILE", "--output FILE", "--json"}},
        {"firmware", {"FILE", "--port NAME", "--baud RATE", "--trace FILE", "--max-baud RATE", "--address LIST"}},
        {"restore", {"FILE", "--port NAME", "--address LIST", "(default the backup's)", "--dry-run", "--password",
                     "--no-restart", "--backup-dir DIR", "--no-backup"}},
    };
    for (const Case& c : cases) {
        CliRun r = run_cli({c.command, "--help"});
        EXPECT_EQ(r.code, CLI_OK);
        for (const char* o : c.options) EXPECT_TRUE(contains(r.out, o)) << c.command << ": " << o;
        EXPECT_TRUE(contains(r.out, "Exit codes:")) << c.command;
        // Exit code 5, "verification failed", must appear in the help of every command.
        EXPECT_TRUE(contains(r.out, "  5  verification failed")) << c.command;
    }
    // The top-level help must name every command.
    CliRun top = run_cli({"--help"});
    EXPECT_EQ(top.code, CLI_OK);
    for (const char* c : {"scan", "read-image", "write-image", "totals", "diagnostics", "report", "firmware", "restore"})
        EXPECT_TRUE(contains(top.out, c));
}

TEST(CliOptions, BadInputIsRefusedWithItsOwnCode) {
    // Each argument list must end in CLI_BAD_INPUT with a message on standard error. The cases
    // cover no arguments, an unknown command or option, and a missing value. They also cover
    // addresses 0 and 240, a reversed range, an empty list item, and a baud rate with letter O
    // instead of zeros. The rest are a bad parity, a stray argument, a password above 9999, a
    // missing --image or -o, and one output name for two addresses. Several cases test the monitor
    // limits.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"scan", "--bogus"},
        {"scan", "--address"},
        {"scan", "--port", "STUB", "--address", "0"},
        {"scan", "--port", "STUB", "--address", "240"},
        {"scan", "--port", "STUB", "--address", "5-3"},
        {"scan", "--port", "STUB", "--address", "1,,2"},
        {"scan", "--port", "STUB", "--baud", "96OO"},
        {"scan", "--port", "STUB", "--parity", "X"},
        {"scan", "--port", "STUB", "extra"},
        {"write-image", "--port", "STUB", "--image", "x.json", "--password", "10000"},
        {"write-image", "--port", "STUB"},
        {"read-image", "--port", "STUB"},
        {"read-image", "--port", "STUB", "-a", "1,2", "-o", "same.json"},
        {"monitor", "--port", "STUB", "-a", "1,2"},
        {"monitor", "--port", "STUB", "--nozzle", "6"},
        {"monitor", "--port", "STUB", "--nozzle", "0"},
        {"monitor", "--port", "STUB", "--count", "0"},
        {"monitor", "--port", "STUB", "--duration", "-1"},
        {"monitor", "--port", "STUB", "--start-volume", "1", "--start-amount", "1"},
        {"monitor", "--port", "STUB", "--start-volume", "-1"},
        {"monitor", "--port", "STUB", "--start-volume", "1e3"},
        {"monitor", "--port", "STUB", "--start-volume", "1000000"},
        {"monitor", "--port", "STUB", "--start-amount", "0"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c) joined += a + " ";
        CliRun r = run_cli(c);
        EXPECT_EQ(r.code, CLI_BAD_INPUT) << joined << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
}

// The program's messages come in the language of the catalog it finds:
// ru/ below the working directory first, else the installed catalog of the
// user's language next to the program (an unpacked install is copied here);
// its help stays English, as its manual page.
TEST(CliLanguage, MessagesFollowTheCatalogHelpStaysEnglish) {
    // The temporary tree has three parts. with_ru holds a ru/ catalog below the working directory,
    // plain holds none, and usr/ mirrors an install with the program in bin and the catalog under
    // share/locale.
    TempDir root;
    namespace fs = std::filesystem;
    const std::string mo = VX_BINARY_DIR "/ru/vantorix_v3.mo";
    ASSERT_TRUE(fs::exists(mo));
    fs::create_directories(root.file("with_ru/ru"));
    fs::copy_file(mo, root.file("with_ru/ru/vantorix_v3.mo"));
    fs::create_directories(root.file("plain"));
    fs::create_directories(root.file("usr/bin"));
    fs::create_directories(root.file("usr/share/locale/ru/LC_MESSAGES"));
    fs::copy_file(VX_BINARY_DIR "/vantorix_cli", root.file("usr/bin/vantorix_cli"));
    fs::copy_file(mo, root.file("usr/share/locale/ru/LC_MESSAGES/vantorix_v3.mo"));
    // env -i clears the environment, so only LANG chooses the language. Standard error is merged
    // into the captured text because the error message is printed there.
    auto run = [&](const std::string& cwd, const std::string& lang, const std::string& args) {
        const std::string cmd = "cd '" + root.file(cwd) + "' && env -i LANG=" + lang + " '" +
                                root.file("usr/bin/vantorix_cli") + "' " + args + " 2>&1";
        std::string text;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
            pclose(p);
        }
        return text;
    };
    struct Case {
        const char* cwd;
        const char* lang;
        const char* want;
    } cases[] = {
        {"with_ru", "C", "vantorix_cli write-image: укажите --image ФАЙЛ\n"},
        {"plain", "ru_RU.UTF-8", "vantorix_cli write-image: укажите --image ФАЙЛ\n"},
        {"plain", "de_DE.UTF-8", "vantorix_cli write-image: give --image FILE\n"},
        {"plain", "C", "vantorix_cli write-image: give --image FILE\n"},
    };
    // A ru/ catalog below the working directory wins even under LANG=C. Without one, ru_RU picks
    // the installed catalog. de_DE has no catalog here and falls back to English, as C does.
    for (const Case& c : cases) EXPECT_EQ(run(c.cwd, c.lang, "write-image -p STUB"), c.want) << c.cwd << " " << c.lang;
    const std::string help = run("plain", "ru_RU.UTF-8", "write-image --help");
    // rfind with position 0 tests whether the text starts with the usage line, which must stay
    // English under a Russian locale.
    EXPECT_EQ(help.rfind("Usage: vantorix_cli write-image", 0), 0u) << help;
}

// Reads what the terminal shows until it contains want (bounded).
std::string shown_until(int master, const std::string& want) {
    std::string shown;
    // The loop makes at most 2000 tries and sleeps 1 ms whenever the non-blocking read has
    // nothing. A prompt that never appears ends the wait after about two seconds instead of
    // hanging.
    for (int i = 0; i < 2000 && !contains(shown, want); ++i) {
        char buf[256];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) shown.append(buf, size_t(n));
        else usleep(1000);
    }
    return shown;
}

TEST(CliPrompt, ThePasswordIsReadWithoutEcho) {
    // A number from 0 to 9999 gives result 1 and sets the password. Letters or 10000 give result
    // 0.
    struct Case {
        const char* typed;
        int result;
        int32_t password;
    } cases[] = {{"4321\n", 1, 4321}, {"12x\n", 0, 0}, {"10000\n", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The master side is made non-blocking so shown_until can poll it.
        fcntl(master, F_SETFL, O_NONBLOCK);
        int32_t pw = 0;
        // -9 is outside every result the cases expect, so a call that never set it fails the
        // check.
        int result = -9;
        std::thread asker([&] { result = prompt_password(slave, slave, "Password: ", &pw); });
        // The user types once the prompt is there, as a person does.
        std::string shown = shown_until(master, "Password: ");
        ASSERT_EQ(write(master, c.typed, strlen(c.typed)), ssize_t(strlen(c.typed)));
        asker.join();
        // The reading goes on to the line end that the prompt prints after the entry.
        shown += shown_until(master, "\n");
        EXPECT_EQ(result, c.result);
        if (c.result == 1) {
            EXPECT_EQ(pw, c.password);
        }
        EXPECT_TRUE(contains(shown, "Password: "));
        // The first two typed characters must never show on the terminal. Two characters are
        // enough to catch any echo.
        EXPECT_FALSE(contains(shown, std::string(c.typed, 2))) << shown;
        close(master);
        close(slave);
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int32_t pw = 0;
    // With pipes in place of a terminal, prompt_password returns -1.
    EXPECT_EQ(prompt_password(p[0], p[1], "Password: ", &pw), -1) << "not a terminal";
    close(p[0]);
    close(p[1]);
}

}  // namespace
