// Binding a request to the protocol machine of its platform.
#include <gtest/gtest.h>

#include "protocol/CPlat_D.h"
#include "protocol/CPlat_E.h"
#include "run/CRequest.h"

TEST(RequestBind, PlatformEBindsOneMachineThatValidationKeeps) {
    CRequest r('A');
    EXPECT_EQ(1, r.AttachMachine());
    ASSERT_NE(nullptr, r.machine);
    EXPECT_EQ(PLAT_E, r.machine->Platform());
    CMachine* first = r.machine;
    r.Prepare();
    EXPECT_EQ(first, r.machine);  // reused while the platform stays
    r.ReleaseMachine();
    EXPECT_EQ(nullptr, r.machine);
}

// A platform D request gets a platform D machine; a change of platform
// replaces it at the next binding.
TEST(RequestBind, PlatformDBindsItsOwnMachine) {
    CRequest r('A');
    r.platform = PLAT_D;
    r.SetAddress("COM3");
    r.scaleId = 1;
    EXPECT_EQ(SUCCESS, r.Prepare());
    ASSERT_NE(nullptr, dynamic_cast<CPlat_D*>(r.machine));
    EXPECT_EQ(0u, r.IsRadio());  // cleared by platform D's validation
    r.platform = PLAT_E;
    r.SetRadio();
    EXPECT_EQ(SUCCESS, r.Prepare());
    ASSERT_NE(nullptr, dynamic_cast<CPlat_E*>(r.machine));
    EXPECT_NE(0u, r.IsRadio());
    r.platform = PLAT_D;
    EXPECT_EQ(SUCCESS, r.Prepare());
    EXPECT_NE(nullptr, dynamic_cast<CPlat_D*>(r.machine));
    r.platform = PLAT_A;
    EXPECT_EQ(BAD_PLATFORM, r.Prepare());
    EXPECT_EQ(nullptr, r.machine);
}

TEST(RequestBind, PlatformWithoutMachineGivesBadPlatform) {
    const uint16_t platforms[] = {PLAT_A, PLAT_B, PLAT_C, 0, 32};
    for (uint16_t platform : platforms) {
        CRequest r('A');
        r.Prepare();
        ASSERT_NE(nullptr, r.machine);
        r.ClearState();
        r.platform = platform;
        EXPECT_EQ(BAD_PLATFORM, r.Prepare()) << platform;
        EXPECT_EQ(235, static_cast<uint8_t>(r.Prepare()));
        EXPECT_EQ(nullptr, r.machine);  // the platform E machine went
        EXPECT_EQ(BAD_PLATFORM, r.Execute());
        EXPECT_EQ(0, r.err);  // no status field was touched
        EXPECT_EQ(0, r.tip);
    }
}

TEST(RequestBind, StatisticsWithoutAMachineOrLinkAreZero) {
    CRequest r('A');
    uint32_t largest = 9, smallest = 9, total = 9;
    r.GetTxStats(largest, smallest, total);
    EXPECT_EQ(0u, largest + smallest + total);
    r.AttachMachine();
    largest = smallest = total = 9;
    r.GetRxStats(largest, smallest, total);
    EXPECT_EQ(0u, largest + smallest + total);
}
