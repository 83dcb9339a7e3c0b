// Van der Corput sequence of one integer base in exact unsigned arithmetic
// (VdcSeq): the k-th advance gives the radical inverse of k mod N scaled by
// the period N, a power of the base; the value 0 comes at the N-th advance.
// Two of them, in bases 2 and 3, give evenly spread and repeatable sample
// points without a random source.
#ifndef ZUL_PLIX_HDRUTIL_VDC_SEQ_H
#define ZUL_PLIX_HDRUTIL_VDC_SEQ_H

#include <cstdint>

#include "core/prefix.h"

namespace zul_plix {

struct VdcSeq {
    uint32_t current;  // the last value; 0 after init and reset
    uint32_t period;   // N = base^K
    // Digit levels from the most significant down: {(base - 1)·weight,
    // weight}; the pair after the last level is {0, 0}.
    uint32_t levels[32][2];
    double reciprocal;  // 1 / N
};

}  // namespace zul_plix

extern "C" {
// Period: the largest power of the base not above the limit (a limit of 0
// stands for 2^32 - 1, a limit below base·base is raised to it). Limit 65536
// gives 2^16 for base 2 and 3^10 for base 3. The base is at least 2.
ZUL_PLIX_EXPORT void zul_plix_VdcSeq_init(zul_plix::VdcSeq* seq, uint32_t base, uint32_t limit);
// Starts the sequence again; returns the period.
ZUL_PLIX_EXPORT uint32_t zul_plix_VdcSeq_reset(zul_plix::VdcSeq* seq);
// Advances and returns the new value, in [0, period).
ZUL_PLIX_EXPORT uint32_t zul_plix_VdcSeq_nextUint32(zul_plix::VdcSeq* seq);
// Advances and returns the new value times 1 / period, in [0, 1).
ZUL_PLIX_EXPORT double zul_plix_VdcSeq_next(zul_plix::VdcSeq* seq);
}

namespace zul_plix {
// Puts the sequence where k advances from the start leave it: its current
// value becomes the radical inverse of k mod N scaled by N, so that the next
// advance gives the value of advance k + 1. Lets parts of one sequence be
// walked separately.
void vdcSeqSeek(VdcSeq* seq, uint32_t k);
}  // namespace zul_plix

#endif
