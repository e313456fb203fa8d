// The factory apply without a window: the blocks in their order, what the
// controller holds afterwards, the password, a failed step, a block the
// controller did not keep, and the move to the new side A address.
#include <string>
#include <vector>

#include "core/factory_presets.h"
#include "core/records.h"
#include "tests/workflow/workflow_fixture.h"
#include "workflow/factory.h"
#include "workflow/identify.h"
#include "tests/support/helpers.h"
#include "tests/support/scenarios.h"

namespace {

using namespace testsupport;

class Factory : public WorkflowTest {
protected:
    void start_pump(int admin_password = -1) {
        start(one_pump(patched_pump({}, admin_password)));
        ASSERT_TRUE(workflow::identify_and_read(s, cb, 1));
        begin();
        user.yes_to_all = true;  // the question has a test of its own
    }
    std::vector<std::string> writes() {
        return memory_writes(sim());
    }
};

// Each pump type: controller clear, meter phases, meter types, the main
// block, for the CNG dispenser the extra block, the restart, "All ok" and a
// new identification at the controller's address.
TEST_P(Factory, TheFactoryStateIsWrittenInItsOrder) {
    struct Case {
        const char* name;
        int type, sides, nozzles;
    } cases[] = {
        {"Zivu, two nozzles", PUMP_ZIVU, 2, 2},
        {"Shelf, one nozzle", PUMP_SHELF, 2, 1},
        {"General pumps, one side, three nozzles", PUMP_GENERAL, 1, 3},
        {"C4000, two nozzles", PUMP_C4000, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.reset();
        start_pump();
        const std::vector<uint8_t> old_extra = memory(0, BLOCK_EXTRA.address, 60);
        const FactoryChoice fc = factory_choice(c.type, c.sides, c.nozzles);
        workflow::apply_factory_settings(s, cb, fc);

        EXPECT_EQ(writes(), factory_writes(c.type, c.nozzles));
        EXPECT_EQ(user.alerts, std::vector<std::string>{"All ok"});
        EXPECT_GT(sim().count(zsim::K_IDENTIFY), 0);

        const int meters = 2 * c.nozzles;
        const std::vector<uint8_t> phases = memory(0, 0x0000, meters);
        const std::vector<uint8_t> types = memory(0, 0x0010, 2 * meters);
        for (int i = 0; i < meters; ++i) {
            EXPECT_EQ(phases[i], factory_meter_phase(c.type));
            EXPECT_EQ(types[2 * i] | types[2 * i + 1] << 8, factory_meter_type(c.type));
        }
        const MainSettings want_main = factory_main_settings(fc);
        EXPECT_EQ(memory(0, BLOCK_MAIN.address, 68), bytes_of(want_main));
        EXPECT_EQ(bytes_of(s.main_read), bytes_of(want_main));
        if (c.type == PUMP_C4000)
            EXPECT_EQ(memory(0, BLOCK_EXTRA.address, 60), bytes_of(factory_extra_settings()));
        else
            EXPECT_EQ(memory(0, BLOCK_EXTRA.address, 60), old_extra);
    }
}

TEST_P(Factory, NothingIsWrittenWithoutThePassword) {
    start_pump(4321);
    workflow::apply_factory_settings(s, cb, factory_choice(PUMP_ZIVU, 2, 1));
    EXPECT_TRUE(writes().empty()) << "the prompt was cancelled";

    user.passwords = {"1111"};
    workflow::apply_factory_settings(s, cb, factory_choice(PUMP_ZIVU, 2, 1));
    EXPECT_EQ(writes(), std::vector<std::string>{"write area 2 at 0x000002, 2 bytes -> refused"});
    EXPECT_EQ(user.alerts.back(), "Wrong password");

    begin();
    user.passwords = {"4321"};
    workflow::apply_factory_settings(s, cb, factory_choice(PUMP_ZIVU, 2, 1));
    ASSERT_FALSE(writes().empty());
    EXPECT_EQ(writes().front(), "write area 2 at 0x000002, 2 bytes -> ok");
    EXPECT_EQ(user.alerts.back(), "All ok");
}

TEST_P(Factory, TheToolFollowsSideAToItsNewAddress) {
    start_pump();
    workflow::apply_factory_settings(s, cb, factory_choice(PUMP_ZIVU, 2, 1, 5, 6));
    EXPECT_EQ(user.alerts, std::vector<std::string>{"All ok"});
    EXPECT_EQ(sim().side_a(0), 5);
    EXPECT_EQ(s.pump_address(), 5);
    EXPECT_TRUE(s.main_valid) << "identified and read at 5";
    EXPECT_FALSE(user.logged("No connection"));
}

TEST_P(Factory, AFailedStepEndsTheApplyWithItsText) {
    start_pump();
    // No answer to the controller clear.
    zsim::Fault f;
    f.no_reply = true;
    f.kind = zsim::K_MEM_WRITE;
    f.count = 1;
    sim().set_fault(f);
    workflow::apply_factory_settings(s, cb, factory_choice(PUMP_ZIVU, 2, 1));
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Controller clear result=-6"});
    EXPECT_EQ(writes(), std::vector<std::string>{"write area 2 at 0x000008, 1 bytes -> ok"});
    sim().clear_fault();

    // The configuration key off: the controller refuses the protected
    // writes. The reply to a one-byte write is not examined, so the refusal
    // shows at the phases block.
    sim().set_config_key(0, false);
    begin();
    workflow::apply_factory_settings(s, cb, factory_choice(PUMP_ZIVU, 2, 1));
    EXPECT_EQ(user.alerts, std::vector<std::string>{"Write meter phase error\n(all fillings must be finished)"});
    EXPECT_EQ(writes(), (std::vector<std::string>{"write area 2 at 0x000008, 1 bytes -> refused",
                                                  "write area 0 at 0x000000, 2 bytes -> refused"}));
}

TEST_P(Factory, ABlockTheControllerDidNotKeepEndsTheApplyBeforeTheNext) {
    start_pump();
    sim().with_controller(0, [](zsim::Controller& c) { c.kept.push_back({0, BLOCK_MAIN.address + 10, {4}}); });
    workflow::apply_factory_settings(s, cb, factory_choice(PUMP_ZIVU, 2, 2));
    EXPECT_EQ(user.alerts, std::vector<std::string>{"The controller did not keep these settings:\nNozzle count"});
    EXPECT_EQ(writes().back(), "write area 0 at 0x003101, 68 bytes -> ok") << "no restart after it";
}

WORKFLOW_SUITE(Factory);

}  // namespace
