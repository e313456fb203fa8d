#include "core/main_rules.h"

#include <cstdio>

#include "core/catalog.h"

namespace {

// The counts the form's lists offer: nozzles 1..5, sides 1..2.
bool count_offered(int v, int max) { return v >= 1 && v <= max; }

// A count is fine when the list offers it, or when it is "none chosen"
// (0) over a controller whose own count the list does not offer either:
// the form then writes back what it could not show.
bool count_ok(int v, int held, int max) { return count_offered(v, max) || (v == 0 && !count_offered(held, max)); }

bool in_azt_range(int64_t v) { return v >= AZT_ADDR_MIN && v <= AZT_ADDR_MAX; }

// Four 4-bit channels; 15 is "not assigned" and may repeat.
bool sat_channels_overlap(uint16_t field) {
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            const unsigned a = (field >> (4 * i)) & 0xF, b = (field >> (4 * j)) & 0xF;
            if (a == b && a != 15) return true;
        }
    return false;
}

MainVerdict verdict(MainRule rule, int entry = -1) {
    MainVerdict v;
    v.rule = rule;
    v.entry = entry;
    return v;
}

}  // namespace

MainRuleInput main_rule_input(const MainSettings& m, const MainSettings& held) {
    MainRuleInput in;
    in.side_a = m.side_a_addr;
    in.side_b = m.side_b_addr;
    in.noz_count = m.noz_count;
    in.side_count = m.side_count;
    in.held_noz_count = held.noz_count;
    in.held_side_count = held.side_count;
    for (int i = 0; i < ZIVU_ENTRIES; ++i) in.azt[i] = m.zivu_addr[i];
    in.sat_channel = m.sat_channel;
    return in;
}

MainVerdict check_main_rules(const MainRuleInput& in) {
    switch (check_side_addresses(in.side_a, in.side_b)) {
        case SIDE_ADDRS_SAME: return verdict(MAIN_SIDE_ADDRS_SAME);
        case SIDE_ADDR_A_OUT: return verdict(MAIN_SIDE_A_OUT);
        case SIDE_ADDR_B_OUT: return verdict(MAIN_SIDE_B_OUT);
        case SIDE_ADDRS_OK: break;
    }
    if (!count_ok(in.noz_count, in.held_noz_count, NOZZLES_MAX)) return verdict(MAIN_NOZ_COUNT_OUT);
    if (!count_ok(in.side_count, in.held_side_count, SIDE_RECORD_COUNT)) return verdict(MAIN_SIDE_COUNT_OUT);

    // Both sides' addresses of every nozzle in use, whatever the side count.
    for (int n = 0; n < in.noz_count && 2 * n + 1 < ZIVU_ENTRIES; ++n) {
        if (!in_azt_range(in.azt[2 * n])) return verdict(MAIN_AZT_OUT, 2 * n);
        if (!in_azt_range(in.azt[2 * n + 1])) return verdict(MAIN_AZT_OUT, 2 * n + 1);
    }
    // The first side_count x noz_count entries in stored order (A1, B1, A2,
    // ...): with one side that is a mixed run of both sides' entries, as
    // the controller reads them.
    int used = in.side_count * in.noz_count;
    if (used > ZIVU_ENTRIES) used = ZIVU_ENTRIES;
    for (int i = 0; i < used; ++i)
        for (int j = i + 1; j < used; ++j)
            if (in.azt[i] == in.azt[j]) return verdict(MAIN_AZT_OVERLAP, j);

    if (in.sat_text_overlaps || sat_channels_overlap(in.sat_channel)) return verdict(MAIN_SAT_OVERLAP);
    return verdict(MAIN_RULES_OK);
}

const char* main_rule_text(MainRule rule) {
    switch (rule) {
        case MAIN_RULES_OK: return "";
        case MAIN_SIDE_ADDRS_SAME: return tr("Side addresses must not be the same");
        case MAIN_SIDE_A_OUT:
        case MAIN_SIDE_B_OUT: return tr("Side addresses must be 1..0x20");
        case MAIN_NOZ_COUNT_OUT: return tr("Nozzle count must be 1..5");
        case MAIN_SIDE_COUNT_OUT: return tr("Side count must be 1..2");
        case MAIN_AZT_OUT: return tr("AZT addresses must be 1..210");
        case MAIN_AZT_OVERLAP: return tr("AZT addresses overlap");
        case MAIN_SAT_OVERLAP: return tr("Satellite channels overlap");
    }
    return "";
}

const char* main_rule_field(const MainVerdict& v, char* buf, int n) {
    switch (v.rule) {
        case MAIN_SIDE_ADDRS_SAME:
        case MAIN_SIDE_B_OUT: return "side_b_addr";
        case MAIN_SIDE_A_OUT: return "side_a_addr";
        case MAIN_NOZ_COUNT_OUT: return "noz_count";
        case MAIN_SIDE_COUNT_OUT: return "side_count";
        case MAIN_AZT_OUT:
        case MAIN_AZT_OVERLAP:
            snprintf(buf, size_t(n), "zivu_addr[%d]", v.entry);
            return buf;
        case MAIN_SAT_OVERLAP: return "sat_channel";
        case MAIN_RULES_OK: break;
    }
    return "";
}
