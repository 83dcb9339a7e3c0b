// The camera host's entry with fuzzed sizes, frames (any of them missing,
// the output one of the inputs) and pixels. Every frame is a separate caller
// allocation of exactly width x height x 3 / 2 bytes. The result must be one
// the header documents, a refused call leaves the inputs as they were (a
// merge uses them as its work space), and nothing outside the caller's frames
// is touched.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "kivane_quendra.h"

using quendra_fuzz::Block;
using quendra_fuzz::documentedFailure;
using quendra_fuzz::Input;
using quendra_fuzz::require;

namespace {

constexpr int32_t kMaxSide = 200;

int32_t side(Input& in) {
    const uint8_t k = in.u8();
    if (k < 232) return 100 + k % (kMaxSide - 99);
    static const int32_t kOut[] = {99, 0, -2, 8194, 0x7FFFFFFF, -0x7FFFFFFF - 1, 2, 98};
    return kOut[k % 8];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const int32_t w = side(in), h = side(in);
    const bool real = w >= 0 && h >= 0 && w <= kMaxSide && h <= kMaxSide;
    const int64_t bytes = real ? static_cast<int64_t>(w) * h * 3 / 2 : 1;

    const uint8_t present = in.u8();
    std::unique_ptr<Block> frames[3];
    void* args[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        if (((present >> i) & 1) == 0 && present < 224) continue;
        frames[i] = std::make_unique<Block>(bytes);
        frames[i]->fill(in);
        args[i] = frames[i]->data();
    }
    // The output: its own frame, missing, or (in place) the first input.
    const uint8_t outMode = in.u8();
    std::unique_ptr<Block> own;
    void* output = nullptr;
    int outFrame = -1;
    if (outMode < 208) {
        own = std::make_unique<Block>(bytes);
        output = own->data();
    } else if (outMode < 248) {
        for (int i = 0; i < 3 && outFrame < 0; ++i)
            if (args[i] != nullptr) outFrame = i;
        if (outFrame >= 0) output = args[outFrame];
    }
    std::vector<uint8_t> before[3];
    for (int i = 0; i < 3; ++i)
        if (frames[i]) before[i] = frames[i]->bytes();

    const int32_t r = LINK_mm_camera_HDR(args[0], args[1], args[2], output, w, h);
    require(r == 0 || r == 100 || r == 101 || documentedFailure(r), "an undocumented code from the host entry");
    const bool sizeOk = w >= 100 && h >= 100 && w <= 8192 && h <= 8192 && ((w | h) & 1) == 0;
    if (!sizeOk) require(r == 100, "a size the host entry refuses gave another code");
    if (sizeOk && args[0] == nullptr && args[1] == nullptr && args[2] == nullptr)
        require(r == static_cast<int32_t>(0x80000001u), "no frame at all gave another code");
    if (r == 0) require(output != nullptr, "a merge without an output reported success");
    for (int i = 0; i < 3; ++i) {
        if (!frames[i]) continue;
        frames[i]->checkGuard();
        if (i != outFrame && r == 100)
            require(frames[i]->bytes() == before[i], "a refused call wrote an input frame");
    }
    if (own) own->checkGuard();
    return 0;
}
