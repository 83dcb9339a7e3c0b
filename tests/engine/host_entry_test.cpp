/*
 * Drives the host-facing merge call from outside and checks its return code, the bytes it leaves
 * in the output and the text it writes to stderr. The merge tests fill a HostFrames, pass it
 * through runEntry and then search the captured log to see how far the call got. Log wording is
 * therefore part of what is pinned here, down to line order and hex formatting. The last test
 * calls the two processor callbacks directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivane_quendra.h"

namespace {

// The inputs are flat fills of 40, 100 and 160, so a frame can be recognised by its value in the
// output. A 100 x 100 frame takes 100 * 100 * 3 / 2 = 15000 bytes; the output gets 16 more, and
// its fill of 0x5A (90) matches none of the frames.
struct HostFrames {
    HostFrames(int32_t w, int32_t h) : bytes(static_cast<size_t>(w) * h * 3 / 2) {
        for (int i = 0; i < 3; ++i) frames[i].assign(bytes, static_cast<uint8_t>(40 + 60 * i));
        output.assign(bytes + 16, 0x5A);
    }
    size_t bytes;
    std::vector<uint8_t> frames[3];
    std::vector<uint8_t> output;
};

int32_t runEntry(HostFrames& f, bool a, bool b, bool c, int32_t w, int32_t h, std::string* log,
                 bool withOutput = true) {
    // A false flag passes null for that frame. The capture brackets this one call, so log holds
    // its output alone and replaces what an earlier call left there.
    testing::internal::CaptureStderr();
    int32_t r = LINK_mm_camera_HDR(a ? f.frames[0].data() : nullptr, b ? f.frames[1].data() : nullptr,
                                   c ? f.frames[2].data() : nullptr, withOutput ? f.output.data() : nullptr, w, h);
    *log = testing::internal::GetCapturedStderr();
    return r;
}

TEST(HostEntry, RefusedSizesReturn100BeforeAnyAllocation) {
    HostFrames f(102, 102);
    std::string log;
    // Each size has an odd side. 8193 x 100 would need 1228950 bytes while the frames hold 15606,
    // so it has to be refused before a pixel is touched. The code 100 is logged in hex, hence
    // 00000064.
    for (auto [w, h] : {std::pair{99, 100}, {100, 99}, {8193, 100}, {101, 100}, {100, 101}}) {
        EXPECT_EQ(runEntry(f, true, true, true, w, h, &log), 100) << w << "x" << h;
        EXPECT_NE(log.find("D/kivane_Quendra_getBufferSize : Error= 00000064\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("kivane_Quendra_initialize"), std::string::npos);
    }
}

TEST(HostEntry, NoFrameIsAnArgumentErrorAndLeavesTheOutputAlone) {
    HostFrames f(100, 100);
    std::string log;
    EXPECT_EQ(runEntry(f, false, false, false, 100, 100, &log), static_cast<int32_t>(0x80000001u));
    for (uint8_t v : f.output) ASSERT_EQ(v, 0x5A);
    // The version line is expected even though the call is refused; the merge start line is not.
    EXPECT_NE(log.find("D/kivane_Quendra_version : = Kivane Quendra Ver.4.0.2_TVK 2014/05/23\n"), std::string::npos);
    EXPECT_EQ(log.find("merge start"), std::string::npos);
}

TEST(HostEntry, MergesTheGivenFramesInArgumentOrder) {
    HostFrames f(100, 100);
    std::string log;
    EXPECT_EQ(runEntry(f, false, true, true, 100, 100, &log), 0);
    // The log lines in their order; the last one ends with the time.
    const char* lines[] = {
        "D/kivane_Quendra_version : = Kivane Quendra Ver.4.0.2_TVK 2014/05/23\n",
        "D/kivane_Quendra_getColorCorrectionParameters: = 2, 0\n",
        "D/kivane_Quendra_merge start: Number of Input image= 2\n",
        "D/kivane_Quendra_merge : ret= 00000000\n",
        "D/kivane_Quendra_merge : ret= 00000000\n",
        "D/kivane_Quendra_merge Processing time(ms): ",
    };
    // Each line must begin exactly where the previous one ended, so an extra, missing or swapped
    // line fails, which a plain find would not notice.
    size_t at = 0;
    for (const char* line : lines) {
        ASSERT_EQ(log.compare(at, std::strlen(line), line), 0) << "at " << at << " want " << line << " in\n" << log;
        at += std::strlen(line);
    }
    // The first newline after the time must be the last character of the log, so nothing may
    // follow the time line.
    EXPECT_EQ(log.find('\n', at), log.size() - 1) << log;
    // frame1 is the first input, the reference the output starts from.
    EXPECT_TRUE(std::equal(f.frames[1].begin(), f.frames[1].end(), f.output.begin()));
    // Nothing written past the host's buffer.
    for (size_t i = f.bytes; i < f.output.size(); ++i) ASSERT_EQ(f.output[i], 0x5A);
}

TEST(HostEntry, AFailedMergeIsReturnedAfterFinalize) {
    HostFrames f(100, 100);
    std::string log;
    // Two frames but a null output. The literals below form one search string, so the error must
    // directly follow a single ret line: the second frame is not tried after the first fails.
    EXPECT_EQ(runEntry(f, true, true, false, 100, 100, &log, false), static_cast<int32_t>(0x80000001u));
    EXPECT_NE(log.find("D/kivane_Quendra_merge start: Number of Input image= 2\n"
                       "D/kivane_Quendra_merge : ret= 80000001\n"
                       "D/kivane_Quendra_merge : Error= 80000001\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Processing time"), std::string::npos);
    EXPECT_EQ(log.find("kivane_Quendra_finalize"), std::string::npos) << "finalise succeeded";
}

TEST(HostEntry, DumpsFollowTheirPropertiesExactly) {
    HostFrames f(100, 100);
    std::string log;
    // The dump directory does not exist here: the entry logs the failed open
    // and goes on.
    ::setenv("PROP_ZERANI_QUENDRA_DINPUT", "dump_input ", 1);
    // The trailing space makes the value differ from dump_input, so no dump may be attempted.
    EXPECT_EQ(runEntry(f, true, false, false, 100, 100, &log), 0);
    EXPECT_EQ(log.find("InputFile"), std::string::npos);
    ::setenv("PROP_ZERANI_QUENDRA_DINPUT", "dump_input", 1);
    ::setenv("PROP_ZERANI_QUENDRA_DOUTPUT", "dump_output", 1);
    EXPECT_EQ(runEntry(f, true, false, true, 100, 100, &log), 0);
    ::unsetenv("PROP_ZERANI_QUENDRA_DINPUT");
    ::unsetenv("PROP_ZERANI_QUENDRA_DOUTPUT");
    // The open errors are expected only where the directory cannot be written; elsewhere these
    // checks are skipped.
    bool haveDir = ::access("/data/yuv/hdr", W_OK) == 0;
    if (!haveDir) {
        EXPECT_NE(log.find("D/kivane_quendra_: InputFile Open Error image_number of = 0\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("InputFile Open Error image_number of = 1\n"), std::string::npos)
            << "no input dump for the null frame 1";
        // The number is the argument position, so the second frame given is 2, not 1.
        EXPECT_NE(log.find("D/kivane_quendra_: InputFile Open Error image_number of = 2\n"), std::string::npos);
        EXPECT_NE(log.find("D/kivane_quendra_: OutputFile Open Error image_number of = 1\n"), std::string::npos);
    }
}

TEST(HostEntry, DefaultCallbacks) {
    EXPECT_GE(kivane_getNumberOfProcessors(nullptr), 1);
    EXPECT_EQ(kivane_setThreadAffinityMask(nullptr, 0), -1);  // an empty set is refused
    EXPECT_EQ(kivane_setThreadAffinityMask(nullptr, 0xFFFFFFFFu), 0);
}

}  // namespace
