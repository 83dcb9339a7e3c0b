/*
 * Checks the checker's header through probes compiled as C: four result slots, the expected
 * version text, and one and the same string pointer from C and C++.
 */
#include <gtest/gtest.h>

#include "kivane_hdrchecker.h"

extern "C" int quendra_c_probe_checker_slots(void);
extern "C" const char* quendra_c_probe_checker_version(void);

TEST(CheckerHeader, UsableFromC) {
    EXPECT_EQ(quendra_c_probe_checker_slots(), 4);
    EXPECT_STREQ(quendra_c_probe_checker_version(), "Kivane DR Checker Ver.1.1.0 2012/1/17");
    EXPECT_EQ(quendra_c_probe_checker_version(), kivane_HDRChecker_getVersion());
}
