// The admin-password gate with its cache, refusals explained by the
// last-error query, and the two password changes, without a window.
#include "core/records.h"
#include "tests/support/scenarios.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/identify.h"
#include "workflow/passwords.h"
#include "workflow/settings.h"

namespace {

using namespace testsupport;

// Each test starts one simulated pump with the given passwords, identifies it at address 1 and
// reads its settings. It then clears the recorded user activity, so the prompts and alerts each
// test checks come only from its own steps.
class Passwords : public WorkflowTest {
protected:
    void start_pump(int admin, int calibration = -1, uint8_t lock = 0) {
        start(one_pump(password_pump(admin, calibration, lock)));
        // An ASSERT inside a void helper returns only from the helper, so a failed identification
        // still lets the calling test go on.
        ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
        user.clear();
    }
    // A protected write: the extra settings with one changed multiplier.
    void save_extra_with_density(uint32_t value) {
        // The extra settings are read first, so the write differs from the controller only in
        // dens_mult.
        workflow::read_extra(s, cb);
        s.extra_settings.dens_mult = value;
        workflow::write_extra(s, cb);
    }
    uint32_t dens_mult_in_sim() {
        const auto b = memory(0, BLOCK_EXTRA.address, 4);
        // This takes the first four bytes of the extra block as a little-endian uint32: bytes 09
        // 03 00 00 give 0x0309, which is 777. The test therefore relies on dens_mult being stored
        // at the start of the block.
        return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
    }
};

TEST_P(Passwords, ThePromptComesOnceThenTheCacheIsSent) {
    start_pump(1234);
    user.passwords = {"1234"};
    save_extra_with_density(777);
    EXPECT_EQ(user.prompts, std::vector<std::string>{"Please enter admin password"});
    EXPECT_EQ(user.alerts.back(), "Write extra settings ok");
    EXPECT_EQ(dens_mult_in_sim(), 777u);
    // The second save must get through on the cached password alone: the prompt count stays at one
    // and the new value reaches the simulator.
    save_extra_with_density(778);
    EXPECT_EQ(user.prompts.size(), 1u) << "the cached password is sent without asking";
    EXPECT_EQ(dens_mult_in_sim(), 778u);
    // A new identification forgets it.
    workflow::identify_and_read(s, cb, 1);
    EXPECT_EQ(s.admin_password_cache, 0);
}

TEST_P(Passwords, ARefusedLoginShowsTheReasonAndClearsTheCache) {
    start_pump(1234);
    // The passwords are queued in order. "1111" answers the first save's prompt and "1234" answers
    // the second's.
    user.passwords = {"1111", "1234"};
    save_extra_with_density(777);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Wrong password"});
    EXPECT_EQ(s.admin_password_cache, 0);
    // A refused login leaves the controller untouched, so the multiplier has not become 777.
    EXPECT_NE(dens_mult_in_sim(), 777u);
    save_extra_with_density(777);
    EXPECT_EQ(user.prompts.size(), 2u) << "asked again after the refusal";
    EXPECT_EQ(dens_mult_in_sim(), 777u);
    // A cancelled prompt stops the write without a word.
    workflow::identify_and_read(s, cb, 1);
    user.clear();
    // No password is given for this prompt, so it counts as cancelled. There is one prompt, no
    // alert, and the value stays 777.
    save_extra_with_density(779);
    EXPECT_EQ(user.prompts.size(), 1u);
    EXPECT_TRUE(user.alerts.empty());
    EXPECT_EQ(dens_mult_in_sim(), 777u);
}

TEST_P(Passwords, ALockedEntryAndTheConfigurationKeyAreExplained) {
    // Lock 0x07 puts the simulated pump's password entry into its locked state, so the gate
    // refuses even though the right password is queued.
    start_pump(1234, -1, 0x07);
    user.passwords = {"1234"};
    workflow::AdminAccess access;
    EXPECT_FALSE(workflow::ensure_admin_access(s, cb, false, &access));
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Password entry locked"});
    // The refusal's reason is carried in access.last_error. The alert text above is the one
    // expected for code 0x5C.
    EXPECT_EQ(access.last_error, 0x5C);

    // The first session is dropped so a second pump, with admin -1, can be started in the same
    // test.
    link.reset();
    user.clear();
    start_pump(-1);
    sim().set_config_key(0, false);
    s.main_edit = s.main_read;
    s.main_edit.side_b_addr = 9;
    workflow::write_main(s, cb);
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Turn the configuration key on"});
    // With the configuration key off, the write is refused and side B keeps its address 2.
    EXPECT_EQ(sim().side_b(0), 2);
}

TEST_P(Passwords, ChangesCheckTheRangeAskTheOldPasswordAndKeepTheCache) {
    start_pump(1234, 5555);
    // Writes are counted before the bad input, to show that the range check sends nothing.
    const int writes = sim().count(zsim::K_MEM_WRITE);
    // "12345" has five digits, so it falls outside 0000 to 9999.
    workflow::change_admin_password(s, cb, "12345");
    EXPECT_EQ(user.alerts.back(), "Password must be between 0000 and 9999");
    EXPECT_EQ(sim().count(zsim::K_MEM_WRITE), writes);

    user.passwords = {"1234"};
    workflow::change_admin_password(s, cb, "4321");
    EXPECT_EQ(user.prompts, std::vector<std::string>{"Please enter OLD password"});
    EXPECT_EQ(user.alerts.back(), "Ok");
    EXPECT_EQ(sim().admin_password(0), 4321);
    // After a successful change the settings are read again, which sets main_valid.
    EXPECT_TRUE(s.main_valid) << "the settings were read again";

    // The cache still holds the old password and is sent without asking.
    workflow::change_calibration_password(s, cb, "0042");
    EXPECT_EQ(user.prompts.size(), 1u);
    EXPECT_EQ(user.alerts.back(), "Wrong password");
    EXPECT_EQ(sim().calibration_password(0), 5555);

    user.passwords = {"4321"};
    // The refusal cleared the cache, so this change prompts for the admin password. "0042" is then
    // stored as the number 42.
    workflow::change_calibration_password(s, cb, "0042");
    EXPECT_EQ(user.prompts.back(), "Please enter admin password");
    EXPECT_EQ(user.alerts.back(), "Ok");
    EXPECT_EQ(sim().calibration_password(0), 42);
}

WORKFLOW_SUITE(Passwords);

}  // namespace
