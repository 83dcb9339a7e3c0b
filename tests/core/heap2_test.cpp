#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "core/heap2.h"
#include "core/result.h"
#include "support/test_arena.h"

namespace {

using zul_plix::Heap2;
using zul_plix::Heap2Block;
using zul_plix::kHeap2Guard;
namespace r = zul_plix_result;

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A buffer of `length` bytes whose start address is `residue` more than a
// multiple of 16.
struct Buffer {
    Buffer(uint32_t length, uint32_t residue) : storage(length + 32u) {
        uintptr_t a = addr(storage.data());
        uintptr_t start = (a + 15u) & ~uintptr_t{15};
        data = storage.data() + (start - a) + residue;
    }
    std::vector<uint8_t> storage;
    uint8_t* data;
};

Heap2Block* header(void* payload) { return reinterpret_cast<Heap2Block*>(static_cast<uint8_t*>(payload) - 8); }

TEST(Heap2, ConstructPlacesBaseSoThatPayloadsAre16Aligned) {
    struct Case {
        uint32_t residue;
        uint32_t skip;
    };
    const Case cases[] = {{8, 0}, {0, 8}, {1, 7}, {9, 15}, {15, 9}};
    for (const Case& c : cases) {
        Buffer buf(200, c.residue);
        Heap2 heap;
        ASSERT_EQ(zul_plix_construct_Heap2(&heap, buf.data, 200), 0);
        EXPECT_EQ(heap.base, buf.data + c.skip) << c.residue;
        EXPECT_EQ(heap.size, (200u - c.skip) & ~15u) << c.residue;
        EXPECT_EQ(heap.lock, 0u);
        EXPECT_EQ(heap.bytesInUse, 0u);
        EXPECT_EQ(heap.peakBytesInUse, 0u);
        EXPECT_EQ(heap.numBlocks, 1u);
        EXPECT_EQ(heap.peakNumBlocks, 1u);
        EXPECT_EQ(heap.failCountdown, 0u);
        EXPECT_EQ(heap.sentinel.size, 0u);
        EXPECT_EQ(heap.sentinel.guard, 0u);
        const Heap2Block* first = reinterpret_cast<const Heap2Block*>(heap.base);
        EXPECT_EQ(heap.sentinel.next, first);
        EXPECT_EQ(first->size, heap.size);
        EXPECT_EQ(first->guard, heap.size ^ kHeap2Guard);
        EXPECT_EQ(first->next, nullptr);
    }
}

TEST(Heap2, ConstructRefusesBadArgumentsWithoutTouchingTheRecord) {
    Buffer buf(64, 8);
    Heap2 heap;
    std::memset(&heap, 0xA5, sizeof heap);
    Heap2 before = heap;
    EXPECT_EQ(zul_plix_construct_Heap2(nullptr, buf.data, 64), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_construct_Heap2(&heap, nullptr, 64), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_construct_Heap2(&heap, buf.data, 0), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_construct_Heap2(&heap, buf.data, -16), r::kInvalidArgument);
    EXPECT_EQ(std::memcmp(&heap, &before, sizeof heap), 0);
}

TEST(Heap2, TooShortBufferGivesAnEmptyArena) {
    // Lengths up to skip + 15 leave no whole block.
    const int32_t lengths[] = {1, 8, 9, 23};
    for (int32_t length : lengths) {
        Buffer buf(64, 0);  // skip 8
        Heap2 heap;
        ASSERT_EQ(zul_plix_construct_Heap2(&heap, buf.data, length), 0);
        EXPECT_EQ(heap.size, 0u) << length;
        EXPECT_EQ(heap.sentinel.next, nullptr);
        EXPECT_EQ(heap.numBlocks, 1u);
        EXPECT_EQ(zul_plix_Heap2_malloc(&heap, 1), nullptr);
        EXPECT_EQ(zul_plix_Heap2_checks(&heap), 1);
        EXPECT_EQ(zul_plix_destruct_Heap2(&heap), 0);
    }
}

TEST(Heap2, ZeroAndNegativeRequestsGetTheZeroSizeBlock) {
    TestArena arena(256);
    Heap2* heap = arena.heap();
    void* z = zul_plix_Heap2_malloc(heap, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(zul_plix_Heap2_malloc(heap, -1), z);
    EXPECT_EQ(zul_plix_Heap2_malloc(heap, INT32_MIN), z);
    // The size test comes before the record test.
    EXPECT_EQ(zul_plix_Heap2_malloc(nullptr, 0), z);
    EXPECT_EQ(zul_plix_Heap2_malloc(nullptr, 1), nullptr);
    EXPECT_TRUE(addr(z) < addr(heap->base) || addr(z) >= addr(heap->base) + heap->size);
    EXPECT_EQ(zul_plix_Heap2_free(heap, z), 0);
    EXPECT_EQ(zul_plix_Heap2_free(nullptr, z), 0);
    EXPECT_EQ(heap->bytesInUse, 0u);
    EXPECT_EQ(heap->peakBytesInUse, 0u);
    EXPECT_EQ(heap->numBlocks, 1u);
    EXPECT_EQ(heap->peakNumBlocks, 1u);
    EXPECT_EQ(zul_plix_Heap2_free(heap, nullptr), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(Heap2, BlockSizeIsRequestPlusHeaderRoundedUpTo16) {
    struct Case {
        int32_t request;
        uint32_t block;
    };
    const Case cases[] = {{1, 16}, {8, 16}, {9, 32}, {24, 32}, {25, 48}, {100, 112}};
    for (const Case& c : cases) {
        TestArena arena(512);
        Heap2* heap = arena.heap();
        uint8_t* a = static_cast<uint8_t*>(zul_plix_Heap2_malloc(heap, c.request));
        uint8_t* b = static_cast<uint8_t*>(zul_plix_Heap2_malloc(heap, c.request));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(addr(a) % 16u, 0u);
        EXPECT_EQ(addr(b) % 16u, 0u);
        EXPECT_EQ(a, heap->base + 8);
        EXPECT_EQ(addr(b) - addr(a), c.block) << c.request;
        EXPECT_EQ(header(a)->size, c.block | 1u);
        EXPECT_EQ(header(a)->guard, (c.block | 1u) ^ kHeap2Guard);
        EXPECT_EQ(header(a)->next, nullptr);  // the first payload bytes
        EXPECT_EQ(heap->bytesInUse, 2u * c.block);
        EXPECT_EQ(heap->numBlocks, 3u);
        // The rest stays one free block at the list head.
        const Heap2Block* rest = heap->sentinel.next;
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(rest), b - 8 + c.block);
        EXPECT_EQ(rest->size, heap->size - 2u * c.block);
        EXPECT_EQ(rest->next, nullptr);
    }
}

TEST(Heap2, ExactFitTakesTheWholeBlockWithoutSplitting) {
    Buffer buf(64, 8);  // skip 0: a 64-byte arena
    Heap2 heap;
    ASSERT_EQ(zul_plix_construct_Heap2(&heap, buf.data, 64), 0);
    ASSERT_EQ(heap.size, 64u);
    void* a = zul_plix_Heap2_malloc(&heap, 40);  // 48 bytes, 16 left
    void* b = zul_plix_Heap2_malloc(&heap, 8);   // exactly the 16 left
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(heap.numBlocks, 2u);
    EXPECT_EQ(heap.sentinel.next, nullptr);
    EXPECT_EQ(heap.bytesInUse, 64u);
    EXPECT_EQ(zul_plix_Heap2_malloc(&heap, 1), nullptr);
    EXPECT_EQ(zul_plix_Heap2_free(&heap, a), 0);
    EXPECT_EQ(zul_plix_Heap2_free(&heap, b), 0);
    EXPECT_EQ(heap.numBlocks, 1u);
    EXPECT_EQ(zul_plix_destruct_Heap2(&heap), 0);
}

TEST(Heap2, RequestsTheArenaCannotHoldGiveNullWithoutWrapping) {
    Buffer buf(256, 8);  // a 256-byte arena
    Heap2 heap;
    ASSERT_EQ(zul_plix_construct_Heap2(&heap, buf.data, 256), 0);
    const int32_t refused[] = {INT32_MAX, INT32_MAX - 22, INT32_MAX - 23, INT32_MAX - 8, 256 - 7, 256};
    for (int32_t size : refused) {
        EXPECT_EQ(zul_plix_Heap2_malloc(&heap, size), nullptr) << size;
        EXPECT_EQ(heap.numBlocks, 1u);
        EXPECT_EQ(heap.bytesInUse, 0u);
    }
    void* all = zul_plix_Heap2_malloc(&heap, 256 - 8);
    ASSERT_EQ(all, buf.data + 8);
    EXPECT_EQ(heap.bytesInUse, 256u);
    EXPECT_EQ(zul_plix_Heap2_free(&heap, all), 0);
    EXPECT_EQ(zul_plix_destruct_Heap2(&heap), 0);
}

TEST(Heap2, FirstFitTakesTheLowestBlockThatIsLargeEnough) {
    TestArena arena(1024);
    Heap2* heap = arena.heap();
    void* a = zul_plix_Heap2_malloc(heap, 40);  // 48
    void* b = zul_plix_Heap2_malloc(heap, 8);   // 16
    void* c = zul_plix_Heap2_malloc(heap, 40);  // 48
    void* d = zul_plix_Heap2_malloc(heap, 8);   // 16
    ASSERT_EQ(zul_plix_Heap2_free(heap, a), 0);
    ASSERT_EQ(zul_plix_Heap2_free(heap, c), 0);
    // Free list: a (48), c (48), tail. 24 bytes (32) fit in a, split it.
    void* e = zul_plix_Heap2_malloc(heap, 24);
    EXPECT_EQ(e, a);
    void* f = zul_plix_Heap2_malloc(heap, 8);  // the 16 left of a
    EXPECT_EQ(addr(f), addr(a) + 32u);
    void* g = zul_plix_Heap2_malloc(heap, 40);
    EXPECT_EQ(g, c);
    for (void* p : {b, d, e, f, g}) EXPECT_EQ(zul_plix_Heap2_free(heap, p), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(Heap2, EveryFreeOrderRestoresOneBlockAndKeepsThePeaks) {
    const int orders[][3] = {{1, 0, 2}, {0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        TestArena arena(512);
        Heap2* heap = arena.heap();
        void* p[3] = {zul_plix_Heap2_malloc(heap, 10), zul_plix_Heap2_malloc(heap, 50),
                      zul_plix_Heap2_malloc(heap, 1)};
        for (void* q : p) ASSERT_NE(q, nullptr);
        EXPECT_EQ(heap->bytesInUse, 32u + 64u + 16u);
        EXPECT_EQ(heap->numBlocks, 4u);
        for (int i : order) EXPECT_EQ(zul_plix_Heap2_free(heap, p[i]), 0);
        EXPECT_EQ(heap->bytesInUse, 0u);
        EXPECT_EQ(heap->numBlocks, 1u);
        EXPECT_EQ(heap->peakBytesInUse, 112u);
        EXPECT_EQ(heap->peakNumBlocks, 4u);
        const Heap2Block* only = heap->sentinel.next;
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(only), heap->base);
        EXPECT_EQ(only->size, heap->size);
        EXPECT_EQ(only->guard, heap->size ^ kHeap2Guard);
        EXPECT_EQ(only->next, nullptr);
        EXPECT_EQ(zul_plix_destruct_Heap2(heap), 0);
    }
}

TEST(Heap2, FreeingTwiceIsRefusedAndChangesNothing) {
    TestArena arena(256);
    Heap2* heap = arena.heap();
    void* a = zul_plix_Heap2_malloc(heap, 16);
    void* b = zul_plix_Heap2_malloc(heap, 16);
    ASSERT_EQ(zul_plix_Heap2_free(heap, a), 0);
    Heap2 before = *heap;
    EXPECT_EQ(zul_plix_Heap2_free(heap, a), r::kInvalidState);
    EXPECT_EQ(std::memcmp(&before, heap, sizeof before), 0);
    EXPECT_EQ(zul_plix_Heap2_free(heap, b), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(Heap2, DamagedGuardIsDetectedByChecksDestructAndFree) {
    TestArena arena(256);
    Heap2* heap = arena.heap();
    void* a = zul_plix_Heap2_malloc(heap, 16);
    void* b = zul_plix_Heap2_malloc(heap, 16);
    EXPECT_EQ(zul_plix_Heap2_checks(heap), 1);
    EXPECT_EQ(zul_plix_destruct_Heap2(heap), r::kInvalidState);  // blocks in use
    header(b)->guard ^= 0x10u;
    EXPECT_EQ(zul_plix_Heap2_checks(heap), 0);
    EXPECT_EQ(zul_plix_destruct_Heap2(heap), r::kInvalidState);
    EXPECT_EQ(zul_plix_Heap2_free(heap, b), r::kInvalidState);
    EXPECT_EQ(heap->bytesInUse, 64u);
    header(b)->guard ^= 0x10u;
    // A reserved size bit set with a matching guard is damage as well.
    uint32_t word = header(b)->size;
    header(b)->size = word | 4u;
    header(b)->guard = (word | 4u) ^ kHeap2Guard;
    EXPECT_EQ(zul_plix_Heap2_checks(heap), 0);
    EXPECT_EQ(zul_plix_Heap2_free(heap, b), r::kInvalidState);
    header(b)->size = word;
    header(b)->guard = word ^ kHeap2Guard;
    EXPECT_EQ(zul_plix_Heap2_free(heap, a), 0);
    EXPECT_EQ(zul_plix_Heap2_free(heap, b), 0);
    EXPECT_TRUE(arena.allReturned());
    EXPECT_EQ(zul_plix_Heap2_checks(nullptr), 0);
    EXPECT_EQ(zul_plix_destruct_Heap2(nullptr), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Heap2_dump(heap), 0);
}

TEST(Heap2, DamagedFreeListStopsMallocAndFree) {
    TestArena arena(256);
    Heap2* heap = arena.heap();
    void* a = zul_plix_Heap2_malloc(heap, 16);
    void* b = zul_plix_Heap2_malloc(heap, 16);
    Heap2Block* tail = heap->sentinel.next;
    tail->guard ^= 1u;
    EXPECT_EQ(zul_plix_Heap2_malloc(heap, 1), nullptr);
    EXPECT_EQ(heap->numBlocks, 3u);
    // b lies below the damaged successor: refused, counters unchanged.
    EXPECT_EQ(zul_plix_Heap2_free(heap, b), r::kInvalidState);
    EXPECT_EQ(heap->bytesInUse, 64u);
    EXPECT_EQ(heap->numBlocks, 3u);
    tail->guard ^= 1u;
    // A next pointer out of the arena is damage too, not an address to follow.
    tail->next = reinterpret_cast<Heap2Block*>(heap->base + heap->size + 64);
    EXPECT_EQ(zul_plix_Heap2_malloc(heap, 500), nullptr);
    tail->next = nullptr;
    EXPECT_EQ(zul_plix_Heap2_free(heap, a), 0);
}

TEST(Heap2, FreeTestsBoundsBeforeReadingTheHeader) {
    // The arena ends exactly where the storage ends, so reading a header
    // beyond it would leave the allocation.
    void* storage = ::operator new(264, std::align_val_t{16});
    uint8_t* start = static_cast<uint8_t*>(storage) + 8;  // skip 0
    Heap2 heap;
    ASSERT_EQ(zul_plix_construct_Heap2(&heap, start, 256), 0);
    ASSERT_EQ(heap.base, start);
    ASSERT_EQ(heap.size, 256u);
    int local = 0;
    EXPECT_EQ(zul_plix_Heap2_free(&heap, &local), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Heap2_free(&heap, heap.base), r::kInvalidArgument);  // header below base
    EXPECT_EQ(zul_plix_Heap2_free(&heap, reinterpret_cast<void*>(addr(heap.base) + heap.size + 8)),
              r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Heap2_free(&heap, reinterpret_cast<void*>(uintptr_t{4})), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Heap2_free(&heap, reinterpret_cast<void*>(UINTPTR_MAX - 3u)), r::kInvalidArgument);
    EXPECT_EQ(zul_plix_Heap2_free(nullptr, heap.base + 8), r::kInvalidArgument);
    void* a = zul_plix_Heap2_malloc(&heap, 16);
    // Inside the arena but off the block grid: no header can be there.
    EXPECT_EQ(zul_plix_Heap2_free(&heap, static_cast<uint8_t*>(a) + 4), r::kInvalidState);
    // A sound header whose block would run past the end of the arena.
    Heap2Block* forged = reinterpret_cast<Heap2Block*>(heap.base + heap.size - 16);
    forged->size = 32u | 1u;
    forged->guard = (32u | 1u) ^ kHeap2Guard;
    EXPECT_EQ(zul_plix_Heap2_free(&heap, heap.base + heap.size - 8), r::kInvalidArgument);
    EXPECT_EQ(heap.bytesInUse, 32u);
    // The forged words sit inside the free tail's payload: harmless to it.
    EXPECT_EQ(zul_plix_Heap2_free(&heap, a), 0);
    EXPECT_EQ(zul_plix_destruct_Heap2(&heap), 0);
    ::operator delete(storage, std::align_val_t{16});
}

TEST(Heap2, FailCountdownFailsOnlyTheKthPositiveRequest) {
    TestArena arena(1024);
    Heap2* heap = arena.heap();
    arena.failAt(3);
    void* a = zul_plix_Heap2_malloc(heap, 8);
    void* z = zul_plix_Heap2_malloc(heap, 0);  // not counted
    void* b = zul_plix_Heap2_malloc(heap, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(z, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(heap->failCountdown, 1u);
    EXPECT_EQ(zul_plix_Heap2_malloc(heap, 8), nullptr);
    EXPECT_EQ(heap->failCountdown, 0u);
    void* c = zul_plix_Heap2_malloc(heap, 8);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(heap->bytesInUse, 48u);
    arena.failAt(1);
    EXPECT_EQ(zul_plix_Heap2_malloc(heap, 8), nullptr);
    for (void* p : {a, b, c}) EXPECT_EQ(zul_plix_Heap2_free(heap, p), 0);
    EXPECT_TRUE(arena.allReturned());
}

TEST(Heap2, ConcurrentMallocAndFreeKeepTheArenaSound) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    constexpr int kHeld = 16;
    TestArena arena(1 << 20);
    Heap2* heap = arena.heap();
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([heap, t, &failures] {
            void* held[kHeld] = {};
            uint32_t sizes[kHeld] = {};
            uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
            for (int i = 0; i < kRounds; ++i) {
                seed = seed * 1664525u + 1013904223u;
                int slot = static_cast<int>((seed >> 8) % kHeld);
                if (held[slot] != nullptr) {
                    // The payload must still hold what this thread wrote.
                    const uint8_t* q = static_cast<const uint8_t*>(held[slot]);
                    for (uint32_t k = 0; k < sizes[slot]; ++k) {
                        if (q[k] != static_cast<uint8_t>(t + slot)) ++failures[t];
                    }
                    if (zul_plix_Heap2_free(heap, held[slot]) != 0) ++failures[t];
                    held[slot] = nullptr;
                } else {
                    uint32_t size = 1u + (seed >> 20) % 700u;
                    void* p = zul_plix_Heap2_malloc(heap, static_cast<int32_t>(size));
                    if (p == nullptr || addr(p) % 16u != 0) {
                        ++failures[t];
                        continue;
                    }
                    std::memset(p, t + slot, size);
                    held[slot] = p;
                    sizes[slot] = size;
                }
            }
            for (void* p : held) {
                if (p != nullptr && zul_plix_Heap2_free(heap, p) != 0) ++failures[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(heap->lock, 0u);
    EXPECT_TRUE(arena.allReturned());
    EXPECT_EQ(zul_plix_destruct_Heap2(heap), 0);
    EXPECT_GT(heap->peakNumBlocks, 4u);
}

}  // namespace
