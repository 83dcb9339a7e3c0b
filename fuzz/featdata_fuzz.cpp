// The feature tracker's feature-data loader on fuzzed bytes. The first byte
// picks the tracker's frame size; the rest is the data. A load either
// refuses the data with a documented code or takes it; taken data dumps into
// a buffer of exactly the reported size and loads again. Nothing is read
// outside the data, nothing is written outside the dump buffer, and the
// tracker returns every arena block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/environment.h"
#include "core/heap2.h"
#include "fuzz_input.h"
#include "motion/drevanta_tracker.h"

using quendra_fuzz::Block;
using quendra_fuzz::Input;
using quendra_fuzz::require;

namespace {

constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80000001u);
constexpr int32_t kInvalidState = static_cast<int32_t>(0x80000002u);

std::vector<uint8_t>& arenaBytes() {
    static std::vector<uint8_t> bytes(size_t{48} << 20);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    static const int32_t kSizes[][2] = {{64, 48}, {160, 120}, {320, 240}, {640, 480}};
    const uint8_t pick = in.u8();
    size_t length = 0;
    const uint8_t* rest = in.rest(&length);
    // The data in a block of its own: a read past its end is seen.
    Block bytes(static_cast<int64_t>(length));
    for (size_t i = 0; i < length; ++i) bytes.data()[i] = rest[i];

    std::vector<uint8_t>& arena = arenaBytes();
    zul_plix::Environment env{};
    require(zul_plix_construct_Environment(&env, arena.data(), static_cast<int32_t>(arena.size())) == 0,
            "no environment");
    zul_plix::Drevanta tracker;
    require(zul_plix_construct_Drevanta(&tracker, &env.heap) == 0, "no tracker");
    if ((pick & 0x80) != 0) tracker.shrinkRatio = 1;
    const int32_t* s = kSizes[pick % 4];
    require(zul_plix_Drevanta_init(&tracker, s[0], s[1]) == 0, "tracker init failed");

    const int32_t r = zul_plix_Drevanta_loadFeatData(&tracker, bytes.data(), static_cast<int32_t>(length));
    require(r == 0 || r == kInvalidArgument || r == kInvalidState, "an undocumented code from the loader");
    bytes.checkGuard();
    if (r == 0) {
        for (int32_t withImage = 0; withImage < 2; ++withImage) {
            int32_t dumpSize = -1;
            require(zul_plix_Drevanta_getFeatDataSize(&tracker, &dumpSize, withImage) == 0, "no size after a load");
            require(dumpSize >= 0 && dumpSize <= (64 << 20), "an impossible feature-data size");
            Block dump(dumpSize);
            require(zul_plix_Drevanta_dumpFeatData(&tracker, dump.data(), withImage) == 0, "the dump failed");
            dump.checkGuard();
            if (withImage == 0) {
                require(zul_plix_Drevanta_loadFeatData(&tracker, dump.data(), dumpSize) == 0,
                        "the tracker's own dump does not load");
            }
        }
    }
    zul_plix_destruct_Drevanta(&tracker);
    require(env.heap.bytesInUse == 0, "the tracker kept arena blocks after its destruction");
    return 0;
}
