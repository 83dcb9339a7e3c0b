#include "core/heap2.h"

#include <cstddef>

#include "core/result.h"

namespace {

using ZUL_PLIX_NS::Heap2;
using ZUL_PLIX_NS::Heap2Block;
using ZUL_PLIX_NS::kHeap2Guard;

constexpr uint32_t kInUse = 1u;
constexpr uint32_t kReservedBits = 0xEu;
constexpr uint32_t kBlockUnit = 16u;
constexpr uint32_t kHeaderBytes = 8u;

// A free block keeps its list link in its first payload bytes, so even the
// smallest block must hold header and link.
static_assert(offsetof(Heap2Block, next) == kHeaderBytes, "the list link follows the 8-byte header");
static_assert(sizeof(Heap2Block) <= kBlockUnit, "a 16-byte block holds header and link");

// What every request of no bytes receives: not null, in no arena, read-only.
alignas(16) const uint8_t kZeroSizeBlock[16] = {};

void* zeroSizeBlock() { return const_cast<uint8_t*>(kZeroSizeBlock); }

void fullBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

void takeLock(Heap2* heap) {
    fullBarrier();
    for (;;) {
        uint32_t expected = 0;
        if (__atomic_compare_exchange_n(&heap->lock, &expected, 1u, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
            break;
        }
        // Spin on a plain read until the lock looks free, then try again.
        while (__atomic_load_n(&heap->lock, __ATOMIC_RELAXED) != 0) {
        }
    }
    fullBarrier();
}

void releaseLock(Heap2* heap) {
    fullBarrier();
    uint32_t expected = 1;
    __atomic_compare_exchange_n(&heap->lock, &expected, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
    fullBarrier();
}

void writeHeader(Heap2Block* block, uint32_t word) {
    block->size = word;
    block->guard = word ^ kHeap2Guard;
}

uint32_t blockBytes(const Heap2Block* block) { return block->size & ~kInUse; }

// A header is sound when its reserved bits are clear, its guard matches and
// it describes a block of at least one unit (a zero size would stall a walk).
bool headerSound(const Heap2Block* block) {
    uint32_t word = block->size;
    return (word & kReservedBits) == 0 && (word ^ block->guard) == kHeap2Guard && (word & ~kInUse) != 0;
}

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Offset of `p` from the arena base when it can be a block start (inside the
// arena with room for a minimal block, on the block grid); -1 otherwise.
// Decided from addresses alone, before any byte at `p` is read.
int64_t blockOffset(const Heap2* heap, const void* p) {
    uintptr_t a = address(p);
    uintptr_t base = address(heap->base);
    if (heap->size < kBlockUnit || a < base) return -1;
    uintptr_t off = a - base;
    if (off > heap->size - kBlockUnit || (off % kBlockUnit) != 0) return -1;
    return static_cast<int64_t>(off);
}

// A free-list member is acceptable when it lies on the block grid inside the
// arena, above its predecessor, and has a sound free header that ends inside
// the arena. Anything else is damage; the walk stops there.
bool freeMemberSound(const Heap2* heap, const Heap2Block* block, const Heap2Block* pred) {
    int64_t off = blockOffset(heap, block);
    if (off < 0) return false;
    if (pred != &heap->sentinel && address(block) <= address(pred)) return false;
    if (!headerSound(block) || (block->size & kInUse) != 0) return false;
    return static_cast<uint64_t>(off) + blockBytes(block) <= heap->size;
}

Heap2Block* blockAt(const Heap2* heap, uint32_t offset) {
    return reinterpret_cast<Heap2Block*>(heap->base + offset);
}

// Walks every block from base to the end. Returns false at the first header
// that is not sound or runs past the end; counts the blocks in use.
bool walkBlocks(const Heap2* heap, uint32_t* inUse) {
    uint32_t used = 0;
    uint32_t off = 0;
    while (off < heap->size) {
        const Heap2Block* block = blockAt(heap, off);
        if (!headerSound(block)) return false;
        uint32_t bytes = blockBytes(block);
        if (bytes > heap->size - off) return false;
        if ((block->size & kInUse) != 0) ++used;
        off += bytes;
    }
    *inUse = used;
    return true;
}

}  // namespace

extern "C" {

int32_t ZUL_PLIX_FN(construct_Heap2)(Heap2* heap, void* buffer, int32_t length) {
#if ZUL_PLIX_IS_CHECKER
    // The checker refuses only a missing record; a missing or short buffer
    // gives an empty arena on which every request fails.
    if (heap == nullptr) return zul_plix_result::kInvalidArgument;
#else
    if (heap == nullptr || buffer == nullptr || length < 1) return zul_plix_result::kInvalidArgument;
#endif
    *heap = Heap2{};
    fullBarrier();
    __atomic_store_n(&heap->lock, 0u, __ATOMIC_SEQ_CST);
    fullBarrier();
    heap->numBlocks = 1;
    heap->peakNumBlocks = 1;
    if (buffer == nullptr) return 0;

    // Place base so that base + 8, the first pointer handed out, is 16-aligned.
    uintptr_t start = address(buffer);
    uint32_t skip = 15u - static_cast<uint32_t>((start + 23u) % kBlockUnit);
    heap->base = reinterpret_cast<uint8_t*>(start + skip);
    heap->size = length > static_cast<int32_t>(skip) ? (static_cast<uint32_t>(length) - skip) & ~(kBlockUnit - 1) : 0;
    if (heap->size != 0) {
        Heap2Block* first = blockAt(heap, 0);
        writeHeader(first, heap->size);
        first->next = nullptr;
        heap->sentinel.next = first;
    }
    return 0;
}

int32_t ZUL_PLIX_FN(destruct_Heap2)(Heap2* heap) {
    if (heap == nullptr) return zul_plix_result::kInvalidArgument;
    uint32_t inUse = 0;
    if (!walkBlocks(heap, &inUse) || inUse != 0) return zul_plix_result::kInvalidState;
    return 0;
}

void* ZUL_PLIX_FN(Heap2_malloc)(Heap2* heap, ZUL_PLIX_NS::Heap2Size size) {
#if ZUL_PLIX_IS_CHECKER
    if (size == 0) return zeroSizeBlock();
#else
    if (size <= 0) return zeroSizeBlock();
#endif
    if (heap == nullptr) return nullptr;

    // Header plus payload rounded up to 16, in 64 bits so that no size wraps.
    uint64_t need64 = (static_cast<uint64_t>(size) + kHeaderBytes + kBlockUnit - 1) & ~uint64_t{kBlockUnit - 1};

    takeLock(heap);
    if (heap->failCountdown != 0) {
        --heap->failCountdown;
        if (heap->failCountdown == 0) {
            releaseLock(heap);
            return nullptr;
        }
    }
    if (need64 > heap->size) {
        releaseLock(heap);
        return nullptr;
    }
    uint32_t need = static_cast<uint32_t>(need64);

    Heap2Block* pred = &heap->sentinel;
    Heap2Block* block = pred->next;
    while (block != nullptr) {
        if (!freeMemberSound(heap, block, pred)) {
            releaseLock(heap);
            return nullptr;
        }
        if (blockBytes(block) >= need) break;
        pred = block;
        block = block->next;
    }
    if (block == nullptr) {
        releaseLock(heap);
        return nullptr;
    }

    uint32_t bytes = blockBytes(block);
    if (bytes - need >= kBlockUnit) {
        Heap2Block* rest = reinterpret_cast<Heap2Block*>(reinterpret_cast<uint8_t*>(block) + need);
        writeHeader(rest, bytes - need);
        rest->next = block->next;
        pred->next = rest;
        ++heap->numBlocks;
        if (heap->numBlocks > heap->peakNumBlocks) heap->peakNumBlocks = heap->numBlocks;
        bytes = need;
    } else {
        pred->next = block->next;
    }
    writeHeader(block, bytes | kInUse);
    block->next = nullptr;
    heap->bytesInUse += bytes;
    if (heap->bytesInUse > heap->peakBytesInUse) heap->peakBytesInUse = heap->bytesInUse;
    releaseLock(heap);
    return reinterpret_cast<uint8_t*>(block) + kHeaderBytes;
}

int32_t ZUL_PLIX_FN(Heap2_free)(Heap2* heap, void* pointer) {
    if (pointer == nullptr || pointer == zeroSizeBlock()) return 0;
    if (heap == nullptr) return zul_plix_result::kInvalidArgument;

    // Where the block would start, decided from addresses before its header
    // is read: outside the arena is a bad argument, off the block grid can be
    // no header at all.
    uintptr_t p = address(pointer);
    uintptr_t base = address(heap->base);
    if (p < kHeaderBytes || p - kHeaderBytes < base || p - kHeaderBytes - base >= heap->size) {
        return zul_plix_result::kInvalidArgument;
    }
    Heap2Block* block = reinterpret_cast<Heap2Block*>(p - kHeaderBytes);
    int64_t off = blockOffset(heap, block);
    if (off < 0) return zul_plix_result::kInvalidState;
    if (!headerSound(block) || (block->size & kInUse) == 0) return zul_plix_result::kInvalidState;
    uint32_t bytes = blockBytes(block);
    if (static_cast<uint64_t>(off) + bytes > heap->size) return zul_plix_result::kInvalidArgument;

    // The caller still owns the block, so it is marked free before the lock.
    writeHeader(block, bytes);
    block->next = nullptr;

    takeLock(heap);
    Heap2Block* pred = &heap->sentinel;
    Heap2Block* succ = pred->next;
    while (succ != nullptr && address(succ) < address(block)) {
        if (!freeMemberSound(heap, succ, pred)) {
            releaseLock(heap);
            return zul_plix_result::kInvalidState;
        }
        pred = succ;
        succ = succ->next;
    }
    uintptr_t blockEnd = address(block) + bytes;
    bool listSound = succ == nullptr || (freeMemberSound(heap, succ, pred) && address(succ) >= blockEnd);
    if (pred != &heap->sentinel && address(pred) + blockBytes(pred) > address(block)) listSound = false;
    if (!listSound) {
        releaseLock(heap);
        return zul_plix_result::kInvalidState;
    }

    heap->bytesInUse -= bytes;
    bool succAdjacent = succ != nullptr && address(succ) == blockEnd;
    if (pred != &heap->sentinel && address(pred) + blockBytes(pred) == address(block)) {
        uint32_t merged = blockBytes(pred) + bytes;
        --heap->numBlocks;
        if (succAdjacent) {
            merged += blockBytes(succ);
            pred->next = succ->next;
            --heap->numBlocks;
        }
        writeHeader(pred, merged);
    } else {
        if (succAdjacent) {
            writeHeader(block, bytes + blockBytes(succ));
            block->next = succ->next;
            --heap->numBlocks;
        } else {
            block->next = succ;
        }
        pred->next = block;
    }
    releaseLock(heap);
    return 0;
}

int32_t ZUL_PLIX_FN(Heap2_checks)(Heap2* heap) {
    if (heap == nullptr) return 0;
    uint32_t inUse = 0;
    return walkBlocks(heap, &inUse) ? 1 : 0;
}

int32_t ZUL_PLIX_FN(Heap2_dump)(Heap2* heap) {
    (void)heap;
    return 0;
}

}  // extern "C"
