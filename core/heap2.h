// First-fit arena over a caller's buffer: 16-byte aligned blocks with an
// 8-byte guarded header, an address-ordered free list that merges neighbours,
// and a spin lock around list edits.
#ifndef ZUL_PLIX_CORE_HEAP2_H
#define ZUL_PLIX_CORE_HEAP2_H

#include <cstdint>

#include "core/prefix.h"

namespace ZUL_PLIX_NS {

// Header of a block inside the arena. `next` is only meaningful while the
// block is free; it occupies the first payload bytes of the block.
struct Heap2Block {
    uint32_t size;   // bytes including header, multiple of 16; bit 0 = in use
    uint32_t guard;  // size XOR the guard constant
    Heap2Block* next;
};

struct Heap2 {
    uint32_t lock;  // 0 free, 1 held; touched only through atomic builtins
    uint8_t* base;
    uint32_t size;
    Heap2Block sentinel;  // size 0, guard 0, next = head of the free list
    uint32_t bytesInUse;
    uint32_t peakBytesInUse;
    uint32_t numBlocks;
    uint32_t peakNumBlocks;
};

}  // namespace ZUL_PLIX_NS

extern "C" {
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(construct_Heap2)(ZUL_PLIX_NS::Heap2* heap, void* buffer, int32_t length);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(destruct_Heap2)(ZUL_PLIX_NS::Heap2* heap);
ZUL_PLIX_EXPORT void* ZUL_PLIX_FN(Heap2_malloc)(ZUL_PLIX_NS::Heap2* heap, int32_t size);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Heap2_free)(ZUL_PLIX_NS::Heap2* heap, void* pointer);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Heap2_checks)(ZUL_PLIX_NS::Heap2* heap);
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Heap2_dump)(ZUL_PLIX_NS::Heap2* heap);
}

#endif
