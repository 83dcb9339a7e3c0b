/*
 * Checks a text of #define lines that the library exports against the expected layout and against
 * the limits in the configuration header. Each test builds its own string from the exported
 * symbol, so they share nothing and run in any order. One looks at the start, the end and the
 * forbidden characters, one cuts the text into groups and counts their lines, one inspects single
 * lines, and the last compares numbers from the header with the text and with two functions of C
 * linkage.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zul_plix_config.h"

// Declared without a length, so the tests rely on the terminating zero when they make a string of
// it.
extern "C" const char zul_plix_specsig__[];
extern "C" int quendra_c_probe_max_images(void);
extern "C" int quendra_c_probe_max_width(void);

namespace {

std::vector<std::string> groupsOf(const std::string& text) {
    std::vector<std::string> groups;
    size_t pos = 2;  // after the two opening line feeds
    while (pos < text.size()) {
        size_t end = text.find("\n\n", pos);
        if (end == std::string::npos) break;
        // Each group keeps the line feed of its last line, so counting line feeds gives its number
        // of lines. The empty line that separates groups is dropped.
        groups.push_back(text.substr(pos, end + 1 - pos));
        pos = end + 2;
        // After the last group two of the four closing line feeds are left; without this stop they
        // would be taken for one more group.
        if (text.compare(pos, std::string::npos, "\n\n") == 0) break;  // trailing line feeds
    }
    return groups;
}

TEST(Specsig, FramingAndSeparators) {
    std::string text(zul_plix_specsig__);
    ASSERT_GE(text.size(), 10u);
    // The 39 characters take in the # of the next line, so no blank line may follow the first
    // switch.
    EXPECT_EQ(text.compare(0, 39, "\n\n#define ZUL_PLIX_CONCURRENT_SPEC_H \n#"), 0);
    const std::string tail = "#define ZUL_PLIX_UTILITY_SPEC_H \n\n\n\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_EQ(text.find("  "), std::string::npos);
}

TEST(Specsig, TwelveGroupsEachOpenedByItsHeaderSwitch) {
    std::string text(zul_plix_specsig__);
    auto groups = groupsOf(text);
    const char* heads[] = {"CONCURRENT", "CORE", "QUENDRA", "HDR_CHECKER", "HDR_UTIL", "IF",
                           "IMAGE", "MVEC_DETECT_MULTI", "MVEC_DETECT", "MVEC", "NOISE_REDUCTION", "UTILITY"};
    // The counts include the opening switch, so a group of 1 is that line alone.
    const size_t counts[] = {10, 17, 40, 7, 12, 1, 18, 3, 12, 12, 4, 1};
    // Must hold before the loop, which indexes twelve groups.
    ASSERT_EQ(groups.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        std::string first = std::string("#define ZUL_PLIX_") + heads[i] + "_SPEC_H \n";
        EXPECT_EQ(groups[i].compare(0, first.size(), first), 0) << i;
        size_t lines = 0;
        for (char c : groups[i]) lines += c == '\n';
        EXPECT_EQ(lines, counts[i]) << heads[i];
    }
}

TEST(Specsig, ValueLinesKeepTheirTextAndSwitchesTheirBlank) {
    std::string text(zul_plix_specsig__);
    const char* lines[] = {
        "\n#define ZUL_PLIX_QUENDRA_SPEC_MAX_NIMAGES 10\n",
        "\n#define ZUL_PLIX_QUENDRA_SPEC_G_DET_LIMIT_NPIXELS (1200 * 900)\n",
        "\n#define _POSIX_C_SOURCE 200809L\n",
        "\n#define ZUL_PLIX_SPEC_CORE_PTR_SIZE (4)\n",
        "\n#define ZUL_PLIX_SPEC_CORE_HEAP_ALIGNMENT 4\n",
        "\n#define ZUL_PLIX_HDR_CHECKER_SPEC_UE_WINDOW_WIDTH_WIDE (88)\n",
        "\n#define ZUL_PLIX_QUENDRA_SPEC_ESTIMATE_A_LE 1.20\n",
        "\n#define ZUL_PLIX_DENOISE_MAX_NTHREADS (2)\n",
        "\n#define _GNU_SOURCE \n",
        "\n#define ZUL_PLIX_IMAGE_SPEC_USE_PITCH \n",
    };
    // The line feeds at both ends of each pattern force a match of the whole line, so a longer
    // value or a trailing blank fails.
    for (const char* l : lines) EXPECT_NE(text.find(l), std::string::npos) << l;
    // Every line with a value has no trailing blank; every switch has exactly one.
    size_t pos = 2;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        ASSERT_EQ(line.compare(0, 8, "#define "), 0) << line;
        size_t blank = line.find(' ', 8);
        ASSERT_NE(blank, std::string::npos) << line;
        // The first blank after the name decides. In "#define _GNU_SOURCE " it is at index 19 of
        // 20 characters, so nothing follows and the line is a switch.
        if (blank + 1 == line.size()) continue;  // switch
        EXPECT_NE(line.back(), ' ') << line;
    }
}

TEST(ConfigHeader, LimitsMatchTheTextAndCompileAsC) {
    EXPECT_EQ(quendra_c_probe_max_images(), ZUL_PLIX_QUENDRA_SPEC_MAX_NIMAGES);
    EXPECT_EQ(quendra_c_probe_max_width(), 8192);
    std::string text(zul_plix_specsig__);
    // The closing line feed keeps a number from matching the start of a longer one.
    EXPECT_NE(text.find("ZUL_PLIX_CONCURRENT_SPEC_TASK_EXECUTOR_MAX_NUM_THREADS " +
                        std::to_string(ZUL_PLIX_CONCURRENT_SPEC_TASK_EXECUTOR_MAX_NUM_THREADS) + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("ZUL_PLIX_QUENDRA_SPEC_MIN_IMAGE_HEIGHT " +
                        std::to_string(ZUL_PLIX_QUENDRA_SPEC_MIN_IMAGE_HEIGHT) + "\n"),
              std::string::npos);
}

}  // namespace
