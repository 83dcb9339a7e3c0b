// Helpers for driving the merge interface in tests: a work buffer, a handle,
// frames in YVU 4:2:0 semi-planar with guard bytes, and access to the engine
// behind the handle for registering test steps.
#ifndef QUENDRA_TESTS_ENGINE_FIXTURE_H
#define QUENDRA_TESTS_ENGINE_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/interface.h"
#include "kivane_quendra.h"

// Both planes share one allocation: a 128 x 128 frame takes 24576 bytes, with plane1 at offset
// 16384 and 64 guard bytes of 0xA5 behind the pixels. desc points into data, so data must keep its
// size, and the desc of a copied frame would still name the original's bytes.
struct Frame420 {
    Frame420(int32_t w, int32_t h, uint8_t fill) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3 / 2) {
        data.assign(bytes + kGuard, fill);
        for (size_t i = bytes; i < data.size(); ++i) data[i] = 0xA5;
        desc.width = w;
        desc.height = h;
        desc.plane0 = data.data();
        desc.plane1 = data.data() + static_cast<size_t>(w) * h;
        desc.plane2 = nullptr;
    }
    bool guardIntact() const {
        for (size_t i = bytes; i < data.size(); ++i)
            if (data[i] != 0xA5) return false;
        return true;
    }
    static constexpr size_t kGuard = 64;
    int32_t width, height;
    size_t bytes;
    std::vector<uint8_t> data;
    kivane_ImageData desc{};
};

struct Merger {
    // result keeps the first failing code, since the format is set only after initialize returned
    // 0. A size of zero or less gives an empty buffer and is still passed on, so a test checks
    // result before it uses the engine.
    explicit Merger(int32_t threads, int32_t w = 128, int32_t h = 128, const char* format = "YVU420_SEMIPLANAR") {
        size = kivane_Quendra_getBufferSize(w, h, format);
        buffer.assign(size > 0 ? static_cast<size_t>(size) : 0, 0);
        result = kivane_Quendra_initialize(&handle, buffer.data(), size, threads, nullptr);
        if (result == 0) result = kivane_Quendra_setImageFormat(&handle, format);
    }
    ~Merger() {
        // The members outlive this body, so buffer still exists while the handle is finalized.
        if (handle != nullptr) kivane_Quendra_finalize(&handle);
    }
    zul_plix::QuendraContext* context() { return static_cast<zul_plix::QuendraContext*>(handle); }
    zul_plix::Quendra* engine() { return &context()->engine; }

    int32_t size = 0;
    std::vector<uint8_t> buffer;
    kivane_QuendraHandle handle = nullptr;
    int32_t result = 0;
};

#endif
