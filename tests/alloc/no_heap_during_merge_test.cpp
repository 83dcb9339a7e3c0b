// Counts calls of the system allocator while a merge runs: everything the
// merger needs must come from the caller's work buffer. The counting
// allocator replaces malloc and operator new in this program; it is left out
// under AddressSanitizer, whose own allocator must stay in place.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "engine/align_step.h"
#include "engine/engine.h"
#include "engine/ghost_step.h"
#include "engine/interface.h"
#include "image/image.h"
#include "kernels/blend.h"
#include "kernels/ghost.h"
#include "kivane_hdrchecker.h"
#include "kivane_quendra.h"
#include "support/burst.h"
#include "support/two_frame_top.h"

#if defined(__SANITIZE_ADDRESS__)
// The value 0 removes the replacements below and also makes each test skip itself through the
// guard at its top.
#define QUENDRA_COUNTING_ALLOCATOR 0
#else
#define QUENDRA_COUNTING_ALLOCATOR 1
#endif

namespace {
// On only around the calls under test, so that the vectors, frames and gtest itself may use the
// heap outside that window.
std::atomic<bool> gCounting{false};
// Releases are counted as well as allocations, so a merge that frees a block taken earlier fails
// too.
std::atomic<long> gCalls{0};
// Runs inside malloc, so it must not allocate: that would call malloc again without end. Relaxed
// order is enough because no other data is handed between threads through these two values.
inline void count() {
    if (gCounting.load(std::memory_order_relaxed)) gCalls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if QUENDRA_COUNTING_ALLOCATOR
extern "C" {
// The C library's own entry points under other names. The replacements forward to them, since a
// call to malloc from within malloc would only reach itself.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    count();
    // Both factors are passed on unmultiplied, so the check for an overflowing product stays with
    // the C library.
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    // One count per call, whether the block grows, shrinks or moves.
    count();
    return __libc_realloc(p, n);
}
void free(void* p) {
    // Freeing a null pointer does nothing, so it is not counted as use of the heap.
    if (p != nullptr) count();
    __libc_free(p);
}
int posix_memalign(void** out, size_t align, size_t n) {
    count();
    void* p = __libc_memalign(align, n);
    // Failure is reported through the return value, and *out keeps its old content.
    if (p == nullptr) return 12;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t align, size_t n) {
    count();
    return __libc_memalign(align, n);
}
}

void* operator new(size_t n) {
    count();
    // Goes straight to the C library instead of through malloc, so that one new counts once. A
    // size of 0 becomes 1 because operator new must return a non-null pointer even then.
    void* p = __libc_malloc(n == 0 ? 1 : n);
    // Ends the program where the standard operator would throw std::bad_alloc.
    if (p == nullptr) std::abort();
    return p;
}
// The array form, like the array and sized forms of delete below, forwards to the plain one and
// adds no count of its own.
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    if (p != nullptr) count();
    __libc_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
#endif

namespace {

// A semiplanar 4:2:0 frame in one block: w * h luma bytes, then half as many of interleaved
// chroma, so 160 x 120 takes 19200 + 9600 = 28800 bytes. Luma and chroma both start at v. desc
// points into data, so a copy of a Frame would still describe the bytes of the first one.
struct Frame {
    Frame(int32_t w, int32_t h, uint8_t v) : data(static_cast<size_t>(w) * h * 3 / 2, v) {
        desc.width = w;
        desc.height = h;
        desc.plane0 = data.data();
        desc.plane1 = data.data() + static_cast<size_t>(w) * h;
        desc.plane2 = nullptr;
    }
    std::vector<uint8_t> data;
    kivane_ImageData desc{};
};

TEST(NoHeapDuringMerge, MergeProcessAndParametersUseOnlyTheWorkBuffer) {
#if !QUENDRA_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    // The counter sees the allocations of this program.
    gCalls = 0;
    // Proves that the replacements are linked in; without this, a count of 0 further down would
    // mean nothing. Up to six calls are seen here: malloc and free, then two allocations and two
    // releases for the vector object and its storage. Compilers may drop matching pairs, and the
    // bound of 4 leaves room for one such pair.
    gCounting = true;
    void* probe = std::malloc(24);
    std::free(probe);
    auto* object = new std::vector<int>(3);
    delete object;
    gCounting = false;
    ASSERT_GE(gCalls.load(), 4);

    // Thread creation by the C library allocates its own thread records, so
    // the merges counted here run on the caller's thread (counts 0 and 1).
    for (int32_t threads : {0, 1}) {
        const int32_t w = 160, h = 120;
        int32_t size = kivane_Quendra_getBufferSize(w, h, "YVU420_SEMIPLANAR");
        ASSERT_GT(size, 0);
        // Exactly the size that getBufferSize reports, so the merge also has to manage with that
        // much.
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        Frame out(w, h, 0), a(w, h, 60), b(w, h, 180);
        const kivane_ImageData* inputs[2] = {&a.desc, &b.desc};
        kivane_QuendraHandle handle = nullptr;
        ASSERT_EQ(kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr), 0);

        // Reset for each run, after the buffer, the frames and the handle have been set up, so
        // their allocations stay out of the total.
        gCalls = 0;
        gCounting = true;
        // The codes are joined with OR, so an error in one call stays visible in r while the later
        // calls still run.
        int32_t r = kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR");
        r |= kivane_Quendra_setMergeSmoothnessLevel(&handle, 3);
        // A result of 1 asks for another call of process; any other value, 0 or an error, ends the
        // loop.
        int32_t m = kivane_Quendra_merge(&handle, &out.desc, inputs, 2);
        while (m == 1) m = kivane_Quendra_process(&handle);
        int32_t status = kivane_Quendra_getMergeStatus(&handle);
        // Counting stops before the first expectation, because gtest may allocate while it builds
        // a message.
        gCounting = false;

        EXPECT_EQ(r, 0);
        EXPECT_EQ(m, 0);
        EXPECT_EQ(status, 1);  // flat frames give the tracker nothing: the fall-back to the reference
        EXPECT_EQ(gCalls.load(), 0) << "system allocator called during a merge, threads " << threads;
        EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
    }
}

TEST(NoHeapDuringMerge, TwoFrameMergeUsesOnlyTheWorkBuffer) {
#if !QUENDRA_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    // Both thread counts with fine merging on and off; each run gets a fresh buffer and handle, so
    // nothing carries over from the one before.
    const struct {
        int32_t threads, fine;
    } runs[] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    for (auto [threads, fine] : runs) {
        const int32_t w = 160, h = 120;
        int32_t size = kivane_Quendra_getBufferSize(w, h, "YVU420_SEMIPLANAR");
        ASSERT_GT(size, 0);
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        Frame out(w, h, 0), a(w, h, 180), b(w, h, 60);
        // Only the first luma row changes: a ramp from 60 at x = 0 to 219 at x = 159, which still
        // fits a byte. The rest of the reference stays at 180.
        for (int32_t x = 0; x < w; ++x) a.data[static_cast<size_t>(x)] = static_cast<uint8_t>(x + 60);
        const kivane_ImageData* inputs[2] = {&a.desc, &b.desc};
        kivane_QuendraHandle handle = nullptr;
        ASSERT_EQ(kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr), 0);
        ASSERT_EQ(kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR"), 0);
        ASSERT_EQ(kivane_Quendra_setFineMergingStatus(&handle, fine), 0);
        // The last merge takes its correction-table block the first time.
        ASSERT_EQ(kivane_Quendra_setColorCorrectionParameters(&handle, 4, 1100, 900, 2, 1000, 1000), 0);
        // Input 0 is the reference, input 1 a darker frame.
        quendra_test::useTwoFrameTop(handle);
        // The means are set by hand to the fill values of a and b; the ramp in the first row of a
        // is not reflected in them.
        quendra_test::gTwoFrameMeans = {180, 60};

        gCalls = 0;
        gCounting = true;
        int32_t m = kivane_Quendra_merge(&handle, &out.desc, inputs, 2);
        while (m == 1) m = kivane_Quendra_process(&handle);
        gCounting = false;

        EXPECT_EQ(m, 0);
        EXPECT_EQ(gCalls.load(), 0) << "system allocator called during a two-frame merge, threads " << threads
                                    << ", fine merging " << fine;
        EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
    }
}

// A smooth texture: hashed lattice values interpolated over 12 pixels.
uint8_t texture(int32_t x, int32_t y) {
    // The value depends on i and j alone, so shifted coordinates give the same picture moved. The
    // top 7 bits of the product make 0..127, and adding 64 gives 64..191. The unsigned products
    // wrap by definition.
    auto lattice = [](int32_t i, int32_t j) {
        uint32_t v = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(j) * 40503u;
        v ^= v >> 13;
        return static_cast<int32_t>((v * 0x5bd1e995u) >> 25) + 64;
    };
    // Cell number and place within the cell: x = 30 gives i = 2 and fx = 6, halfway between two
    // lattice points. Coordinates must not be negative, since / and % round toward zero; the
    // callers add at least 18.
    const int32_t i = x / 12, j = y / 12, fx = x % 12, fy = y % 12;
    const int32_t top = lattice(i, j) * (12 - fx) + lattice(i + 1, j) * fx;
    const int32_t bottom = lattice(i, j + 1) * (12 - fx) + lattice(i + 1, j + 1) * fx;
    // The weights add up to 12 in each direction, so 144 brings the sum back to the range of the
    // lattice values.
    return static_cast<uint8_t>((top * (12 - fy) + bottom * fy) / 144);
}

// Pushes the alignment step with the exposure measures of a two-frame burst
// (position 1 darker than the reference).
int32_t pushAlignment(zul_plix::Quendra* e) {
    // Sets by hand what the alignment step is to find: frame 0 gets mean 128 and frame 1 gets 88.
    // order becomes {1, 0}, the darker frame first, and rank is its inverse, so the two must be
    // changed together.
    for (int32_t i = 0; i < 2; ++i) {
        e->mean[i] = 128 - 40 * i;
        e->deviation[i] = 30;
        e->order[i] = 1 - i;
        e->rank[1 - i] = i;
    }
    return zul_plix_Quendrama2_VM_alignImages(e);
}

TEST(NoHeapDuringMerge, AlignmentThumbnailAndReliableRectangleUseOnlyTheWorkBuffer) {
#if !QUENDRA_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    const int32_t w = 256, h = 192;
    int32_t size = kivane_Quendra_getBufferSize(w, h, "YVU420_SEMIPLANAR");
    ASSERT_GT(size, 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    Frame out(w, h, 0), a(w, h, 128), b(w, h, 128), thumb(100, 100, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Both frames sample the same texture, b from 3 pixels further right and 2 further up,
            // so a pixel of b at (x, y) shows what a has at (x + 3, y - 2). Three quarters of
            // 64..191 is 48..143, so b is darker without clipping. The chroma of both stays flat
            // at 128.
            a.data[static_cast<size_t>(y) * w + x] = texture(x + 20, y + 20);
            b.data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(texture(x + 23, y + 18) * 3 / 4);
        }
    const kivane_ImageData* inputs[2] = {&a.desc, &b.desc};
    kivane_QuendraHandle handle = nullptr;
    ASSERT_EQ(kivane_Quendra_initialize(&handle, buffer.data(), size, 1, nullptr), 0);
    // Must come after initialize, which sets the handle, and before merge, so that the merge
    // starts from pushAlignment.
    static_cast<zul_plix::QuendraContext*>(handle)->engine.pushTop = pushAlignment;

    gCalls = 0;
    gCounting = true;
    int32_t r = kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR");
    r |= kivane_Quendra_setAutoScalingStatus(&handle, 0);
    r |= kivane_Quendra_setZoom(&handle, 1.25);
    // No process loop here: with a thread count of 1 the merge has to finish within this call,
    // which the check of m against 0 confirms.
    const int32_t m = kivane_Quendra_merge(&handle, &out.desc, inputs, 2);
    const int32_t status = kivane_Quendra_getMergeStatus(&handle);
    // Starts as zeros, which would fail the check rect[2] > rect[0] below, so that check also
    // shows that getReliableRect wrote a result.
    int32_t rect[4] = {};
    r |= kivane_Quendra_getReliableRect(&handle, rect);
    // Comes after the merge because it scales the finished output, here from 256 x 192 into a 100
    // x 100 frame.
    r |= kivane_Quendra_makeThumbnail(&handle, &thumb.desc, &out.desc);
    gCounting = false;

    EXPECT_EQ(r, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(status, 0);  // aligned
    EXPECT_GT(rect[2], rect[0]);
    EXPECT_EQ(gCalls.load(), 0) << "system allocator called during alignment";
    EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
}

TEST(NoHeapDuringMerge, CheckerUsesOnlyItsWorkBuffer) {
#if !QUENDRA_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    // Everything from initialisation to finalisation, logs included, runs in
    // the caller's buffer; the sizes cover both a shrunk and an unshrunk frame.
    for (const auto& size : {std::pair<int32_t, int32_t>{640, 480}, {120, 90}}) {
        const int32_t w = size.first, h = size.second;
        const int32_t bytes = kivane_HDRChecker_getBufferSize(w, h, "YVU420_SEMIPLANAR");
        ASSERT_GT(bytes, 0);
        std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
        Frame frame(w, h, 40);  // mildly dark at threshold 130
        // A slot that evaluate leaves unwritten keeps its -1 and upsets the weighted sum checked
        // below.
        int32_t result[4] = {-1, -1, -1, -1};
        kivane_HDRCheckerHandle handle = nullptr;

        gCalls = 0;
        gCounting = true;
        int32_t rc = kivane_HDRChecker_initialize(&handle, buffer.data(), static_cast<uint32_t>(bytes), w, h,
                                                  "YVU420_SEMIPLANAR");
        rc |= kivane_HDRChecker_setSensitivity(&handle, 0);
        rc |= kivane_HDRChecker_evaluate(&handle, result, &frame.desc);
        // Takes no handle: it works from the frame and the format name alone, and a flat frame of
        // 40 must give exactly 40.
        const int32_t mean = kivane_HDRChecker_getMeanBrightness(&frame.desc, "YVU420_SEMIPLANAR");
        rc |= kivane_HDRChecker_finalize(&handle);
        gCounting = false;

        EXPECT_EQ(rc, 0);
        EXPECT_EQ(mean, 40);
        // Weights of 1, 2, 4 and 8 pack the four slots into one number. With slots of 0 or 1, a
        // total of 1 means that slot 1 is set and the others are clear.
        EXPECT_EQ(result[1] + 2 * result[0] + 4 * result[2] + 8 * result[3], 1) << w << "x" << h;
        EXPECT_EQ(gCalls.load(), 0) << "system allocator called by the checker, " << w << "x" << h;
    }
}

// The frames in exposure order as they come (the first the darkest), then
// the ghost-removal step on its own.
int32_t pushGhostRemoval(zul_plix::Quendra* e) {
    for (int32_t p = 0; p < e->n; ++p) {
        e->order[p] = p;
        e->rank[p] = p;
    }
    return zul_plix_Quendrama2_VM_removeGhost(e);
}

// A textured scene at a gain with a dark square at x0.
void paintScene(Frame* f, int32_t w, int32_t h, double gain, int32_t x0) {
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // A fine pattern of 0..96 over a checkerboard of 16-pixel tiles, 40..196 in total.
            // Gain 1.1 takes the top to 216, so nothing wraps in the byte.
            int32_t v = 40 + ((x * 7 + y * 13) % 97) + ((x / 16 + y / 16) % 2) * 60;
            // The square is 24 x 24 and at 16 lies below the scene's minimum of 40. The test puts
            // it at x = 30 in one frame and x = 100 in the other, so it is the one thing that
            // moves between them.
            if (x >= x0 && x < x0 + 24 && y >= 40 && y < 64) v = 16;
            f->data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v * gain + 0.5);
        }
}

TEST(NoHeapDuringMerge, GhostRemovalUsesOnlyTheWorkBuffer) {
#if !QUENDRA_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    for (int32_t threads : {0, 1}) {
        const int32_t w = 160, h = 120;
        // The engine gets 4 MiB beyond the reported size in this test, so a pass here says nothing
        // about whether getBufferSize alone is enough.
        const int32_t size = kivane_Quendra_getBufferSize(w, h, "YVU420_SEMIPLANAR") + (4 << 20);
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        Frame out(w, h, 0), a(w, h, 128), b(w, h, 128);
        paintScene(&a, w, h, 1.0, 30);
        paintScene(&b, w, h, 1.1, 100);
        // Kept for comparison, because the step writes its replacement into the input frame's own
        // pixels although the descriptors are passed as const.
        const std::vector<uint8_t> before = b.data;
        const kivane_ImageData* inputs[2] = {&a.desc, &b.desc};
        kivane_QuendraHandle handle = nullptr;
        ASSERT_EQ(kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr), 0);
        ASSERT_EQ(kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR"), 0);
        static_cast<zul_plix::QuendraContext*>(handle)->engine.pushTop = pushGhostRemoval;

        gCalls = 0;
        gCounting = true;
        int32_t m = kivane_Quendra_merge(&handle, &out.desc, inputs, 2);
        while (m == 1) m = kivane_Quendra_process(&handle);
        gCounting = false;

        EXPECT_EQ(m, 0);
        EXPECT_NE(b.data, before);  // the ghost was replaced
        EXPECT_EQ(gCalls.load(), 0) << "system allocator called during ghost removal, threads " << threads;
        EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
    }
}

// The blend and ghost-removal kernels of every layout, pushed and run on the
// caller's thread, take their frames, argument blocks and local frames from
// the engine's arena only.
TEST(NoHeapDuringMerge, KernelsOfEveryLayoutUseOnlyTheArena) {
#if !QUENDRA_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    const int32_t w = 61, h = 45, s = 4;
    for (int32_t format : {15, 16, 19, 20, 24, 25, 26, 27, 28})
        for (int32_t threads : {0, 1}) {
            // Declared first and so released last: the environment, the engine and the frames'
            // pixels all live in these 2 MiB.
            std::vector<uint8_t> arena(1u << 21);
            zul_plix::Environment env{};
            zul_plix::Quendra engine{};
            // The engine is built on the environment and the images on its heap, so this comes
            // first; the teardown at the end runs the other way round, engine before environment.
            zul_plix_construct_Environment(&env, arena.data(), static_cast<int32_t>(arena.size()));
            zul_plix_construct_Quendra(&engine, &env, threads);
            zul_plix_Quendra_init(&engine);
            // Frames with pixels of their own in the arena.
            zul_plix::Image frames[3];
            for (zul_plix::Image& f : frames) {
                zul_plix_construct_Image(&f, &env.heap);
                ASSERT_EQ(zul_plix_Image_init(&f, w, h, nullptr, format), 0);
            }
            // Rounded up so that the mask also covers the partial cells at the edge: 61 x 45 at a
            // scale of 4 gives 16 x 12.
            const int32_t mw = (w + s - 1) / s, mh = (h + s - 1) / s;
            std::vector<uint8_t> maskBytes(static_cast<size_t>(mw) * mh);
            // 37 is odd, so i * 37 modulo 256 does not repeat within the 192 mask bytes; i = 7,
            // for example, gives 259 - 256 = 3.
            for (size_t i = 0; i < maskBytes.size(); ++i) maskBytes[i] = static_cast<uint8_t>(i * 37);
            zul_plix::Image mask;
            zul_plix_construct_Image(&mask, &env.heap);
            // Given a pointer, the mask uses maskBytes as its pixels, so that vector has to
            // outlive the run.
            ASSERT_EQ(zul_plix_Image_init(&mask, mw, mh, maskBytes.data(), zul_plix::kImageFormat_UINT8), 0);
            const double gains[4] = {0.7, 1, 1, 1}, exponents[4] = {1.2, 1, 1, 1};

            gCalls = 0;
            gCounting = true;
            int32_t r = zul_plix_Quendra_VM_remove_ghost(&engine, &frames[1], &frames[2], &mask, s, gains, exponents);
            r |= zul_plix_Quendra_VM_blend(&engine, &frames[0], &frames[1], &frames[2], &mask, s);
            // The two calls above only push their kernels; this one carries them out. If a push
            // failed, its code is passed on to m, and both expectations report it. The check of
            // engine.top against null then shows that nothing was left pending.
            int32_t m = r == 0 ? zul_plix_Quendra_runThreads(&engine) : r;
            gCounting = false;

            EXPECT_EQ(r, 0);
            EXPECT_EQ(m, 0);
            EXPECT_EQ(engine.top, nullptr);
            EXPECT_EQ(gCalls.load(), 0) << "system allocator called by a kernel, format " << format;
            zul_plix_destruct_Quendra(&engine);
            zul_plix_destruct_Environment(&env);
        }
}

// A whole merge of a hand-held burst of three exposures in every layout:
// ordering, alignment, noise filter, ghost removal and the two-frame merges.
TEST(NoHeapDuringMerge, AWholeMergeUsesOnlyTheWorkBuffer) {
#if !QUENDRA_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    const int32_t w = 240, h = 180;
    quendra_test::Scene scene;
    scene.shadow = {20, 20, 90, 70};
    scene.highlight = {130, 90, 220, 160};
    for (int32_t format : {15, 16, 19, 20, 24, 25, 26, 27, 28})
        for (int32_t threads : {0, 1}) {
            const char* name = quendra_test::formatName(format);
            const int32_t size = kivane_Quendra_getBufferSize(w, h, name);
            ASSERT_GT(size, 0);
            std::vector<uint8_t> buffer(static_cast<size_t>(size));
            std::vector<quendra_test::Packed> in;
            for (const quendra_test::Shot& shot :
                 {quendra_test::Shot{1000}, quendra_test::Shot{600, 2, 1}, quendra_test::Shot{1600, -1, 2}})
                in.push_back(quendra_test::pack(quendra_test::render(scene, w, h, format, shot), format));
            quendra_test::Packed out = quendra_test::pack(quendra_test::blankLogical(w, h, format), format);
            // Taken only once the last push_back is done, because growth of the vector moves its
            // elements and would leave earlier addresses dangling.
            const kivane_ImageData* inputs[3] = {&in[0].desc, &in[1].desc, &in[2].desc};
            kivane_QuendraHandle handle = nullptr;
            ASSERT_EQ(kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr), 0);

            gCalls = 0;
            gCounting = true;
            int32_t r = kivane_Quendra_setImageFormat(&handle, name);
            int32_t m = kivane_Quendra_merge(&handle, &out.desc, inputs, 3);
            while (m == 1) m = kivane_Quendra_process(&handle);
            const int32_t status = kivane_Quendra_getMergeStatus(&handle);
            gCounting = false;

            EXPECT_EQ(r, 0);
            EXPECT_EQ(m, 0) << format;
            // The flat frames of the first test end with status 1, the fall-back to the reference,
            // so 0 shows that this burst did not take that way out.
            EXPECT_EQ(status, 0) << format;
            EXPECT_EQ(gCalls.load(), 0) << "system allocator called during a whole merge, layout " << format
                                        << ", threads " << threads;
            EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
        }
}

}  // namespace
