/*
 * Drives the exported C interface and judges it mainly by its return codes: sizing a work buffer,
 * initialising an engine in it, merging, and finalising. The fixtures Merger and Frame420 supply
 * an engine and picture frames. The first Merger argument decides who does the work: with 0 a
 * merge call returns 1 and the test must call process until it stops returning 1, while with 1 the
 * merge call itself returns the final result. Refused calls are expected to leave handles, pending
 * merges and pictures as they were, so several tests check the state after an error as well as the
 * code.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "concurrent/parallel_executor.h"
#include "denoise/denoise.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "kivane_quendra.h"

namespace {

// These codes have the top bit set, so they are negative as int32_t. The unsigned literals do not
// fit that type directly, hence the casts.
constexpr int32_t kArg = static_cast<int32_t>(0x80000001u);
constexpr int32_t kState = static_cast<int32_t>(0x80000002u);
constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

TEST(QuendraInterface, VersionNeedsNoHandle) {
    EXPECT_STREQ(kivane_Quendra_getVersion(), "Kivane Quendra Ver.4.0.2_TVK 2014/05/23");
}

// Width and height are tested separately at both ends of the range: 100 and 8192 pass, 99 and 8193
// fail. Format names are case-sensitive. A refused query gives -1, not one of the error codes
// above. BAYER8_RGGB gets a size here although a merge in that format is answered with
// kUnsupported.
TEST(QuendraInterface, BufferSizeAcceptsTheMergeFormatsAndSizes) {
    struct Case {
        int32_t w, h;
        const char* name;
        bool accepted;
    } cases[] = {
        {100, 100, "YVU420_SEMIPLANAR", true}, {8192, 8192, "YVU420_SEMIPLANAR", true},
        {99, 100, "YVU420_SEMIPLANAR", false}, {100, 99, "YVU420_SEMIPLANAR", false},
        {8193, 100, "YVU420_SEMIPLANAR", false}, {100, 8193, "YVU420_SEMIPLANAR", false},
        {640, 480, "RGB888", false},           {640, 480, "BAYER8_RGGB", true},
        {640, 480, "YUV422_UYVY", true},       {640, 480, "YUV420_PLANAR", true},
        {640, 480, "UINT8", false},            {640, 480, nullptr, false},
        {640, 480, "yvu420_semiplanar", false},
    };
    for (const Case& c : cases) {
        int32_t size = kivane_Quendra_getBufferSize(c.w, c.h, c.name);
        // A null name is printed as the word null, because streaming a null char pointer is
        // undefined.
        if (c.accepted)
            EXPECT_GT(size, 0) << c.w << "x" << c.h << " " << (c.name ? c.name : "null");
        else
            EXPECT_EQ(size, -1) << c.w << "x" << c.h << " " << (c.name ? c.name : "null");
    }
}

// The square frames bracket the step from 2 to 4: side 2078 (4,318,084 pixels) still gives 2, side
// 2080 (4,326,400 pixels) gives 4. Even a 100 x 100 frame is shrunk by 2.
TEST(QuendraInterface, ShrinkFactorOfTheWorkingFrame) {
    struct Case {
        int32_t w, h, s;
    } cases[] = {{4000, 3000, 4}, {4160, 3120, 4}, {2000, 1000, 2}, {100, 100, 2}, {8192, 8192, 8},
                 {2078, 2078, 2}, {2080, 2080, 4}};
    for (const Case& c : cases) EXPECT_EQ(zul_plix_Quendra_shrinkFactor(c.w, c.h), c.s) << c.w << "x" << c.h;
}

TEST(QuendraInterface, BufferSizeGrowsWithTheFrame) {
    int32_t small = kivane_Quendra_getBufferSize(640, 480, "YVU420_SEMIPLANAR");
    int32_t large = kivane_Quendra_getBufferSize(4000, 3000, "YVU420_SEMIPLANAR");
    ASSERT_GT(small, 0);
    // 18,000,000 is one 4:2:0 frame of 4000 x 3000: 12,000,000 bytes of luma plus half as many of
    // chroma.
    EXPECT_GT(large, small + 2 * 18000000);  // holds at least two working frames
    // The engine's share plus the interface record and the executor.
    EXPECT_GT(large, zul_plix_Quendra_getBufferSize(4000, 3000, 28));
}

TEST(QuendraInterface, BufferSizeOfA4000x3000FrameByHand) {
    // Shrink factor 4: n = 1000 x 750. P = 12,000,000, G = 1000 x 750,
    // S = 18,000,000, S8 = 12,000,000; the largest peak is S + 4n + S8.
    const int64_t n = 750000, p = 12000000, g = 750000, s = 18000000, s8 = 12000000;
    // This one term is asked of the library instead of being worked out by hand, so the test still
    // holds if the denoiser's needs change.
    const int64_t d = zul_plix_DeNoise_getBufferSize(4000, 3000);
    int64_t m = s + 4 * n + s8;
    // With n = 750,000 the fixed candidates are 12,004,100, 12,750,000, 11,256,656, 10,012,400 and
    // 8,323,120, all below the starting peak of 33,000,000. Only d could exceed it.
    for (int64_t v : {p + 4100, p + g, d, 15 * n + 6656, 13 * n + 262400, 9 * n + 1573120}) m = v > m ? v : m;
    const int64_t engine = g + 262144 + m + 2 * s;
    EXPECT_EQ(zul_plix_Quendra_getBufferSize(4000, 3000, 28), engine);
    // The literal total holds only while d is not the largest peak: 750,000 + 262,144 + 33,000,000
    // + 36,000,000 = 70,012,144.
    if (d <= s + 4 * n + s8) {
        EXPECT_EQ(engine, 70012144);
    }
    // The interface adds its own context record and an executor to the engine's share, so a change
    // to the size of QuendraContext moves this value too.
    EXPECT_EQ(kivane_Quendra_getBufferSize(4000, 3000, "YVU420_SEMIPLANAR"),
              engine + static_cast<int64_t>(sizeof(zul_plix::QuendraContext)) +
                  zul_plix_ParallelExecutor_getBufferSize(64, 64, 64, 64));
}

// Threads of this process, as the kernel lists them.
int32_t threadsRunning() {
    int32_t count = 0;
    // If the directory cannot be opened, the count stays 0.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        // The directory holds one numerically named entry per thread; the test on the first
        // character leaves out the "." and ".." entries.
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

// Waits (without a time limit of its own) until the thread count falls to
// at most `count`; a worker left running keeps it above and fails the test
// through its timeout.
bool threadsFallTo(int32_t count) {
    // Looks up to 200,000 times and yields the processor in between, since a thread that has ended
    // can stay listed for a moment. After the last look it returns false, which the caller turns
    // into a failure.
    for (int i = 0; i < 200000; ++i) {
        if (threadsRunning() <= count) return true;
        ::sched_yield();
    }
    return false;
}

TEST(QuendraInterface, FailedInitializeLeavesNoThreadRunning) {
    // The smallest buffer that initialises with four executor workers; just
    // below it the last allocations fail after the workers were started.
    const int32_t full = kivane_Quendra_getBufferSize(128, 128, "YVU420_SEMIPLANAR");
    std::vector<uint8_t> buffer(static_cast<size_t>(full));
    // Tries one buffer size and returns the code. A success is finalised at once so that the next
    // try can use the same buffer; a failure must leave the handle null.
    auto initialises = [&](int32_t size) {
        kivane_QuendraHandle h = nullptr;
        int32_t r = kivane_Quendra_initialize(&h, buffer.data(), size, 4, nullptr);
        if (r == 0) {
            EXPECT_EQ(kivane_Quendra_finalize(&h), 0);
        } else {
            EXPECT_EQ(h, nullptr);
        }
        return r;
    };
    int32_t lo = 0, hi = full;  // initialise fails at lo and works at hi
    ASSERT_EQ(initialises(hi), 0);
    // Bisection that relies on success being monotonic in the size: once a size works, larger ones
    // do too. It ends with hi = lo + 1, so hi is the smallest size that works.
    while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        (initialises(mid) == 0 ? hi : lo) = mid;
    }
    // Taken after the bisection, when every engine it started has been finalised, so the executor
    // workers of those engines are not part of the baseline.
    const int32_t before = threadsRunning();
    // Steps down from one byte too few in steps of 8, at most 400 below hi: hi - 1, hi - 9 and so
    // on to hi - 393, which is 50 sizes. This moves the point of failure back through the last
    // allocations.
    for (int32_t size = hi - 1; size >= 0 && size >= hi - 400; size -= 8) {
        kivane_QuendraHandle h = nullptr;
        const int32_t r = kivane_Quendra_initialize(&h, buffer.data(), size, 4, nullptr);
        EXPECT_TRUE(r == kMemory || r == static_cast<int32_t>(0xC0000000u)) << size << " " << std::hex << r;
        EXPECT_EQ(h, nullptr);
        // The wait has to come before the buffer is overwritten, because a worker still running
        // could be using memory inside it. The overwrite also means that the next initialise
        // starts from 0xEE bytes and not from zeros.
        ASSERT_TRUE(threadsFallTo(before)) << "workers left running after a failed initialise, size " << size;
        // Nothing of the library touches the buffer any more.
        std::memset(buffer.data(), 0xEE, buffer.size());
    }
}

TEST(QuendraInterface, InitializeRefusesBadArgumentsAndSmallBuffers) {
    std::vector<uint8_t> buffer(1 << 16);
    // An arbitrary non-null value, never dereferenced by the test, that would show any write to
    // the slot by a failing initialise.
    kivane_QuendraHandle h = reinterpret_cast<kivane_QuendraHandle>(0x1234);
    EXPECT_EQ(kivane_Quendra_initialize(nullptr, buffer.data(), 65536, 1, nullptr), kArg);
    EXPECT_EQ(kivane_Quendra_initialize(&h, nullptr, 65536, 1, nullptr), kArg);
    EXPECT_EQ(kivane_Quendra_initialize(&h, buffer.data(), -1, 1, nullptr), kArg);
    EXPECT_EQ(kivane_Quendra_initialize(&h, buffer.data(), 65536, -1, nullptr), kArg);
    // A size of 64 or 0 is a valid argument that is merely too small, so it gives kMemory, whereas
    // the negative size above gives kArg.
    EXPECT_EQ(kivane_Quendra_initialize(&h, buffer.data(), 64, 1, nullptr), kMemory);
    EXPECT_EQ(kivane_Quendra_initialize(&h, buffer.data(), 0, 1, nullptr), kMemory);
    EXPECT_EQ(h, reinterpret_cast<kivane_QuendraHandle>(0x1234));  // slot untouched
}

TEST(QuendraInterface, HandleIsBoundToItsSlot) {
    Merger m(1);
    ASSERT_EQ(m.result, 0);
    // The copy holds the same pointer in another variable. Calls through it are refused, so
    // callers must pass the address of the very variable given to initialise and must not move or
    // copy the handle.
    kivane_QuendraHandle copy = m.handle;
    int32_t value = 0;
    EXPECT_EQ(kivane_Quendra_getImageAlignmentStatus(&copy, &value), kState);
    EXPECT_EQ(kivane_Quendra_getImageAlignmentStatus(&m.handle, &value), 0);
    EXPECT_EQ(kivane_Quendra_finalize(&copy), kState);
    kivane_QuendraHandle null = nullptr;
    // An empty slot is a state error, while a missing slot is an argument error.
    EXPECT_EQ(kivane_Quendra_getMergeStatus(&null), kState);
    EXPECT_EQ(kivane_Quendra_getMergeStatus(nullptr), kArg);
}

TEST(QuendraInterface, FinalizeEmptiesTheSlotAndReturnsTheWholeArena) {
    Merger m(2);
    ASSERT_EQ(m.result, 0);
    // Finalise clears the slot, so the old pointer has to be saved first.
    kivane_QuendraHandle keep = m.handle;
    EXPECT_EQ(kivane_Quendra_finalize(&m.handle), 0);
    EXPECT_EQ(m.handle, nullptr);
    EXPECT_EQ(kivane_Quendra_finalize(&m.handle), kState);
    // A stale pointer put back into the slot no longer passes the check.
    m.handle = keep;
    int32_t value;
    EXPECT_EQ(kivane_Quendra_getFMSigma(&m.handle, &value), kState);
    // Puts back the null that finalise left, so the stale pointer does not stay in the fixture.
    m.handle = nullptr;
}

TEST(QuendraInterface, CallOrderErrors) {
    Merger m(0);
    ASSERT_EQ(m.result, 0);
    Frame420 out(128, 128, 0), in(128, 128, 50);
    const kivane_ImageData* inputs[1] = {&in.desc};
    // Nothing pending.
    EXPECT_EQ(kivane_Quendra_process(&m.handle), kState);
    // Suspend and resume both need a pending merge; resume also needs that merge to be suspended,
    // as the check after the merge call shows.
    EXPECT_EQ(kivane_Quendra_suspend(&m.handle), kState);
    EXPECT_EQ(kivane_Quendra_resume(&m.handle), kState);
    // Pending and driven by process, but not suspended.
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    EXPECT_EQ(kivane_Quendra_resume(&m.handle), kState);
    int32_t r;
    while ((r = kivane_Quendra_process(&m.handle)) == 1) {
    }
    EXPECT_EQ(r, 0);
    // The call that returned 0 ended the merge, so a further process call finds nothing pending.
    EXPECT_EQ(kivane_Quendra_process(&m.handle), kState);
}

TEST(QuendraInterface, MergeNeedsAFormat) {
    // Initialises by hand instead of through Merger, which takes a format, so that the engine has
    // none. The merge arguments are otherwise valid, and the answer is therefore kState and not
    // kArg.
    std::vector<uint8_t> buffer(static_cast<size_t>(kivane_Quendra_getBufferSize(128, 128, "YVU420_SEMIPLANAR")));
    kivane_QuendraHandle h = nullptr;
    ASSERT_EQ(kivane_Quendra_initialize(&h, buffer.data(), static_cast<int32_t>(buffer.size()), 0, nullptr), 0);
    Frame420 out(128, 128, 0), in(128, 128, 50);
    const kivane_ImageData* inputs[1] = {&in.desc};
    EXPECT_EQ(kivane_Quendra_merge(&h, &out.desc, inputs, 1), kState);
    char name[32];
    EXPECT_EQ(kivane_Quendra_getImageFormat(&h, name, 32), kState);
    EXPECT_EQ(kivane_Quendra_finalize(&h), 0);
}

TEST(QuendraInterface, MergeArgumentErrors) {
    Merger m(1);
    ASSERT_EQ(m.result, 0);
    // narrow differs from the 128-wide output by one column, and tiny lies one below the smallest
    // accepted width of 100.
    Frame420 out(128, 128, 0), a(128, 128, 10), b(128, 128, 20), narrow(127, 128, 0), tiny(99, 128, 0);
    const kivane_ImageData* two[2] = {&a.desc, &b.desc};
    const kivane_ImageData* withNull[2] = {&a.desc, nullptr};
    const kivane_ImageData* withNarrow[2] = {&a.desc, &narrow.desc};
    // Eleven valid descriptions of one frame, so that the count alone can be the reason for the
    // refusal.
    const kivane_ImageData* eleven[11];
    for (auto& p : eleven) p = &a.desc;
    kivane_ImageData noChroma = a.desc;
    noChroma.plane1 = nullptr;
    const kivane_ImageData* withNoChroma[1] = {&noChroma};

    EXPECT_EQ(kivane_Quendra_merge(nullptr, &out.desc, two, 2), kArg);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, nullptr, two, 2), kArg);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, nullptr, 2), kArg);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, two, 0), kArg);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, eleven, 11), kArg);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, withNull, 2), kArg);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, withNarrow, 2), kArg);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, withNoChroma, 1), kArg);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &tiny.desc, two, 2), kArg);
    // The output may be the first input, but no other input.
    const kivane_ImageData* outFirst[2] = {&out.desc, &a.desc};
    const kivane_ImageData* outSecond[2] = {&a.desc, &out.desc};
    // In-place merging into the first frame is allowed and, with one engine thread, finishes
    // inside the call.
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, outFirst, 2), 0);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, outSecond, 2), kArg);
    // An output whose chroma plane lies inside an input's luma plane.
    kivane_ImageData overlapping = out.desc;
    // The luma plane is still the output's own. Each output plane therefore has to be compared
    // with the input planes, not just luma with luma.
    overlapping.plane1 = a.desc.plane0 + 64;
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &overlapping, two, 2), kArg);
    // Inputs may overlap each other.
    const kivane_ImageData* same[2] = {&a.desc, &a.desc};
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, same, 2), 0);
    EXPECT_TRUE(out.guardIntact());
}

TEST(QuendraInterface, ARefusedMergeLeavesThePendingOne) {
    Merger m(0);
    ASSERT_EQ(m.result, 0);
    // No level correction: a merge of one frame gives that frame.
    ASSERT_EQ(kivane_Quendra_setSingleColorCorrectionLevels(&m.handle, 0, 0), 0);
    Frame420 out(128, 128, 0), in(128, 128, 50), a(128, 128, 60), other(128, 128, 70);
    const kivane_ImageData* inputs[1] = {&in.desc};
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    // Refused arguments change nothing: the pending merge goes on with its
    // own frames.
    const kivane_ImageData* outputIsSecond[2] = {&a.desc, &other.desc};
    // The refusal must come before any engine state changes, since a merge into out is still
    // pending at this point.
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &other.desc, outputIsSecond, 2), kArg);
    int32_t r;
    while ((r = kivane_Quendra_process(&m.handle)) == 1) {
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.data, in.data);
    EXPECT_EQ(other.data, Frame420(128, 128, 70).data);

    // A plane whose rows reach beyond 2^31 bytes is refused in the same way.
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    std::vector<uint8_t> y(128 * 128), c(128 * 64);
    kivane_ImageDataEx huge{};
    huge.width = huge.height = 128;
    huge.plane0 = y.data();
    huge.plane1 = c.data();
    // The pitch is 16,909,320, so row 127 starts at byte 2,147,483,640 and its 128 bytes end at
    // 2,147,483,768, beyond 2,147,483,647. The check must not do this sum in 32 bits.
    huge.pitch0 = 0x7FFFFFFF / 127;  // the last row ends past 2^31 - 1
    huge.pitch1 = 128;
    const kivane_ImageDataEx* hugeInputs[1] = {&huge};
    // The same description serves as output and first input, which is allowed, so the extent is
    // what gets refused. The real vectors are far smaller than the pitch claims and must not be
    // touched.
    EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &huge, hugeInputs, 1), kArg);
    // Clears the picture left by the first merge but not the bytes behind it. Otherwise the
    // comparison below would pass even if the pending merge had been lost.
    std::fill(out.data.begin(), out.data.begin() + static_cast<ptrdiff_t>(out.bytes), 0);
    EXPECT_EQ(kivane_Quendra_process(&m.handle), 0);
    EXPECT_EQ(out.data, in.data);
    // The next merge starts afresh.
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    while ((r = kivane_Quendra_process(&m.handle)) == 1) {
    }
    EXPECT_EQ(r, 0);
}

TEST(QuendraInterface, MergeExRefusesShortPitches) {
    Merger m(1, 101, 101);
    ASSERT_EQ(m.result, 0);
    ASSERT_EQ(kivane_Quendra_setSingleColorCorrectionLevels(&m.handle, 0, 0), 0);
    // 101 wide: a luma row takes 101 bytes, a chroma row 51 pairs = 102 bytes.
    std::vector<uint8_t> inY(200 * 101), inC(200 * 51), outY(200 * 101), outC(200 * 51);
    auto desc = [](std::vector<uint8_t>& y, std::vector<uint8_t>& c, int32_t p0, int32_t p1) {
        kivane_ImageDataEx d{};
        d.width = 101;
        d.height = 101;
        d.plane0 = y.data();
        d.plane1 = c.data();
        d.pitch0 = p0;
        d.pitch1 = p1;
        return d;
    };
    kivane_ImageDataEx in = desc(inY, inC, 101, 102);
    const kivane_ImageDataEx* inputs[1] = {&in};
    kivane_ImageDataEx out = desc(outY, outC, 100, 102);
    EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &out, inputs, 1), kArg);
    out = desc(outY, outC, 101, 101);
    EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &out, inputs, 1), kArg);
    // A pitch of 0 is refused as too short; it does not stand for a tightly packed row.
    out = desc(outY, outC, 0, 102);
    EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &out, inputs, 1), kArg);
    out = desc(outY, outC, 101, 102);
    EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &out, inputs, 1), 0);
    // Accepted pitches are honoured: the rows land at their pitch and the
    // bytes between them stay.
    for (size_t i = 0; i < inY.size(); ++i) inY[i] = static_cast<uint8_t>(i % 101 + i / 101);
    for (size_t i = 0; i < inC.size(); ++i) inC[i] = static_cast<uint8_t>(i % 102 + 3 * (i / 102));
    in = desc(inY, inC, 101, 102);
    std::fill(outY.begin(), outY.end(), 0xEE);
    std::fill(outC.begin(), outC.end(), 0xEE);
    out = desc(outY, outC, 150, 190);
    EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &out, inputs, 1), 0);
    // Row 1 starts at outY[150] and must equal inY[101], which is 1, while outY[101] to outY[149]
    // must still hold the filler.
    for (size_t row = 0; row < 101; ++row)
        for (size_t x = 0; x < 150 && row * 150 + x < outY.size(); ++x)
            ASSERT_EQ(outY[row * 150 + x], x < 101 ? inY[row * 101 + x] : 0xEE) << row << "," << x;
    // 101 rows of luma need 51 rows of chroma, the odd last row having one of its own.
    for (size_t row = 0; row < 51; ++row)
        for (size_t x = 0; x < 190 && row * 190 + x < outC.size(); ++x)
            ASSERT_EQ(outC[row * 190 + x], x < 102 ? inC[row * 102 + x] : 0xEE) << row << "," << x;
}

TEST(QuendraInterface, MergeExRowBytesOfEveryLayoutAtAnOddWidth) {
    // 101 pixels: 51 pairs. Pitches of the output; the input uses the same.
    struct Case {
        // The shortest accepted rows follow from the 51 pairs: 51 x 4 = 204 bytes for packed YUYV,
        // 51 for each planar chroma plane and 102 for interleaved chroma. The Bayer rows show the
        // order of the checks: a short pitch gives kArg before the format is found unsupported.
        const char* format;
        int32_t p0, p1, p2;
        int32_t result;
    } cases[] = {
        {"YUV422_YUYV", 203, 0, 0, kArg},  {"YUV422_YUYV", 204, 0, 0, 0},
        {"YUV420_PLANAR", 101, 50, 51, kArg}, {"YUV420_PLANAR", 101, 51, 50, kArg},
        {"YUV420_PLANAR", 101, 51, 51, 0},  {"YUV422_SEMIPLANAR", 101, 101, 0, kArg},
        {"YUV422_SEMIPLANAR", 101, 102, 0, 0}, {"BAYER8_RGGB", 100, 0, 0, kArg},
        {"BAYER8_RGGB", 101, 0, 0, kUnsupported},  // described, but not merged
    };
    for (const Case& k : cases) {
        // The format is fixed when the Merger is built, so each case needs a new one.
        Merger m(1, 101, 101, k.format);
        ASSERT_EQ(m.result, 0);
        std::vector<uint8_t> planes[6];
        kivane_ImageDataEx d[2] = {};
        for (int32_t j = 0; j < 2; ++j) {
            // Three planes for the output (j = 0), then three for the input (j = 1). 256 bytes for
            // each of 101 rows covers the widest pitch, 204, and also the full-height chroma of
            // the 4:2:2 layouts.
            for (int32_t q = 0; q < 3; ++q) planes[j * 3 + q].assign(256 * 101, static_cast<uint8_t>(j));
            d[j].width = d[j].height = 101;
            d[j].plane0 = planes[j * 3].data();
            d[j].plane1 = planes[j * 3 + 1].data();
            d[j].plane2 = planes[j * 3 + 2].data();
            // Planes that a format does not use keep a pitch of 0, and the accepted cases show
            // that this is not an error.
            d[j].pitch0 = k.p0;
            d[j].pitch1 = k.p1;
            d[j].pitch2 = k.p2;
        }
        const kivane_ImageDataEx* inputs[1] = {&d[1]};
        EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &d[0], inputs, 1), k.result)
            << k.format << " " << k.p0 << " " << k.p1 << " " << k.p2;
    }
}

}  // namespace
