#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "kivane_quendra.h"

namespace {

constexpr int32_t kArg = static_cast<int32_t>(0x80000001u);
constexpr int32_t kState = static_cast<int32_t>(0x80000002u);
constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);

TEST(QuendraInterface, VersionNeedsNoHandle) {
    EXPECT_STREQ(kivane_Quendra_getVersion(), "Kivane Quendra Ver.4.0.2_TVK 2014/05/23");
}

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
        if (c.accepted)
            EXPECT_GT(size, 0) << c.w << "x" << c.h << " " << (c.name ? c.name : "null");
        else
            EXPECT_EQ(size, -1) << c.w << "x" << c.h << " " << (c.name ? c.name : "null");
    }
}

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
    EXPECT_GT(large, small + 2 * 18000000);  // holds at least two working frames
    // The engine's share plus the interface record and the executor.
    EXPECT_GT(large, zul_plix_Quendra_getBufferSize(4000, 3000, 28));
}

TEST(QuendraInterface, InitializeRefusesBadArgumentsAndSmallBuffers) {
    std::vector<uint8_t> buffer(1 << 16);
    kivane_QuendraHandle h = reinterpret_cast<kivane_QuendraHandle>(0x1234);
    EXPECT_EQ(kivane_Quendra_initialize(nullptr, buffer.data(), 65536, 1, nullptr), kArg);
    EXPECT_EQ(kivane_Quendra_initialize(&h, nullptr, 65536, 1, nullptr), kArg);
    EXPECT_EQ(kivane_Quendra_initialize(&h, buffer.data(), -1, 1, nullptr), kArg);
    EXPECT_EQ(kivane_Quendra_initialize(&h, buffer.data(), 65536, -1, nullptr), kArg);
    EXPECT_EQ(kivane_Quendra_initialize(&h, buffer.data(), 64, 1, nullptr), kMemory);
    EXPECT_EQ(kivane_Quendra_initialize(&h, buffer.data(), 0, 1, nullptr), kMemory);
    EXPECT_EQ(h, reinterpret_cast<kivane_QuendraHandle>(0x1234));  // slot untouched
}

TEST(QuendraInterface, HandleIsBoundToItsSlot) {
    Merger m(1);
    ASSERT_EQ(m.result, 0);
    kivane_QuendraHandle copy = m.handle;
    int32_t value = 0;
    EXPECT_EQ(kivane_Quendra_getImageAlignmentStatus(&copy, &value), kState);
    EXPECT_EQ(kivane_Quendra_getImageAlignmentStatus(&m.handle, &value), 0);
    EXPECT_EQ(kivane_Quendra_finalize(&copy), kState);
    kivane_QuendraHandle null = nullptr;
    EXPECT_EQ(kivane_Quendra_getMergeStatus(&null), kState);
    EXPECT_EQ(kivane_Quendra_getMergeStatus(nullptr), kArg);
}

TEST(QuendraInterface, FinalizeEmptiesTheSlotAndReturnsTheWholeArena) {
    Merger m(2);
    ASSERT_EQ(m.result, 0);
    kivane_QuendraHandle keep = m.handle;
    EXPECT_EQ(kivane_Quendra_finalize(&m.handle), 0);
    EXPECT_EQ(m.handle, nullptr);
    EXPECT_EQ(kivane_Quendra_finalize(&m.handle), kState);
    // A stale pointer put back into the slot no longer passes the check.
    m.handle = keep;
    int32_t value;
    EXPECT_EQ(kivane_Quendra_getFMSigma(&m.handle, &value), kState);
    m.handle = nullptr;
}

TEST(QuendraInterface, CallOrderErrors) {
    Merger m(0);
    ASSERT_EQ(m.result, 0);
    Frame420 out(128, 128, 0), in(128, 128, 50);
    const kivane_ImageData* inputs[1] = {&in.desc};
    // Nothing pending.
    EXPECT_EQ(kivane_Quendra_process(&m.handle), kState);
    EXPECT_EQ(kivane_Quendra_suspend(&m.handle), kState);
    EXPECT_EQ(kivane_Quendra_resume(&m.handle), kState);
    // Pending and driven by process, but not suspended.
    ASSERT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, inputs, 1), 1);
    EXPECT_EQ(kivane_Quendra_resume(&m.handle), kState);
    int32_t r;
    while ((r = kivane_Quendra_process(&m.handle)) == 1) {
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(kivane_Quendra_process(&m.handle), kState);
}

TEST(QuendraInterface, MergeNeedsAFormat) {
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
    Frame420 out(128, 128, 0), a(128, 128, 10), b(128, 128, 20), narrow(127, 128, 0), tiny(99, 128, 0);
    const kivane_ImageData* two[2] = {&a.desc, &b.desc};
    const kivane_ImageData* withNull[2] = {&a.desc, nullptr};
    const kivane_ImageData* withNarrow[2] = {&a.desc, &narrow.desc};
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
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, outFirst, 2), 0);
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, outSecond, 2), kArg);
    // An output whose chroma plane lies inside an input's luma plane.
    kivane_ImageData overlapping = out.desc;
    overlapping.plane1 = a.desc.plane0 + 64;
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &overlapping, two, 2), kArg);
    // Inputs may overlap each other.
    const kivane_ImageData* same[2] = {&a.desc, &a.desc};
    EXPECT_EQ(kivane_Quendra_merge(&m.handle, &out.desc, same, 2), 0);
    EXPECT_TRUE(out.guardIntact());
}

TEST(QuendraInterface, MergeExRefusesShortPitches) {
    Merger m(1, 101, 101);
    ASSERT_EQ(m.result, 0);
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
    out = desc(outY, outC, 0, 102);
    EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &out, inputs, 1), kArg);
    out = desc(outY, outC, 101, 102);
    EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &out, inputs, 1), 0);
    out = desc(outY, outC, 150, 190);
    EXPECT_EQ(kivane_Quendra_mergeEx(&m.handle, &out, inputs, 1), 0);
}

}  // namespace
