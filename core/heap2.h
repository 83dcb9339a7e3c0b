// First-fit arena over a caller's buffer: 16-byte aligned blocks with an
// 8-byte guarded header, an address-ordered free list that merges neighbours,
// and a spin lock around list edits.
//
// Block layout (offsets from the block start):
//   0  size in bytes, header included, a multiple of 16; bit 0 set while in use
//   4  guard: the word at offset 0 XOR kHeap2Guard
//   8  free blocks only: the next free block (higher in memory), null at the end
// The pointer handed out is the block start + 8, always a multiple of 16.
// Blocks tile the arena without gaps; no two free blocks are ever adjacent.
//
// The checker's instance differs in two places: its malloc takes an unsigned
// size (only 0 gives the zero-size block), and constructing it over a null
// buffer or a too-short length gives an empty arena instead of a refusal.
#ifndef ZUL_PLIX_CORE_HEAP2_H
#define ZUL_PLIX_CORE_HEAP2_H

#include <cstdint>

#include "core/prefix.h"

namespace ZUL_PLIX_NS {

// Check word mixed into every block header; the same for every arena of both
// instances.
inline constexpr uint32_t kHeap2Guard = 0x5AC3E19Du;

// Byte count taken by malloc: signed for the merger, unsigned for the checker.
#if ZUL_PLIX_IS_CHECKER
using Heap2Size = uint32_t;
#else
using Heap2Size = int32_t;
#endif

// Header of a block inside the arena. `next` is only meaningful while the
// block is free; it occupies the first payload bytes of the block (offset 8
// on both 32- and 64-bit targets, so a 16-byte block still holds it).
struct Heap2Block {
    uint32_t size;   // bytes including header, multiple of 16; bit 0 = in use
    uint32_t guard;  // size XOR kHeap2Guard
    Heap2Block* next;
};

struct Heap2 {
    uint32_t lock;  // 0 free, 1 held; touched only through atomic builtins
    uint8_t* base;  // first block header
    uint32_t size;  // arena length in bytes, a multiple of 16
    Heap2Block sentinel;  // size 0, guard 0, next = head of the free list
    uint32_t bytesInUse;  // sum of the sizes (headers included) of blocks in use
    uint32_t peakBytesInUse;
    uint32_t numBlocks;  // blocks in use plus free blocks; 1 after construction
    uint32_t peakNumBlocks;
    // Test seam for arena exhaustion, 0 (off) after construction. While it is
    // non-zero, every malloc of a positive size first decrements it, and the
    // call that brings it to 0 returns null: set to k, the k-th following
    // allocation fails, and only that one.
    uint32_t failCountdown;
};

}  // namespace ZUL_PLIX_NS

extern "C" {
// Null record, null buffer or length below 1 -> 0x80000001 (the checker
// refuses only a null record). Otherwise 0.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(construct_Heap2)(ZUL_PLIX_NS::Heap2* heap, void* buffer, int32_t length);
// 0x80000002 when a header is damaged or a block is still in use, else 0.
// Changes nothing; takes no lock.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(destruct_Heap2)(ZUL_PLIX_NS::Heap2* heap);
// Size 0 (or negative, merger) -> the zero-size block. Null when the arena
// cannot hold the request or a damaged free-list header is met.
ZUL_PLIX_EXPORT void* ZUL_PLIX_FN(Heap2_malloc)(ZUL_PLIX_NS::Heap2* heap, ZUL_PLIX_NS::Heap2Size size);
// 0; 0x80000001 for a null arena or a pointer outside it; 0x80000002 for a
// damaged header, a block not in use or a damaged free list.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Heap2_free)(ZUL_PLIX_NS::Heap2* heap, void* pointer);
// 1 when every block header is sound, 0 otherwise. Takes no lock.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Heap2_checks)(ZUL_PLIX_NS::Heap2* heap);
// Does nothing; returns 0.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Heap2_dump)(ZUL_PLIX_NS::Heap2* heap);
}

#endif
