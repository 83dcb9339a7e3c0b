// The kivane_HDRChecker_* interface.
#define ZUL_PLIX_CHECKER_INSTANCE 1

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "checker/checker_fixture.h"
#include "checker/hdr_checker_context.h"
#include "core/result.h"
#include "kivane_hdrchecker.h"

namespace {

using namespace checker_test;
namespace r = zul_plix_result;

// Runs parallel to kCodes: the same index gives a format's name and the code that Frame is built
// with. The loops over both count to 9, so an entry added to one table needs its partner in the
// other and a new bound in those loops.
const char* const kFormats[] = {"YUV422_YUYV",       "YUV422_YVYU",       "YUV422_VYUY",
                                "YUV422_UYVY",       "YUV422_SEMIPLANAR", "YUV420_PLANAR",
                                "YUV420_SEMIPLANAR", "YVU422_SEMIPLANAR", "YVU420_SEMIPLANAR"};
const int32_t kCodes[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};

// A handle over a buffer of exactly getBufferSize bytes.
struct Handle {
    // sizeFormat lets a test size the buffer with one name and initialise with another. A name
    // such as NV21 makes getBufferSize answer -1, so it could not size its own buffer. The result
    // of initialize is kept in rc for the caller to check, because gtest's ASSERT macros cannot be
    // used in a constructor.
    Handle(int32_t w, int32_t h, const char* format = "YVU420_SEMIPLANAR", const char* sizeFormat = nullptr) {
        const int32_t size = kivane_HDRChecker_getBufferSize(w, h, sizeFormat != nullptr ? sizeFormat : format);
        EXPECT_GT(size, 0);
        // A refused size of -1 becomes an empty buffer here. Cast straight to size_t it would ask
        // for an enormous allocation.
        buffer.resize(static_cast<size_t>(size > 0 ? size : 0));
        rc = kivane_HDRChecker_initialize(&slot, buffer.data(), static_cast<uint32_t>(buffer.size()), w, h, format);
    }
    // This body runs before the members are destroyed, so the buffer that holds the record is
    // still alive. A successful finalize sets the slot to null, which is why a test may finalize
    // by itself without a second call here.
    ~Handle() {
        if (slot != nullptr) kivane_HDRChecker_finalize(&slot);
    }
    ck::HDRCheckerContext* context() { return static_cast<ck::HDRCheckerContext*>(slot); }
    std::vector<uint8_t> buffer;
    kivane_HDRCheckerHandle slot = nullptr;
    int32_t rc = -1;
};

using Answers = std::vector<int32_t>;

// Returns the four answers for one frame through a fresh handle. The checks are EXPECT and not
// ASSERT because ASSERT returns from the function without a value, which does not compile where
// Answers must be returned.
Answers answersOf(int32_t w, int32_t h, const char* format, const LumaFn& luma, int32_t level = 1) {
    Handle handle(w, h, format);
    EXPECT_EQ(handle.rc, 0);
    EXPECT_EQ(kivane_HDRChecker_setSensitivity(&handle.slot, level), 0);
    // Frame needs a code at construction, so the first one serves until the loop finds the name. A
    // format absent from kFormats would silently keep the layout of code 15.
    Frame frame(w, h, kCodes[0], luma);
    for (size_t i = 0; i < 9; ++i) {
        if (std::strcmp(kFormats[i], format) == 0) frame = Frame(w, h, kCodes[i], luma);
    }
    const kivane_ImageData data = frame.data();
    // Answers are 0 or 1, so a slot left at -1 shows that evaluate did not write it.
    int32_t result[4] = {-1, -1, -1, -1};
    EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, &data), 0);
    return {result[0], result[1], result[2], result[3]};
}

TEST(HDRCheckerInterface, Version) {
    EXPECT_STREQ(kivane_HDRChecker_getVersion(), "Kivane DR Checker Ver.1.1.0 2012/1/17");
}

TEST(HDRCheckerInterface, BufferSize) {
    struct Case {
        int32_t w, h;
        const char* format;
        int32_t size;
    };
    // The sizes follow from a divisor, long side / 201 + 1 in whole numbers, and then w/d * (h/d +
    // 256) + 7936. For 4000 x 3000 the divisor is 20, giving 200 * (150 + 256) + 7936 = 89136.
    // Turned to 3000 x 4000 it is 150 * (200 + 256) + 7936 = 76336, so width and height are not
    // interchangeable. Sides of 2 and 8192 are accepted, 1 and 8193 are refused with -1.
    const Case cases[] = {
        {2, 2, "YUV420_SEMIPLANAR", 8452},     {200, 200, "YVU420_SEMIPLANAR", 99136},
        {8192, 8192, "YUV422_UYVY", 98481},    {1920, 1080, "YUV420_PLANAR", 77824},
        {4000, 3000, "YVU422_SEMIPLANAR", 89136}, {3000, 4000, "YUV422_YUYV", 76336},
        {1, 100, "YUV420_SEMIPLANAR", -1},     {100, 1, "YUV420_SEMIPLANAR", -1},
        {8193, 100, "YUV420_SEMIPLANAR", -1},  {100, 8193, "YUV420_SEMIPLANAR", -1},
        {0, 0, "YUV420_SEMIPLANAR", -1},       {-5, 100, "YUV420_SEMIPLANAR", -1},
        {100, 100, "YUV422_YYUV", -1},         {100, 100, "UINT8", -1},
        {100, 100, "BAYER8_RGGB", -1},         {100, 100, "NV21", -1},
        {100, 100, "FLOAT", -1},               {100, 100, "RGB161616", -1},
        {100, 100, nullptr, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kivane_HDRChecker_getBufferSize(c.w, c.h, c.format), c.size)
            << c.w << "x" << c.h << " " << (c.format ? c.format : "(null)");
    }
    // Every accepted format gives the same size.
    for (const char* f : kFormats) EXPECT_EQ(kivane_HDRChecker_getBufferSize(640, 480, f), 640 / 4 * (480 / 4 + 256) + 7936);
}

TEST(HDRCheckerInterface, InitialisesAtExactlyTheBufferSizeOnAnUnalignedBuffer) {
    // Covers both limits, very thin frames and odd sides. 200 is the last long side with divisor
    // 1, and 201 is the first with divisor 2.
    const int32_t sizes[][2] = {{2, 2},    {200, 200},  {201, 201}, {8192, 8192}, {8192, 2},  {2, 8192},
                                {8192, 200}, {200, 8192}, {402, 401}, {1920, 1080}, {4000, 3000}, {7, 7}};
    for (const auto& s : sizes) {
        const int32_t size = kivane_HDRChecker_getBufferSize(s[0], s[1], "YUV420_SEMIPLANAR");
        ASSERT_GT(size, 0);
        // getBufferSize is not told where the buffer will start, so its answer has to be enough
        // for each of these offsets. The size passed to initialize stays the same while the start
        // moves.
        for (size_t misalign : {size_t{1}, size_t{4}, size_t{8}, size_t{15}}) {
            // The 32 spare bytes cover the worst start: up to 15 bytes to reach the boundary and
            // up to 15 more of misalignment.
            std::vector<uint8_t> storage(static_cast<size_t>(size) + 32);
            // Start at the given distance past a 16-byte boundary.
            uint8_t* base = storage.data() + ((16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16);
            kivane_HDRCheckerHandle slot = nullptr;
            EXPECT_EQ(kivane_HDRChecker_initialize(&slot, base + misalign, static_cast<uint32_t>(size), s[0], s[1],
                                                   "YUV420_SEMIPLANAR"),
                      0)
                << s[0] << "x" << s[1] << " +" << misalign;
            EXPECT_EQ(kivane_HDRChecker_finalize(&slot), 0);
        }
    }
}

TEST(HDRCheckerInterface, InitialiseFailuresLeaveTheSlotAlone) {
    std::vector<uint8_t> buffer(100000);
    // The value is only compared and never followed as a pointer. Being non-null, it also shows up
    // a failure path that clears the slot.
    kivane_HDRCheckerHandle slot = reinterpret_cast<kivane_HDRCheckerHandle>(uintptr_t{0x1234});
    EXPECT_EQ(kivane_HDRChecker_initialize(nullptr, buffer.data(), 100000, 100, 100, "YUV420_PLANAR"),
              r::kInvalidArgument);
    EXPECT_EQ(kivane_HDRChecker_initialize(&slot, nullptr, 100000, 100, 100, "YUV420_PLANAR"), r::kInvalidArgument);
    // Too small for the record, for the luma image, for one of the buffers.
    EXPECT_EQ(kivane_HDRChecker_initialize(&slot, buffer.data(), 0, 100, 100, "YUV420_PLANAR"), r::kOutOfMemory);
    EXPECT_EQ(kivane_HDRChecker_initialize(&slot, buffer.data(), 64, 100, 100, "YUV420_PLANAR"), r::kOutOfMemory);
    // Also the boundary used in the walk below, where kOutOfMemory alone does not tell whether the
    // record or the luma image failed to fit.
    const uint32_t record = sizeof(ck::HDRCheckerContext) + 32;
    EXPECT_EQ(kivane_HDRChecker_initialize(&slot, buffer.data(), record, 100, 100, "YUV420_PLANAR"), r::kOutOfMemory);
    // At 100 x 100 the divisor is 1, so the luma image takes 100 * 100 = 10000 bytes. The
    // remaining 64 are too few for the buffers after it, and that failure is reported as 1 instead
    // of kOutOfMemory.
    EXPECT_EQ(kivane_HDRChecker_initialize(&slot, buffer.data(), record + 10000 + 64, 100, 100, "YUV420_PLANAR"), 1);
    EXPECT_EQ(slot, reinterpret_cast<kivane_HDRCheckerHandle>(uintptr_t{0x1234}));
    // Walking the size up, the codes come in this order and end in success
    // at or below the buffer size.
    const int32_t size = kivane_HDRChecker_getBufferSize(100, 100, "YUV420_PLANAR");
    int32_t stage = 0;  // 0: record missing, 1: luma image missing, 2: a buffer missing, 3: done
    // The buffer size for 100 x 100 is 100 * 356 + 7936 = 43536, a multiple of 8, so the last step
    // tries exactly the promised size.
    for (uint32_t bytes = 0; bytes <= static_cast<uint32_t>(size); bytes += 8) {
        kivane_HDRCheckerHandle s = nullptr;
        const int32_t rc = kivane_HDRChecker_initialize(&s, buffer.data(), bytes, 100, 100, "YUV420_PLANAR");
        // kOutOfMemory stands for two stages, and the byte count decides between them. A code not
        // expected here maps to -1, which is below any stage and so fails the next check.
        const int32_t now = rc == 0 ? 3 : (rc == 1 ? 2 : (rc == r::kOutOfMemory ? (stage == 0 && bytes < record ? 0 : 1) : -1));
        // A stage may repeat or advance but not fall back: a larger buffer must not fail at an
        // earlier point than a smaller one did.
        ASSERT_GE(now, stage) << bytes;
        stage = now;
        if (rc == 0) {
            EXPECT_EQ(kivane_HDRChecker_finalize(&s), 0);
            break;
        }
        EXPECT_EQ(s, nullptr);
    }
    // Catches a walk that runs out of sizes without a single success.
    EXPECT_EQ(stage, 3);
}

TEST(HDRCheckerInterface, DefaultsAndSensitivity) {
    Handle handle(64, 48);
    ASSERT_EQ(handle.rc, 0);
    ASSERT_NE(handle.slot, nullptr);
    EXPECT_EQ(static_cast<void*>(handle.slot), static_cast<void*>(handle.context()));
    int32_t level = -1;
    EXPECT_EQ(kivane_HDRChecker_getSensitivity(&handle.slot, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(handle.context()->threshold, 180);
    EXPECT_EQ(handle.context()->flags, 1u);
    // Handle's default format is YVU420_SEMIPLANAR, the last pair in kFormats and kCodes.
    EXPECT_EQ(handle.context()->format, 28);
    EXPECT_EQ(handle.context()->width, 64);
    EXPECT_EQ(handle.context()->height, 48);
    struct Case {
        int32_t level;
        int32_t rc;
        int32_t sensitivity;
        int32_t threshold;
    };
    // The order of the rows matters, since each refused level is checked against the state left by
    // the row before. After level 0, both 3 and -1 must leave 0 and 130 in place; after level 2,
    // INT32_MIN must leave 2 and 200.
    const Case cases[] = {{0, 0, 0, 130},  {3, r::kInvalidArgument, 0, 130}, {-1, r::kInvalidArgument, 0, 130},
                          {2, 0, 2, 200},  {INT32_MIN, r::kInvalidArgument, 2, 200}, {1, 0, 1, 180}};
    for (const Case& c : cases) {
        EXPECT_EQ(kivane_HDRChecker_setSensitivity(&handle.slot, c.level), c.rc) << c.level;
        EXPECT_EQ(kivane_HDRChecker_getSensitivity(&handle.slot, &level), 0);
        EXPECT_EQ(level, c.sensitivity);
        EXPECT_EQ(handle.context()->threshold, c.threshold);
    }
    EXPECT_EQ(kivane_HDRChecker_getSensitivity(&handle.slot, nullptr), r::kInvalidArgument);
    EXPECT_EQ(kivane_HDRChecker_getSensitivity(nullptr, &level), r::kInvalidArgument);
    EXPECT_EQ(kivane_HDRChecker_setSensitivity(nullptr, 1), r::kInvalidArgument);
    kivane_HDRCheckerHandle empty = nullptr;
    EXPECT_EQ(kivane_HDRChecker_setSensitivity(&empty, 1), r::kInvalidState);
    EXPECT_EQ(kivane_HDRChecker_getSensitivity(&empty, &level), r::kInvalidState);
    // With both an empty slot and a null output, the null argument is reported first. evaluate
    // ranks these the other way round and answers kInvalidState for an empty slot with null
    // arguments.
    EXPECT_EQ(kivane_HDRChecker_getSensitivity(&empty, nullptr), r::kInvalidArgument);
}

TEST(HDRCheckerInterface, DecisionTable) {
    struct Case {
        int32_t levels[4];
        int32_t threshold;
        int32_t result[4];
    };
    // A level equal to the threshold counts as reached. Slots 0 and 1 form one pair, 3 and 2 the
    // other, and the outer slot of a pair wins: with 100, 200, 190, 185 against 180, slot 1 is set
    // because slot 0 falls short, but slot 2 stays 0 because slot 3 reached 180. The pairs do not
    // affect each other, so both ends can be set at once.
    const Case cases[] = {
        {{200, 250, 0, 0}, 180, {1, 0, 0, 0}},     {{100, 200, 190, 185}, 180, {0, 1, 0, 1}},
        {{179, 180, 180, 179}, 180, {0, 1, 1, 0}}, {{179, 179, 179, 179}, 180, {0, 0, 0, 0}},
        {{180, 180, 180, 180}, 180, {1, 0, 0, 1}}, {{255, 0, 0, 255}, 180, {1, 0, 0, 1}},
        {{130, 129, 130, 129}, 130, {1, 0, 1, 0}}, {{199, 200, 200, 199}, 200, {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        int32_t result[4] = {-1, -1, -1, -1};
        // Called directly, without a handle or a frame, so that exact levels one step either side
        // of the threshold can be given.
        ck::hdrCheckerDecide(c.levels, c.threshold, result);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(result[s], c.result[s]) << c.levels[0] << " slot " << s;
    }
}

TEST(HDRCheckerInterface, UniformFramesInEveryFormat) {
    for (const char* f : kFormats) {
        EXPECT_EQ(answersOf(400, 300, f, [](int32_t, int32_t) { return uint8_t{0}; }), (Answers{1, 0, 0, 0})) << f;
        EXPECT_EQ(answersOf(400, 300, f, [](int32_t, int32_t) { return uint8_t{255}; }), (Answers{0, 0, 0, 1})) << f;
        EXPECT_EQ(answersOf(400, 300, f, [](int32_t, int32_t) { return uint8_t{128}; }), (Answers{0, 0, 0, 0})) << f;
        // 7 x 7: the count thresholds are 0, so every level is 255.
        EXPECT_EQ(answersOf(7, 7, f, [](int32_t, int32_t) { return uint8_t{128}; }), (Answers{1, 0, 0, 1})) << f;
    }
}

TEST(HDRCheckerInterface, SameLumaGivesTheSameShrunkImageInEveryFormat) {
    // Odd sizes and every divisor pattern; chroma bytes differ by format and
    // must not matter.
    auto luma = [](int32_t x, int32_t y) { return static_cast<uint8_t>((x * 3 + y * 5) % 251); };
    // The long sides give the divisors 1, 2, 3, 4 and 5 in turn, for example 455 / 201 + 1 = 3. In
    // the fourth size the short side of 9 leaves only two whole steps of 4.
    const int32_t sizes[][2] = {{101, 37}, {299, 121}, {455, 301}, {803, 9}, {1001, 999}};
    for (const auto& s : sizes) {
        // The expected image is computed from the luma function itself and not from a frame's
        // bytes, so one result serves for the nine formats.
        const std::vector<uint8_t> expected =
            modelShrink(luma, s[0], s[1], (s[0] > s[1] ? s[0] : s[1]) / 201 + 1);
        for (size_t i = 0; i < 9; ++i) {
            Handle handle(s[0], s[1], kFormats[i]);
            ASSERT_EQ(handle.rc, 0);
            Frame frame(s[0], s[1], kCodes[i], luma);
            const kivane_ImageData data = frame.data();
            int32_t result[4];
            ASSERT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, &data), 0) << kFormats[i];
            // Refers into the record inside the handle's buffer, so it must be read before the
            // handle goes out of scope at the end of this pass.
            const ck::Image& shrunk = handle.context()->checker.luma;
            ASSERT_EQ(static_cast<size_t>(shrunk.width) * shrunk.height, expected.size());
            // A single comparison over width times height also requires the shrunk rows to lie
            // back to back without padding.
            EXPECT_EQ(std::memcmp(shrunk.plane0, expected.data(), expected.size()), 0)
                << kFormats[i] << " " << s[0] << "x" << s[1];
        }
    }
}

TEST(HDRCheckerInterface, EvaluateRefusalsInOrderAndTheResultUntouched) {
    Handle handle(40, 30, "YUV420_PLANAR");
    ASSERT_EQ(handle.rc, 0);
    Frame frame(40, 30, 25, [](int32_t, int32_t) { return uint8_t{0}; });
    kivane_ImageData good = frame.data();
    kivane_ImageData narrow = good;
    // One pixel off is enough for a refusal: the image must have the size that was given to
    // initialize.
    narrow.width = 39;
    kivane_ImageData low = good;
    low.height = 29;
    kivane_ImageData noPlane = good;
    noPlane.plane0 = nullptr;
    kivane_HDRCheckerHandle empty = nullptr;
    // The baseline after initialize. Both a refused and a successful evaluate must bring the arena
    // back to it.
    const uint32_t inUse = handle.context()->env.heap.bytesInUse;

    int32_t result[4] = {7, 7, 7, 7};
    // Several arguments are bad at once in these two calls, so the code returned shows which check
    // comes first: the slot's address, then the handle in it, then the result and image pointers.
    EXPECT_EQ(kivane_HDRChecker_evaluate(nullptr, nullptr, nullptr), r::kInvalidArgument);
    EXPECT_EQ(kivane_HDRChecker_evaluate(&empty, nullptr, nullptr), r::kInvalidState);
    EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, nullptr, &good), r::kInvalidArgument);
    EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, nullptr), r::kInvalidArgument);
    EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, &narrow), r::kInvalidArgument);
    EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, &low), r::kInvalidArgument);
    EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, &noPlane), r::kInvalidArgument);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(result[s], 7);
    // Nothing was allocated for the frame without planes.
    EXPECT_EQ(handle.context()->env.heap.bytesInUse, inUse);
    // A record whose initialised bit is clear.
    handle.context()->flags = 0;
    // Every argument is valid here, so only the cleared bit can cause the refusal. finalize
    // refuses as well and releases nothing, which is why the record works again below.
    EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, &good), r::kInvalidState);
    EXPECT_EQ(kivane_HDRChecker_setSensitivity(&handle.slot, 0), r::kInvalidState);
    EXPECT_EQ(kivane_HDRChecker_finalize(&handle.slot), r::kInvalidState);
    // The bit must be restored before the test ends, or the finalize in Handle's destructor would
    // be refused too.
    handle.context()->flags = 1;
    EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, &good), 0);
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(handle.context()->env.heap.bytesInUse, inUse);
}

TEST(HDRCheckerInterface, UnknownFormatFailsAtEvaluate) {
    for (const char* name : {"NV21", "UINT8", "RGB888"}) {
        Handle handle(50, 40, name, "YUV420_SEMIPLANAR");
        ASSERT_EQ(handle.rc, 0) << name;
        // UINT8 and RGB888 are known names with codes of their own, while NV21 gets 255, the same
        // code that a null name gets below. initialize accepts all of them and leaves the refusal
        // to evaluate.
        EXPECT_EQ(handle.context()->format, std::string(name) == "UINT8" ? 56 : (std::string(name) == "RGB888" ? 1 : 255));
        // Three bytes per pixel is enough for RGB888, the largest pixel among the names tried, and
        // the one block stands in for the three planes.
        std::vector<uint8_t> plane(50 * 40 * 3, 0);
        kivane_ImageData data{50, 40, plane.data(), plane.data(), plane.data()};
        int32_t result[4] = {7, 7, 7, 7};
        // UINT8 is evaluated successfully although getBufferSize refuses it, which is why the
        // handle borrows another format's size.
        const int32_t expected = std::string(name) == "UINT8" ? 0 : r::kUnsupported;
        EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, &data), expected) << name;
        if (expected != 0) {
            EXPECT_EQ(result[0], 7);
        }
    }
    kivane_HDRCheckerHandle slot = nullptr;
    std::vector<uint8_t> buffer(static_cast<size_t>(kivane_HDRChecker_getBufferSize(50, 40, "YUV422_YUYV")));
    ASSERT_EQ(kivane_HDRChecker_initialize(&slot, buffer.data(), static_cast<uint32_t>(buffer.size()), 50, 40, nullptr), 0);
    EXPECT_EQ(static_cast<ck::HDRCheckerContext*>(slot)->format, 255);
    EXPECT_EQ(kivane_HDRChecker_finalize(&slot), 0);
}

TEST(HDRCheckerInterface, ShortSideBelowTheDivisor) {
    // The divisor is 8192 / 201 + 1 = 41, and 40 / 41 is 0, so no shrunk row remains. initialize
    // still succeeds, and the refusal comes from evaluate.
    Handle handle(8192, 40, "YUV422_SEMIPLANAR");
    ASSERT_EQ(handle.rc, 0);
    Frame frame(8192, 40, 24, [](int32_t, int32_t) { return uint8_t{0}; });
    const kivane_ImageData data = frame.data();
    int32_t result[4] = {7, 7, 7, 7};
    // The second pass shows that the first refusal left the handle in the same state.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(kivane_HDRChecker_evaluate(&handle.slot, result, &data), r::kOutOfMemory);
        EXPECT_EQ(result[0], 7);
        EXPECT_EQ(result[3], 7);
    }
}

TEST(HDRCheckerInterface, FinalizeOrderAndStaleHandles) {
    kivane_HDRCheckerHandle copy = nullptr;
    {
        Handle handle(30, 30);
        ASSERT_EQ(handle.rc, 0);
        // Finalize clears only the slot it is given, so this copy keeps pointing at the old
        // record.
        copy = handle.slot;
        EXPECT_EQ(kivane_HDRChecker_finalize(&handle.slot), 0);
        EXPECT_EQ(handle.slot, nullptr);
        EXPECT_EQ(kivane_HDRChecker_finalize(&handle.slot), r::kInvalidState);
        EXPECT_EQ(kivane_HDRChecker_finalize(nullptr), r::kInvalidArgument);
        // A copy of the slot taken before finalize no longer passes (the
        // buffer is still alive here).
        Frame frame(30, 30, 28, [](int32_t, int32_t) { return uint8_t{0}; });
        const kivane_ImageData data = frame.data();
        // The 7s here and the 9 in level are markers: refused calls must leave the caller's
        // outputs as they were.
        int32_t result[4] = {7, 7, 7, 7};
        int32_t level = 9;
        EXPECT_EQ(kivane_HDRChecker_evaluate(&copy, result, &data), r::kInvalidState);
        EXPECT_EQ(kivane_HDRChecker_setSensitivity(&copy, 0), r::kInvalidState);
        EXPECT_EQ(kivane_HDRChecker_getSensitivity(&copy, &level), r::kInvalidState);
        EXPECT_EQ(kivane_HDRChecker_finalize(&copy), r::kInvalidState);
        EXPECT_EQ(result[0], 7);
        EXPECT_EQ(level, 9);
    }
}

TEST(HDRCheckerInterface, FinalizeReturnsEveryBlockToTheArena) {
    std::vector<uint8_t> buffer(static_cast<size_t>(kivane_HDRChecker_getBufferSize(640, 480, "YUV422_UYVY")));
    kivane_HDRCheckerHandle slot = nullptr;
    ASSERT_EQ(kivane_HDRChecker_initialize(&slot, buffer.data(), static_cast<uint32_t>(buffer.size()), 640, 480,
                                           "YUV422_UYVY"),
              0);
    Frame frame(640, 480, 20, [](int32_t x, int32_t) { return uint8_t(x); });
    const kivane_ImageData data = frame.data();
    int32_t result[4];
    ASSERT_EQ(kivane_HDRChecker_evaluate(&slot, result, &data), 0);
    // The arena's place in the buffer, from the record before it goes.
    ck::Environment env = static_cast<ck::HDRCheckerContext*>(slot)->env;
    ASSERT_EQ(kivane_HDRChecker_finalize(&slot), 0);
    // The buffer's headers now show a single free block over the arena.
    EXPECT_EQ(zul_plix_ck_quendra_Heap2_checks(&env.heap), 1);
    const auto* first = reinterpret_cast<const ck::Heap2Block*>(env.heap.base);
    // The size field carries the in-use bit as well, so equality proves two things: the first
    // block is free, and it spans the whole arena. A block left behind or not merged would make it
    // smaller.
    EXPECT_EQ(first->size, env.heap.size);  // one free block, in-use bit clear
}

TEST(HDRCheckerInterface, LogLines) {
    Frame frame(20, 20, 15, [](int32_t, int32_t) { return uint8_t{255}; });
    const kivane_ImageData data = frame.data();
    std::vector<uint8_t> buffer(20000);
    kivane_HDRCheckerHandle slot = nullptr;
    int32_t result[4];
    // Capturing must start before the first call and end before the comparison, as the expected
    // text is the complete output of the five calls.
    testing::internal::CaptureStderr();
    // Even a refused initialize logs the version line. A refused evaluate logs its start but no
    // end, and finalize logs nothing, so five calls give five lines.
    kivane_HDRChecker_initialize(nullptr, nullptr, 0, 0, 0, nullptr);
    kivane_HDRChecker_initialize(&slot, buffer.data(), 20000, 20, 20, "YUV422_YUYV");
    kivane_HDRChecker_evaluate(nullptr, result, &data);
    kivane_HDRChecker_evaluate(&slot, result, &data);
    kivane_HDRChecker_finalize(&slot);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "D/Version info :: Kivane DR Checker Ver.1.1.0 2012/1/17\n"
              "D/Version info :: Kivane DR Checker Ver.1.1.0 2012/1/17\n"
              "D/kivane_HDRChecker_evaluate Start__:  \n"
              "D/kivane_HDRChecker_evaluate Start__:  \n"
              "D/kivane_HDRChecker_evaluate End__: result[]=0,0,0,1\n");
}

TEST(HDRCheckerInterface, MeanBrightness) {
    // 150 x 150 planar: the four bytes at (0,0), (100,0), (0,100), (100,100).
    std::vector<uint8_t> y(150 * 150 * 3 / 2, 9);
    y[0] = 10;
    y[100] = 20;
    y[100 * 150] = 31;
    y[100 * 150 + 100] = 42;
    // The second chroma plane starts after the luma and a quarter as much again: 22500 * 5 / 4 =
    // 28125.
    kivane_ImageData planar{150, 150, y.data(), y.data() + 150 * 150, y.data() + 150 * 150 * 5 / 4};
    EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&planar, "YUV420_PLANAR"), (10 + 20 + 31 + 42) / 4);
    for (const char* f : {"YUV422_SEMIPLANAR", "YUV420_SEMIPLANAR", "YVU422_SEMIPLANAR", "YVU420_SEMIPLANAR"}) {
        EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&planar, f), 25) << f;
    }
    // 250-wide packed rows of 500 bytes: groups at 0, 200 and 400 of each
    // grid row, two luma bytes each.
    for (const char* f : {"YUV422_YUYV", "YUV422_YVYU", "YUV422_VYUY", "YUV422_UYVY"}) {
        // Index 7 is the first letter after the prefix YUV422_. A Y there puts luma at bytes 0 and
        // 2 of a group; otherwise it sits at bytes 1 and 3.
        const bool lumaFirst = f[7] == 'Y';
        std::vector<uint8_t> packed(2 * 250 * 120, 0);
        int32_t sum = 0;
        for (int32_t row : {0, 100}) {
            for (int32_t off : {0, 200, 400}) {
                uint8_t* g = packed.data() + row * 500 + off;
                // The cast can wrap: in row 100 at offset 400 the value is 200 + 100 + 1 = 301,
                // stored as 45. The sum adds the stored byte, so it still matches what is read.
                const uint8_t a = static_cast<uint8_t>(off / 2 + row + 1);
                const uint8_t b = static_cast<uint8_t>(off / 4 + row + 3);
                g[lumaFirst ? 0 : 1] = a;
                g[lumaFirst ? 2 : 3] = b;
                g[lumaFirst ? 1 : 0] = 250;  // chroma, not read
                g[lumaFirst ? 3 : 2] = 250;
                sum += a + b;
            }
        }
        kivane_ImageData d{250, 120, packed.data(), nullptr, nullptr};
        // Two grid rows with three groups of two luma bytes make 12 samples. Their sum is 1268, so
        // the mean is 105 after rounding down.
        EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&d, f), sum / 12) << f;
    }
    // Refusals.
    EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&planar, "YUV422_YYUV"), -1);
    EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&planar, "RGB888"), -1);
    EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&planar, "UINT8"), -1);
    EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&planar, nullptr), -1);
    EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(nullptr, "YUV420_PLANAR"), -1);
    // Each broken image starts again from the good one, so just one field is wrong per call.
    kivane_ImageData broken = planar;
    broken.plane0 = nullptr;
    EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&broken, "YUV420_PLANAR"), -1);
    broken = planar;
    broken.width = 0;
    EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&broken, "YUV420_PLANAR"), -1);
    broken = planar;
    broken.height = -3;
    EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&broken, "YUV420_PLANAR"), -1);
}

TEST(HDRCheckerInterface, MeanBrightnessStaysInsideOddWidthPackedRows) {
    // 101 x 101 in rows of 2 x 101 bytes, exactly the frame: the group of
    // pixel 100 has no second pixel, so only its first luma byte counts.
    for (const char* f : {"YUV422_YUYV", "YUV422_UYVY"}) {
        const int32_t first = f[7] == 'Y' ? 0 : 1;
        // Allocated without slack. A full group at pixel 100 would cover bytes 200 to 203 of a
        // 202-byte row, and in row 100 that runs past the end of the buffer.
        std::vector<uint8_t> packed(2 * 101 * 101, 0);
        for (int32_t row : {0, 100}) {
            for (int32_t x : {0, 100}) {
                uint8_t* g = packed.data() + 2 * (row * 101 + x);
                g[first] = 40;
                // Only the group at pixel 0 has a second luma byte. At pixel 100 that position
                // already belongs to the next row.
                if (x == 0) g[first + 2] = 60;
            }
        }
        kivane_ImageData d{101, 101, packed.data(), nullptr, nullptr};
        // Each of the two grid rows gives three samples, so 280 / 6 = 46. Counting the absent
        // pixel as a sample of 0 would give 280 / 8 = 35.
        EXPECT_EQ(kivane_HDRChecker_getMeanBrightness(&d, f), (2 * (40 + 60) + 2 * 40) / 6) << f;
    }
}

}  // namespace
