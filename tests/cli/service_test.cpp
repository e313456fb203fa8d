// totals, diagnostics and report against the simulator, over a pty and TCP.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include "cli_fixture.h"

namespace {

// Totals record bytes: litres at 50 (u32), hundredths at 54, amount at 55
// and mass at 63 (i64, hundredths).
std::vector<uint8_t> totals_record(uint32_t litres, uint8_t hundredths, int64_t amount, int64_t mass) {
    std::vector<uint8_t> r(72, 0);
    for (int i = 0; i < 4; ++i) r[50 + i] = uint8_t(litres >> (8 * i));
    r[54] = hundredths;
    for (int i = 0; i < 8; ++i) r[55 + i] = uint8_t(uint64_t(amount) >> (8 * i));
    for (int i = 0; i < 8; ++i) r[63 + i] = uint8_t(uint64_t(mass) >> (8 * i));
    return r;
}

class CliService : public CliFixture {
protected:
    // Controller 0 with two sides of two nozzles and known totals.
    void fill_totals() {
        sim->write_memory(0, 0, 0x3101 + 9, {2, 2});
        for (int meter = 0; meter < 4; ++meter)
            sim->write_memory(0, 0, 0x2000 + 0x100 * uint32_t(meter),
                              totals_record(1000u * uint32_t(meter + 1), uint8_t(meter + 5), 12345 * (meter + 1),
                                            -250));
    }
};

TEST_P(CliService, TotalsOfEveryNozzleInTextAndJson) {
    start();
    fill_totals();
    CliRun r = cli({"totals", "-a", "1"});
    ASSERT_EQ(r.code, CLI_OK) << r.err;
    // Side A's nozzles first (meters 0 and 2), then side B's (1 and 3).
    EXPECT_EQ(r.out,
              "address 1, nozzle 1: 1000.05, amount 123.45, mass -2.50\n"
              "address 1, nozzle 2: 3000.07, amount 370.35, mass -2.50\n"
              "address 2, nozzle 1: 2000.06, amount 246.90, mass -2.50\n"
              "address 2, nozzle 2: 4000.08, amount 493.80, mass -2.50\n");

    CliRun j = cli({"totals", "-a", "1", "--json"});
    ASSERT_EQ(j.code, CLI_OK) << j.err;
    cJSON* root = cJSON_Parse(j.out.c_str());
    ASSERT_NE(root, nullptr) << j.out;
    cJSON* list = cJSON_GetObjectItem(root, "totals");
    ASSERT_EQ(cJSON_GetArraySize(list), 4);
    cJSON* third = cJSON_GetArrayItem(list, 2);
    EXPECT_STREQ(cJSON_GetObjectItem(third, "side")->valuestring, "B");
    EXPECT_STREQ(cJSON_GetObjectItem(third, "volume")->valuestring, "2000.06");
    EXPECT_STREQ(cJSON_GetObjectItem(third, "amount")->valuestring, "246.90");
    cJSON_Delete(root);
}

TEST_P(CliService, ATotalsRecordWithABadCheckIsAnErrorLineAndNoAnswer) {
    start();
    fill_totals();
    zsim::Fault f;
    f.bad_check = true;
    f.kind = zsim::K_MEM_READ;
    f.count = 100;
    sim->set_fault(f);
    // The identification passes; every memory read comes back damaged.
    CliRun r = cli({"totals", "-a", "1"});
    EXPECT_EQ(r.code, CLI_NO_ANSWER);
    EXPECT_TRUE(contains(r.err, "main settings could not be read (result -4)")) << r.err;
}

TEST_P(CliService, DiagnosticsInTextAndJson) {
    start();
    sim->write_memory(0, 2, 0x24, {0x41});
    sim->with_controller(0, [](zsim::Controller& c) { c.diag_counters[2][3] = 7; });
    CliRun r = cli({"diagnostics", "-a", "1"});
    ASSERT_EQ(r.code, CLI_OK) << r.err;
    EXPECT_TRUE(contains(r.out, "$24 val=$41 (65)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, " AB=   7\n[4]: A=")) << r.out;

    CliRun j = cli({"diagnostics", "-a", "1", "--json"});
    ASSERT_EQ(j.code, CLI_OK) << j.err;
    cJSON* root = cJSON_Parse(j.out.c_str());
    ASSERT_NE(root, nullptr) << j.out;
    cJSON* ab = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "counters"), "AB");
    EXPECT_EQ(cJSON_GetArrayItem(ab, 3)->valueint, 7);
    cJSON* regs = cJSON_GetObjectItem(root, "registers");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(regs, 4), "value")->valueint, 0x41);
    cJSON_Delete(root);
}

TEST_P(CliService, ReportHoldsEverythingOfAServiceVisit) {
    start();
    fill_totals();
    sim->set_admin_password(0, 1234);
    CliRun r = cli({"report", "-a", "1", "-o", dir.file("visit-%a.txt")});
    ASSERT_EQ(r.code, CLI_OK) << r.err;
    const std::string t = read_file(dir.file("visit-1.txt"));
    for (const char* e : {"Service report, 20", "Controller at address 1, device type 0x24 ($)", "Identifier: ",
                          "Passwords: admin set, calibration not set", "  side_a_addr            1\n",
                          "  noz_count              2\n", "  w_port                 ", "  heater_on              ",
                          "  meter 0 (nozzle 1A): type ", "address 2, nozzle 2: 4000.08", "$24 val=$",
                          "[11]: A="})
        EXPECT_TRUE(contains(t, e)) << e << "\n" << t;

    CliRun j = cli({"report", "-a", "1", "--json"});
    ASSERT_EQ(j.code, CLI_OK) << j.err;
    cJSON* root = cJSON_Parse(j.out.c_str());
    ASSERT_NE(root, nullptr) << j.out;
    EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(root, "time")));
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "main_setts"), "noz_count")->valueint, 2);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "passwords"), "admin_set")));
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "meters")), 4);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "totals")), 4);
    EXPECT_NE(cJSON_GetObjectItem(root, "diagnostics"), nullptr);
    cJSON_Delete(root);
}

TEST_P(CliService, NoAnswerIsTold) {
    start();
    for (const char* command : {"totals", "diagnostics", "report"}) {
        CliRun r = cli({command, "-a", "9"});
        EXPECT_EQ(r.code, CLI_NO_ANSWER) << command;
        EXPECT_TRUE(contains(r.err, "address 9: no answer")) << command << ": " << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, CliService, ::testing::Values(Transport::Pty, Transport::Tcp),
                         transport_name);

}  // namespace
