// The rules a main settings block must keep before it is written, in the
// one order every writer checks them: the side addresses, the nozzle and
// side counts, the AZT2.0 addresses (range, then overlap), the satellite
// channels. "Save settings" of the "Main settings" tab checks its form with
// them, "Write image from file.." and vantorix_cli's write-image check the
// image merged over the controller's own block with them, so a block that
// one of them refuses is refused by all.
//
// The rules look at values as wide as a form gives them (a text may hold
// 300 for a byte), so a value is checked before it is cut to its field.
#pragma once
#include <cstdint>

#include "core/records.h"

enum MainRule {
    MAIN_RULES_OK = 0,
    MAIN_SIDE_ADDRS_SAME,  // the two side addresses are equal
    MAIN_SIDE_A_OUT,       // side A address outside 1..32
    MAIN_SIDE_B_OUT,       // side B address outside 1..32
    MAIN_NOZ_COUNT_OUT,    // nozzle count not one the form offers
    MAIN_SIDE_COUNT_OUT,   // side count not one the form offers
    MAIN_AZT_OUT,          // an AZT2.0 address of a nozzle in use outside 1..210
    MAIN_AZT_OVERLAP,      // two AZT2.0 addresses in use are equal
    MAIN_SAT_OVERLAP,      // two satellite lines on the same channel
};

constexpr int AZT_ADDR_MIN = 1;
constexpr int AZT_ADDR_MAX = 210;
constexpr int ZIVU_ENTRIES = 12;

struct MainRuleInput {
    int64_t side_a = 0;
    int64_t side_b = 0;
    // 0 means no count chosen: the form's list then shows none, which it
    // does only while the controller holds no count the list offers.
    int noz_count = 0;
    int side_count = 0;
    // The counts the controller holds now; a count of 0 is kept only where
    // these are not counts the form offers either.
    int held_noz_count = 0;
    int held_side_count = 0;
    int64_t azt[ZIVU_ENTRIES] = {};  // stored order: A1, B1, A2, B2, ...
    uint16_t sat_channel = SAT_NONE;
    bool sat_text_overlaps = false;  // the form's text already named one channel twice
};

// The input of a whole record, the counts held taken from held (the block
// the controller holds, over which the record was made).
MainRuleInput main_rule_input(const MainSettings& m, const MainSettings& held);

struct MainVerdict {
    MainRule rule = MAIN_RULES_OK;
    int entry = -1;  // AZT rules: the zivu_addr entry at fault
};
MainVerdict check_main_rules(const MainRuleInput& in);

// What the window shows for a rule (translated): the alert of the settings
// form, word for word.
const char* main_rule_text(MainRule rule);
// The field a verdict is about, by its record name: "side_count",
// "zivu_addr[3]", ... (the image key where the image carries the field).
const char* main_rule_field(const MainVerdict& v, char* buf, int n);
