// The rules of the main settings block that the form, the image write of
// the window and vantorix_cli's write-image share.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/main_rules.h"

namespace {

// Two sides, two nozzles, AZT2.0 addresses 11..14, satellite lines 1 and 2.
MainSettings good_block() {
    // Zeroes every byte, padding and unread fields included, so each case differs from a good
    // block only in what it changes.
    MainSettings m;
    memset(&m, 0, sizeof m);
    m.side_a_addr = 1;
    m.side_b_addr = 2;
    m.side_count = 2;
    m.noz_count = 2;
    const uint8_t azt[4] = {11, 12, 13, 14};
    memcpy(m.zivu_addr, azt, sizeof azt);
    m.sat_channel = 0xFF21;
    return m;
}

TEST(MainRules, TheFirstRuleBrokenIsNamedWithItsFieldAndTheFormsWords) {
    const struct {
        const char* name;
        // The second block is the one held from the controller. A case may change both, as the
        // no-nozzle case does.
        std::function<void(MainSettings&, MainSettings&)> change;  // the block, the one held
        MainRule rule;
        const char* field;
        const char* text;
    } cases[] = {
        {"a good block", [](MainSettings&, MainSettings&) {}, MAIN_RULES_OK, "", ""},
        {"equal side addresses before the range", [](MainSettings& m, MainSettings&) { m.side_a_addr = m.side_b_addr = 40; },
         MAIN_SIDE_ADDRS_SAME, "side_b_addr", "Side addresses must not be the same"},
        {"side A outside 1..32", [](MainSettings& m, MainSettings&) { m.side_a_addr = 0; }, MAIN_SIDE_A_OUT,
         "side_a_addr", "Side addresses must be 1..0x20"},
        {"side B outside 1..32", [](MainSettings& m, MainSettings&) { m.side_b_addr = 33; }, MAIN_SIDE_B_OUT,
         "side_b_addr", "Side addresses must be 1..0x20"},
        {"no nozzles over a controller that has some", [](MainSettings& m, MainSettings&) { m.noz_count = 0; },
         MAIN_NOZ_COUNT_OUT, "noz_count", "Nozzle count must be 1..5"},
        {"no nozzles kept where the controller has none the form offers",
         [](MainSettings& m, MainSettings& held) { m.noz_count = held.noz_count = 0; }, MAIN_RULES_OK, "", ""},
        {"six nozzles", [](MainSettings& m, MainSettings&) { m.noz_count = 6; }, MAIN_NOZ_COUNT_OUT, "noz_count",
         "Nozzle count must be 1..5"},
        {"nine sides", [](MainSettings& m, MainSettings&) { m.side_count = 9; }, MAIN_SIDE_COUNT_OUT, "side_count",
         "Side count must be 1..2"},
        {"an AZT address of nozzle 2 side B at 255", [](MainSettings& m, MainSettings&) { m.zivu_addr[3] = 255; },
         MAIN_AZT_OUT, "zivu_addr[3]", "AZT addresses must be 1..210"},
        {"a third nozzle without addresses", [](MainSettings& m, MainSettings&) { m.noz_count = 3; }, MAIN_AZT_OUT,
         "zivu_addr[4]", "AZT addresses must be 1..210"},
        {"one side still needs side B addresses",
         [](MainSettings& m, MainSettings&) { m.side_count = 1; m.zivu_addr[1] = 0; }, MAIN_AZT_OUT, "zivu_addr[1]",
         "AZT addresses must be 1..210"},
        {"the same AZT address twice", [](MainSettings& m, MainSettings&) { m.zivu_addr[2] = 12; }, MAIN_AZT_OVERLAP,
         "zivu_addr[2]", "AZT addresses overlap"},
        {"with one side A1 and B1 are compared",
         [](MainSettings& m, MainSettings&) { m.side_count = 1; m.zivu_addr[1] = 11; }, MAIN_AZT_OVERLAP,
         "zivu_addr[1]", "AZT addresses overlap"},
        {"with one side A2 is not compared with A1",
         [](MainSettings& m, MainSettings&) { m.side_count = 1; m.zivu_addr[2] = 11; }, MAIN_RULES_OK, "", ""},
        {"two satellite lines on channel 1", [](MainSettings& m, MainSettings&) { m.sat_channel = 0xFF11; },
         MAIN_SAT_OVERLAP, "sat_channel", "Satellite channels overlap"},
        {"every satellite line unassigned", [](MainSettings& m, MainSettings&) { m.sat_channel = 0xFFFF; },
         MAIN_RULES_OK, "", ""},
    };
    // The expected rule is the first one broken, in the checker's order. In the first bad case
    // both side addresses are 40, out of 1..32, yet MAIN_SIDE_ADDRS_SAME is reported, so sameness
    // is checked before range. noz_count 0 passes only when the held block also has 0. With three
    // nozzles the first unset address is zivu_addr[4].
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainSettings m = good_block(), held = good_block();
        c.change(m, held);
        // main_rule_input combines the form block and the held block into one input.
        // check_main_rules returns a verdict naming the broken rule.
        const MainVerdict v = check_main_rules(main_rule_input(m, held));
        EXPECT_EQ(v.rule, c.rule);
        char buf[32];
        // Indexed field names such as zivu_addr[3] are built into buf. The name is empty when
        // every rule holds.
        EXPECT_STREQ(main_rule_field(v, buf, sizeof buf), c.field);
        EXPECT_STREQ(main_rule_text(v.rule), c.text);
    }
}

// A form gives values wider than the field: they are checked before the cut.
TEST(MainRules, FormValuesAreCheckedAtTheirWidth) {
    MainRuleInput in = main_rule_input(good_block(), good_block());
    // 257 cut to a byte is 1, which equals side B's address. Checked at full width, it is reported
    // as out of range instead.
    in.side_a = 257;  // would be 1 in a byte: the same as side B after the cut
    EXPECT_EQ(check_main_rules(in).rule, MAIN_SIDE_A_OUT);
    in = main_rule_input(good_block(), good_block());
    // 267 would cut to 11, its own good value, so only the full-width check catches it.
    in.azt[0] = 11 + 256;
    EXPECT_EQ(check_main_rules(in).rule, MAIN_AZT_OUT);
    in = main_rule_input(good_block(), good_block());
    // The flag alone, with a good sat_channel, is enough to report MAIN_SAT_OVERLAP.
    in.sat_text_overlaps = true;
    EXPECT_EQ(check_main_rules(in).rule, MAIN_SAT_OVERLAP);
}

}  // namespace
