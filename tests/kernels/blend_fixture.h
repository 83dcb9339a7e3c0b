// Helpers of the blend kernel tests: an engine over its own arena, frames of
// every blend layout over test memory with guard bytes and optional extra
// pitch, and a per-byte reference model of the blend.
#ifndef QUENDRA_TESTS_KERNELS_BLEND_FIXTURE_H
#define QUENDRA_TESTS_KERNELS_BLEND_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/environment.h"
#include "core/heap2.h"
#include "engine/engine.h"
#include "image/image.h"
#include "kernels/blend.h"

namespace blend_test {

constexpr int32_t kMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);
constexpr uint8_t kGuardByte = 0xA5;
constexpr int32_t kGuard = 32;

constexpr int32_t kLayouts[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};

// An engine of `threads` threads over an arena of its own; the correction
// tables live in the arena.
struct TestEngine {
    explicit TestEngine(int32_t threads, size_t arenaBytes = 4u << 20)
        : arena(arenaBytes), env(new zul_plix::Environment{}), engine(new zul_plix::Quendra{}) {
        zul_plix_construct_Environment(env.get(), arena.data(), static_cast<int32_t>(arena.size()));
        zul_plix_construct_Quendra(engine.get(), env.get(), threads);
        zul_plix_Quendra_init(engine.get());
        engine->ccTables = static_cast<int32_t*>(zul_plix_Heap2_malloc(heap(), 512 * sizeof(int32_t)));
        for (int32_t i = 0; i < 256; ++i) engine->ccTables[i] = engine->ccTables[256 + i] = i;
    }
    ~TestEngine() {
        zul_plix_destruct_Quendra(engine.get());
        zul_plix_destruct_Environment(env.get());
    }
    TestEngine(const TestEngine&) = delete;
    TestEngine& operator=(const TestEngine&) = delete;

    zul_plix::Heap2* heap() { return &env->heap; }
    zul_plix::Quendra* get() { return engine.get(); }
    int32_t* lumaTable() { return engine->ccTables; }
    int32_t* chromaTable() { return engine->ccTables + 256; }

    // Runs the stack to its end: by process calls for 0 threads (counting
    // them), else by the engine threads.
    int32_t run() {
        calls = 0;
        if (engine->threadCount == 0) {
            int32_t r;
            do {
                r = zul_plix_Quendra_runStep(engine.get());
                ++calls;
            } while (r == 1);
            return r;
        }
        int32_t r = zul_plix_Quendra_runThreads(engine.get());
        // Threads that could not be had leave the stack behind.
        if (r < 0) zul_plix_Quendra_cleanup(engine.get());
        return r;
    }
    // Pushes one blend and runs it.
    int32_t blend(zul_plix::Image* out, zul_plix::Image* a, zul_plix::Image* b, zul_plix::Image* mask, int32_t s) {
        int32_t r = zul_plix_Quendra_VM_blend(engine.get(), out, a, b, mask, s);
        return r != 0 ? r : run();
    }

    std::vector<uint8_t> arena;
    std::unique_ptr<zul_plix::Environment> env;
    std::unique_ptr<zul_plix::Quendra> engine;
    int32_t calls = 0;
};

inline bool isPacked(int32_t f) { return f == 15 || f == 16 || f == 19 || f == 20; }
inline int32_t planeCount(int32_t f) { return f == 25 ? 3 : (isPacked(f) ? 1 : 2); }

// Rows and row bytes of plane p as the image model lays out a w x h frame.
inline int32_t modelRows(int32_t f, int32_t p, int32_t h) {
    if (p == 0) return h;
    return (f == 25 || f == 26 || f == 28) ? (h + 1) / 2 : h;
}
inline int32_t modelRowBytes(int32_t f, int32_t p, int32_t w) {
    if (isPacked(f)) return 2 * w + (w & 1);
    if (p == 0) return w;
    return f == 25 ? w / 2 : w;
}

// A frame of one layout over test memory: each plane its own buffer of
// rows x pitch bytes followed by guard bytes.
struct TestFrame {
    TestFrame(zul_plix::Heap2* heap, int32_t f, int32_t w, int32_t h, int32_t extraPitch = 0)
        : format(f), width(w), height(h) {
        zul_plix_construct_Image(&image, heap);
        intptr_t desc[6] = {0, 0, 0, 0, 0, 0};
        const int32_t n = planeCount(f);
        for (int32_t p = 0; p < n; ++p) {
            pitch[p] = modelRowBytes(f, p, w) + extraPitch;
            rows[p] = modelRows(f, p, h);
            bytes[p].assign(static_cast<size_t>(rows[p]) * pitch[p] + kGuard, kGuardByte);
            desc[p] = reinterpret_cast<intptr_t>(bytes[p].data());
            desc[n + p] = pitch[p];
        }
        zul_plix_Image_initWithPitch(&image, w, h, desc, f);
    }
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    // Fills every byte of the rows (padding included) with gen(); guards stay.
    template <class Gen>
    void fill(Gen gen) {
        for (int32_t p = 0; p < planeCount(format); ++p)
            for (int32_t i = 0; i < rows[p] * pitch[p]; ++i) bytes[p][static_cast<size_t>(i)] = gen();
    }
    uint8_t& at(int32_t p, int32_t r, int32_t c) { return bytes[p][static_cast<size_t>(r) * pitch[p] + c]; }

    int32_t format, width, height;
    int32_t pitch[3] = {0, 0, 0};
    int32_t rows[3] = {0, 0, 0};
    std::vector<uint8_t> bytes[3];
    zul_plix::Image image{};
};

// Mask samples along an axis of n pixels at shrink factor s.
inline int32_t maskSize(int32_t n, int32_t s) { return (n + s - 1) / s; }

// A UINT8 mask over test memory.
struct TestMask {
    TestMask(zul_plix::Heap2* heap, int32_t w, int32_t h) : width(w), height(h), bytes(static_cast<size_t>(w) * h) {
        zul_plix_construct_Image(&image, heap);
        zul_plix_Image_init(&image, w, h, bytes.data(), zul_plix::kImageFormat_UINT8);
    }
    uint8_t& at(int32_t c, int32_t r) { return bytes[static_cast<size_t>(r) * width + c]; }
    int32_t width, height;
    std::vector<uint8_t> bytes;
    zul_plix::Image image{};
};

// A small deterministic generator.
struct Rng {
    uint32_t state;
    explicit Rng(uint32_t seed) : state(seed * 2654435761u + 12345u) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }
};

// A mask with flat regions of 0, 255 and one middle value beside noise, so
// that every kind of cell occurs.
inline void fillMask(TestMask& m, Rng& rng) {
    for (int32_t r = 0; r < m.height; ++r)
        for (int32_t c = 0; c < m.width; ++c) {
            switch ((c / 3 + r / 2 + (c * r) % 3) % 5) {
                case 0: m.at(c, r) = 0; break;
                case 1: m.at(c, r) = 255; break;
                case 2: m.at(c, r) = 77; break;
                default: m.at(c, r) = rng.byte(); break;
            }
        }
}

// ---- Reference model: each byte from the block that owns it ----

struct Owner {
    bool exists;
    bool luma;
    int32_t bx, by;  // the block's upper-left pixel
};

// Which block a byte at column c of row r of plane p belongs to, and
// whether that pixel (luma) or block (chroma) lies in a w x h frame.
inline Owner ownerOf(int32_t f, int32_t p, int32_t r, int32_t c, int32_t w, int32_t h) {
    Owner o{false, true, 0, 0};
    if (isPacked(f)) {
        const int32_t lumaAt = (f == 15 || f == 16) ? 0 : 1;
        const int32_t g = c / 4, pos = c % 4;
        o.bx = 2 * g;
        o.by = r & ~1;
        o.luma = (pos & 1) == lumaAt;
        const int32_t px = o.luma ? o.bx + (pos >= 2 ? 1 : 0) : o.bx;
        o.exists = px < w && r < h;
        return o;
    }
    if (p == 0) {
        o.bx = c & ~1;
        o.by = r & ~1;
        o.exists = c < w && r < h;
        return o;
    }
    o.luma = false;
    if (f == 25) {
        o.bx = 2 * c;
        o.by = 2 * r;
    } else if (f == 26 || f == 28) {
        o.bx = c & ~1;
        o.by = 2 * r;
    } else {
        o.bx = c & ~1;
        o.by = r & ~1;
    }
    o.exists = o.bx < w && o.by < h;
    return o;
}

// Kind (0 first, 1 second, 2 mix) and weight of the block at (bx, by).
struct BlockWeight {
    int32_t kind;
    int32_t weight;
};

inline int32_t cornerOf(int32_t k, int32_t n, int32_t second) {
    if (k < 0) return 0;
    if (k <= n - 3) return k + second;
    return n >= 2 ? n - 2 : 0;
}

inline BlockWeight referenceWeight(const TestMask& m, int32_t s, int32_t bx, int32_t by) {
    const int64_t S = s;
    const int32_t o = (s / 2) & ~1;
    const int32_t cx = bx - o < 0 ? -1 : (bx - o) / s;
    const int32_t cy = by - o < 0 ? -1 : (by - o) / s;
    auto sample = [&](int32_t col, int32_t row) -> int64_t {
        return m.bytes[static_cast<size_t>(row) * m.width + col];
    };
    const int32_t lc = cornerOf(cx, m.width, 0), rc = cornerOf(cx, m.width, 1);
    const int32_t tr = cornerOf(cy, m.height, 0), br = cornerOf(cy, m.height, 1);
    const int64_t a = sample(lc, tr), b = sample(rc, tr), c = sample(lc, br), d = sample(rc, br);
    if (a == b && b == c && c == d) {
        if (a == 0) return {0, 0};
        if (a == 255) return {1, 255};
        return {2, static_cast<int32_t>(a)};
    }
    const int64_t u = bx - (o + cx * s) + 1, v = by - (o + cy * s) + 1;
    // The bilinear form of the four corners at (u, v), times S², plus S²/2.
    const int64_t n = (S - u) * (S - v) * a + u * (S - v) * b + (S - u) * v * c + u * v * d + S * S / 2;
    const uint64_t r = (uint64_t{1} << 32) / static_cast<uint64_t>(S * S);
    return {2, static_cast<int32_t>((static_cast<uint64_t>(n) * r) >> 32)};
}

inline int32_t floorDiv256(int32_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }
inline uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline uint8_t referenceByte(BlockWeight bw, uint8_t a, uint8_t b, const int32_t* table) {
    if (table == nullptr) {
        if (bw.kind == 0) return a;
        if (bw.kind == 1) return b;
        return static_cast<uint8_t>((bw.weight * b + (256 - bw.weight) * a + 128) / 256);
    }
    const int32_t ta = table[a], tb = table[b];
    if (bw.kind == 0) return clamp255(ta);
    if (bw.kind == 1) return clamp255(tb);
    return clamp255(floorDiv256(bw.weight * tb + (256 - bw.weight) * ta + 128));
}

// The expected bytes of every plane of the output: `out` as it was before
// the blend (the first input when blending in place) with each byte of the
// frame replaced by the reference.
inline std::vector<std::vector<uint8_t>> referenceBlend(const TestFrame& out, const TestFrame& first,
                                                        const TestFrame& second, const TestMask& mask, int32_t s,
                                                        const int32_t* luma, const int32_t* chroma) {
    std::vector<std::vector<uint8_t>> expect;
    for (int32_t p = 0; p < planeCount(out.format); ++p) {
        expect.push_back(out.bytes[p]);
        for (int32_t r = 0; r < out.rows[p]; ++r)
            for (int32_t c = 0; c < out.pitch[p]; ++c) {
                // A byte is blended where the frame has it and both inputs' rows hold it.
                const Owner ow = ownerOf(out.format, p, r, c, out.width, out.height);
                if (!ow.exists || c >= first.pitch[p] || c >= second.pitch[p]) continue;
                const size_t i = static_cast<size_t>(r) * out.pitch[p] + c;
                const size_t ia = static_cast<size_t>(r) * first.pitch[p] + c;
                const size_t ib = static_cast<size_t>(r) * second.pitch[p] + c;
                expect[p][i] = referenceByte(referenceWeight(mask, s, ow.bx, ow.by), first.bytes[p][ia],
                                             second.bytes[p][ib], ow.luma ? luma : chroma);
            }
    }
    return expect;
}

// ---- One logical frame in every layout ----

// The byte that holds sample `kind` (0 luma, 1 U, 2 V) of a frame: luma of
// pixel (x, row), or chroma of pixel pair x in chroma row `row`; null when
// the layout does not store it.
inline uint8_t* sampleAt(TestFrame& f, int32_t kind, int32_t x, int32_t row) {
    const int32_t w = f.width, fmt = f.format;
    if (isPacked(fmt)) {
        // Positions of Y0, U, Y1, V in a group.
        static const int32_t kPos[4][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}, {1, 2, 3, 0}, {1, 0, 3, 2}};
        const int32_t* pos = kPos[fmt == 15 ? 0 : (fmt == 16 ? 1 : (fmt == 19 ? 2 : 3))];
        int32_t c;
        if (kind == 0) {
            if (x >= w) return nullptr;
            c = 4 * (x / 2) + ((x & 1) != 0 ? pos[2] : pos[0]);
        } else {
            c = 4 * x + (kind == 1 ? pos[1] : pos[3]);
        }
        return c < modelRowBytes(fmt, 0, w) ? &f.at(0, row, c) : nullptr;
    }
    if (kind == 0) return x < w ? &f.at(0, row, x) : nullptr;
    if (fmt == 25) return x < w / 2 ? &f.at(kind, row, x) : nullptr;
    const bool uFirst = fmt == 24 || fmt == 26;
    const int32_t c = 2 * x + ((kind == 1) == uFirst ? 0 : 1);
    return c < w ? &f.at(1, row, c) : nullptr;
}

struct LogicalFrame {
    int32_t w, h, chromaRows;
    std::vector<uint8_t> samples[3];  // luma w x h; U and V (w + 1) / 2 x chromaRows
    LogicalFrame(int32_t width, int32_t height, bool halfHeight, Rng& rng)
        : w(width), h(height), chromaRows(halfHeight ? (height + 1) / 2 : height) {
        samples[0].resize(static_cast<size_t>(w) * h);
        for (int32_t k = 1; k < 3; ++k) samples[k].resize(static_cast<size_t>((w + 1) / 2) * chromaRows);
        for (auto& plane : samples)
            for (auto& v : plane) v = rng.byte();
    }
    int32_t columns(int32_t kind) const { return kind == 0 ? w : (w + 1) / 2; }
    int32_t rows(int32_t kind) const { return kind == 0 ? h : chromaRows; }
    uint8_t& at(int32_t kind, int32_t x, int32_t r) {
        return samples[kind][static_cast<size_t>(r) * columns(kind) + x];
    }
};

inline void pack(TestFrame& f, LogicalFrame& l) {
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t r = 0; r < l.rows(k); ++r)
            for (int32_t x = 0; x < l.columns(k); ++x)
                if (uint8_t* p = sampleAt(f, k, x, r)) *p = l.at(k, x, r);
}

// The samples every layout of a family stores: all luma, and the chroma of
// whole pixel pairs.
inline std::vector<uint8_t> unpackCommon(TestFrame& f, const LogicalFrame& l) {
    std::vector<uint8_t> v;
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t r = 0; r < l.rows(k); ++r)
            for (int32_t x = 0; x < (k == 0 ? l.w : l.w / 2); ++x) v.push_back(*sampleAt(f, k, x, r));
    return v;
}

}  // namespace blend_test

#endif
