// The side address check that the main settings and the factory window share.
#include <gtest/gtest.h>

#include "core/records.h"

namespace {

TEST(SideAddresses, EqualityFirstThenTheRangeSideAFirst) {
    struct { int64_t a, b; SideAddressVerdict v; } cases[] = {
        {1, 2, SIDE_ADDRS_OK},      {32, 1, SIDE_ADDRS_OK},      {40, 40, SIDE_ADDRS_SAME},
        {0, 0, SIDE_ADDRS_SAME},    {0, 7, SIDE_ADDR_A_OUT},     {300, 40, SIDE_ADDR_A_OUT},
        {33, 2, SIDE_ADDR_A_OUT},   {-1, 2, SIDE_ADDR_A_OUT},    {7, 40, SIDE_ADDR_B_OUT},
        {1, 0, SIDE_ADDR_B_OUT},
    };
    for (auto& c : cases) EXPECT_EQ(check_side_addresses(c.a, c.b), c.v) << c.a << " " << c.b;
}

}  // namespace
