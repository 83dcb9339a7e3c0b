#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/platform.h"

namespace {

TEST(Platform, PropertyComesFromTheUpperCasedEnvironmentName) {
    char value[zul_plix_platform::kPropertyValueMax];
    ::unsetenv("PROP_QUENDRA_TEST_SWITCH");
    EXPECT_EQ(zul_plix_platform::getProperty("prop.quendra.test.switch", value), 0);
    EXPECT_STREQ(value, "");
    ::setenv("PROP_QUENDRA_TEST_SWITCH", "dump_input", 1);
    EXPECT_EQ(zul_plix_platform::getProperty("prop.quendra.test.switch", value), 10);
    EXPECT_STREQ(value, "dump_input");
    ::setenv("PROP_QUENDRA_TEST_SWITCH", std::string(200, 'x').c_str(), 1);
    EXPECT_EQ(zul_plix_platform::getProperty("prop.quendra.test.switch", value),
              static_cast<int32_t>(zul_plix_platform::kPropertyValueMax - 1));
    ::unsetenv("PROP_QUENDRA_TEST_SWITCH");
}

TEST(Platform, LogLineCarriesTagAndMessage) {
    testing::internal::CaptureStderr();
    zul_plix_platform::logDebug("kivane_Quendra_merge ", "ret= %08x", 0x80000001u);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "D/kivane_Quendra_merge : ret= 80000001\n");
}

}  // namespace
