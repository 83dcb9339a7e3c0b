// Fixtures for the pixel-operation tests.
//
//   TestExecutor ex(2);            // real executor: 2 worker threads, the
//   ex.get();                      // caller takes part in joins (3 slices)
//   TestExecutor none(-1);         // get() is null: everything runs inline
//
//   ForkFailure fail(3, 0x80000004);  // the 3rd fork from now fails with that
//                                     // code (nothing queued); others are real
//
//   TestImage img(arena.heap(), 7, 5, 56, 3);  // UINT8 7x5 over a buffer with
//                                              // 3 spare bytes per row (pitch 10)
//   img.fill([](int x, int y) { return x + y; });  img.at(x, y);
//   img.paddingIntact();           // spare bytes still hold the guard pattern
#ifndef QUENDRA_TESTS_HDRUTIL_EXECUTOR_FIXTURE_H
#define QUENDRA_TESTS_HDRUTIL_EXECUTOR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "concurrent/parallel_executor.h"
#include "hdrutil/pixel_op.h"
#include "image/image.h"
#include "support/test_arena.h"

// A real parallel executor over its own test arena. workers >= 0 starts that
// many worker threads and lets the joining thread take part (so the pixel
// operations make workers + 1 slices; 0 workers runs every task in the
// joining thread); workers < 0 gives no executor at all.
class TestExecutor {
public:
    explicit TestExecutor(int32_t workers, size_t arenaBytes = 1 << 20) : arena_(arenaBytes) {
        if (workers < 0) return;
        zul_plix_construct_ParallelExecutor(&executor_, arena_.env());
        executor_.requestedWorkers = workers;
        executor_.callerRuns = 1;
        executor_.affinity = 0;
        executor_.coreMask = 0;
        const int32_t r = zul_plix_ParallelExecutor_init(&executor_, 64, 64);
        EXPECT_EQ(r, 0) << "executor init";
        live_ = r == 0;
    }
    ~TestExecutor() {
        if (live_) {
            EXPECT_EQ(zul_plix_destruct_ParallelExecutor(&executor_), 0);
        }
    }
    TestExecutor(const TestExecutor&) = delete;
    TestExecutor& operator=(const TestExecutor&) = delete;

    zul_plix::ParallelExecutor* get() { return live_ ? &executor_ : nullptr; }
    TestArena& arena() { return arena_; }
    // Every slice through a forked task (none to the spinning workers), so
    // that a test can make a chosen fork fail.
    void forkEverySlice() { executor_.spinningRuns = 0; }

private:
    TestArena arena_;
    zul_plix::ParallelExecutor executor_{};
    bool live_ = false;
};

// Makes the k-th fork (counted from construction, 1-based) return `code`
// without queueing anything; every other call goes to the real executor.
// Restores the real executor calls when it goes out of scope.
class ForkFailure {
public:
    ForkFailure(int32_t k, int32_t code) {
        state().countdown = k;
        state().code = code;
        state().forks = 0;
        previous_ = zul_plix::hdrutil::setExecutorCalls(&kCalls);
    }
    ~ForkFailure() { zul_plix::hdrutil::setExecutorCalls(previous_); }
    ForkFailure(const ForkFailure&) = delete;
    ForkFailure& operator=(const ForkFailure&) = delete;

    // Forks attempted so far (the failing one included).
    int32_t forks() const { return state().forks; }

private:
    struct State {
        int32_t countdown;
        int32_t code;
        int32_t forks;
    };
    static State& state() {
        static State s;
        return s;
    }
    static int32_t workers(zul_plix::ParallelExecutor* e) { return zul_plix_ParallelExecutor_getNumberOfWorkers(e); }
    static int32_t fork(zul_plix::ParallelExecutor* e, zul_plix::hdrutil::TaskFunction f, void* block, int32_t size) {
        ++state().forks;
        if (--state().countdown == 0) return state().code;
        return zul_plix_ParallelExecutor_fork(e, f, block, size);
    }
    static int32_t join(zul_plix::ParallelExecutor* e) { return zul_plix_ParallelExecutor_join(e); }

    static constexpr zul_plix::hdrutil::ExecutorCalls kCalls = {workers, fork, join};
    const zul_plix::hdrutil::ExecutorCalls* previous_ = nullptr;
};

// A single-plane image (UINT8 or INT32) over a buffer owned by the test, with
// `spare` guard bytes at the end of every row (pitch = row bytes + spare, for
// INT32 spare taken up to a multiple of 4).
class TestImage {
public:
    static constexpr uint8_t kGuard = 0xA5;

    TestImage(zul_plix::Heap2* heap, int32_t width, int32_t height, int32_t format = 56, int32_t spare = 3)
        : width_(width), height_(height), bpp_(format == 57 ? 4 : 1) {
        // INT32 rows stay 4-byte aligned: the spare bytes are taken up to whole values.
        pitch_ = width * bpp_ + (spare + bpp_ - 1) / bpp_ * bpp_;
        const size_t bytes = static_cast<size_t>(pitch_) * static_cast<size_t>(height > 0 ? height : 0);
        buffer_.assign(bytes + 1, kGuard);
        zul_plix_construct_Image(&image_, heap);
        intptr_t planes[2] = {reinterpret_cast<intptr_t>(buffer_.data()), pitch_};
        EXPECT_EQ(zul_plix_Image_initWithPitch(&image_, width, height, planes, format), 0);
    }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    zul_plix::Image* get() { return &image_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    uint8_t& at(int32_t x, int32_t y) { return buffer_[static_cast<size_t>(y) * pitch_ + x]; }
    int32_t& at32(int32_t x, int32_t y) {
        return *reinterpret_cast<int32_t*>(&buffer_[static_cast<size_t>(y) * pitch_ + 4 * x]);
    }

    template <class F>
    void fill(F f) {
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = 0; x < width_; ++x) {
                if (bpp_ == 4) {
                    at32(x, y) = static_cast<int32_t>(f(x, y));
                } else {
                    at(x, y) = static_cast<uint8_t>(f(x, y));
                }
            }
    }
    void copyFrom(TestImage& o) {
        for (int32_t y = 0; y < height_; ++y) std::memcpy(&at(0, y), &o.at(0, y), static_cast<size_t>(width_ * bpp_));
    }

    // The pixels, row by row, without the spare bytes.
    std::vector<uint8_t> pixels() {
        std::vector<uint8_t> v;
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = 0; x < width_ * bpp_; ++x) v.push_back(buffer_[static_cast<size_t>(y) * pitch_ + x]);
        return v;
    }
    std::vector<int32_t> values32() {
        std::vector<int32_t> v;
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = 0; x < width_; ++x) v.push_back(at32(x, y));
        return v;
    }
    bool paddingIntact() {
        for (int32_t y = 0; y < height_; ++y)
            for (int32_t x = width_ * bpp_; x < pitch_; ++x)
                if (buffer_[static_cast<size_t>(y) * pitch_ + x] != kGuard) return false;
        return buffer_.back() == kGuard;
    }

private:
    int32_t width_;
    int32_t height_;
    int32_t bpp_;
    int32_t pitch_;
    std::vector<uint8_t> buffer_;
    zul_plix::Image image_{};
};

// A simple deterministic byte pattern with structure at every scale.
inline uint8_t patternByte(int32_t x, int32_t y, uint32_t seed = 1) {
    uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ (static_cast<uint32_t>(y) + seed) * 40503u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return static_cast<uint8_t>(v);
}

// Worker counts of the parallel tests: none, and 0, 1, 2 and 4 threads.
inline const std::vector<int32_t>& workerCounts() {
    static const std::vector<int32_t> counts = {-1, 0, 1, 2, 4};
    return counts;
}

#endif
