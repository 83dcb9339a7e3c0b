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

#include "kivane_hdrchecker.h"
#include "kivane_quendra.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUENDRA_COUNTING_ALLOCATOR 0
#else
#define QUENDRA_COUNTING_ALLOCATOR 1
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gCalls{0};
inline void count() {
    if (gCounting.load(std::memory_order_relaxed)) gCalls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if QUENDRA_COUNTING_ALLOCATOR
extern "C" {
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
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (p != nullptr) count();
    __libc_free(p);
}
int posix_memalign(void** out, size_t align, size_t n) {
    count();
    void* p = __libc_memalign(align, n);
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
    void* p = __libc_malloc(n == 0 ? 1 : n);
    if (p == nullptr) std::abort();
    return p;
}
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
        std::vector<uint8_t> buffer(static_cast<size_t>(size));
        Frame out(w, h, 0), a(w, h, 60), b(w, h, 180);
        const kivane_ImageData* inputs[2] = {&a.desc, &b.desc};
        kivane_QuendraHandle handle = nullptr;
        ASSERT_EQ(kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr), 0);

        gCalls = 0;
        gCounting = true;
        int32_t r = kivane_Quendra_setImageFormat(&handle, "YVU420_SEMIPLANAR");
        r |= kivane_Quendra_setMergeSmoothnessLevel(&handle, 3);
        int32_t m = kivane_Quendra_merge(&handle, &out.desc, inputs, 2);
        while (m == 1) m = kivane_Quendra_process(&handle);
        int32_t status = kivane_Quendra_getMergeStatus(&handle);
        gCounting = false;

        EXPECT_EQ(r, 0);
        EXPECT_EQ(m, 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(gCalls.load(), 0) << "system allocator called during a merge, threads " << threads;
        EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
    }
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
        int32_t result[4] = {-1, -1, -1, -1};
        kivane_HDRCheckerHandle handle = nullptr;

        gCalls = 0;
        gCounting = true;
        int32_t rc = kivane_HDRChecker_initialize(&handle, buffer.data(), static_cast<uint32_t>(bytes), w, h,
                                                  "YVU420_SEMIPLANAR");
        rc |= kivane_HDRChecker_setSensitivity(&handle, 0);
        rc |= kivane_HDRChecker_evaluate(&handle, result, &frame.desc);
        const int32_t mean = kivane_HDRChecker_getMeanBrightness(&frame.desc, "YVU420_SEMIPLANAR");
        rc |= kivane_HDRChecker_finalize(&handle);
        gCounting = false;

        EXPECT_EQ(rc, 0);
        EXPECT_EQ(mean, 40);
        EXPECT_EQ(result[1] + 2 * result[0] + 4 * result[2] + 8 * result[3], 1) << w << "x" << h;
        EXPECT_EQ(gCalls.load(), 0) << "system allocator called by the checker, " << w << "x" << h;
    }
}

}  // namespace
