#include "base/FeatureSwitches.h"

#include <gtest/gtest.h>

using namespace Selvarine::Assistant;

TEST(FeatureSwitches, StartupTurnsDownloadBesideProgramOnAndLeavesTheOthersOff) {
    FeatureSwitches::clear();
    FeatureSwitches::set(config_cache, 7);  // a stale value startup must overwrite
    set_startup_feature_switches();
    EXPECT_TRUE(FeatureSwitches::enabled(download_beside_program));
    EXPECT_EQ(FeatureSwitches::get(download_beside_program), 1);
    EXPECT_FALSE(FeatureSwitches::enabled(config_cache));
    EXPECT_EQ(FeatureSwitches::get(config_envelope), 0);
    FeatureSwitches::clear();
}

TEST(FeatureSwitches, NumberNeverSetReadsAsOffAndSetValuesAreKept) {
    FeatureSwitches::clear();
    EXPECT_EQ(FeatureSwitches::get(4242), 0);
    FeatureSwitches::set(4242, -3);
    EXPECT_EQ(FeatureSwitches::get(4242), -3);
    EXPECT_TRUE(FeatureSwitches::enabled(4242));
    FeatureSwitches::clear();
    EXPECT_EQ(FeatureSwitches::get(4242), 0);
}
