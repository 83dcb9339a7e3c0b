#include "hdrutil/vdc_seq.h"

extern "C" {

ZUL_PLIX_EXPORT void zul_plix_VdcSeq_init(zul_plix::VdcSeq* seq, uint32_t base, uint32_t limit) {
    const uint64_t kMax = 0xFFFFFFFFull;
    const uint64_t b = base;
    uint64_t effective = limit == 0 ? kMax : limit;
    const uint64_t square = b * b < kMax ? b * b : kMax;
    if (effective < square) effective = square;
    // K: the largest exponent with base^K <= limit (31 levels at most fit).
    int32_t levels = 0;
    uint64_t power = 1;
    while (levels < 31 && b >= 2 && power * b <= effective) {
        power *= b;
        ++levels;
    }
    if (levels < 1) levels = 1;  // outside the contract (base < 2): one level keeps the record sound
    uint32_t weight = 1;
    for (int32_t l = levels - 1; l >= 0; --l) {
        seq->levels[l][0] = (base - 1u) * weight;
        seq->levels[l][1] = weight;
        weight *= base;
    }
    for (int32_t l = levels; l < 32; ++l) {
        seq->levels[l][0] = 0;
        seq->levels[l][1] = 0;
    }
    seq->current = 0;
    seq->period = base * seq->levels[0][1];
    seq->reciprocal = 1.0 / static_cast<double>(seq->period);
}

ZUL_PLIX_EXPORT uint32_t zul_plix_VdcSeq_reset(zul_plix::VdcSeq* seq) {
    seq->current = 0;
    return seq->period;
}

ZUL_PLIX_EXPORT uint32_t zul_plix_VdcSeq_nextUint32(zul_plix::VdcSeq* seq) {
    uint32_t x = seq->current;
    // A carry from the most significant digit towards the least.
    for (int32_t l = 0; l < 32; ++l) {
        if (x < seq->levels[l][0]) {
            x += seq->levels[l][1];
            break;
        }
        x -= seq->levels[l][0];  // a digit at base - 1 becomes 0
        if (l + 1 >= 32 || (seq->levels[l + 1][0] == 0 && seq->levels[l + 1][1] == 0)) break;  // wrapped to 0
    }
    seq->current = x;
    return x;
}

ZUL_PLIX_EXPORT double zul_plix_VdcSeq_next(zul_plix::VdcSeq* seq) {
    return static_cast<double>(zul_plix_VdcSeq_nextUint32(seq)) * seq->reciprocal;
}

}  // extern "C"

namespace zul_plix {

void vdcSeqSeek(VdcSeq* seq, uint32_t k) {
    uint32_t m = k % seq->period;
    uint32_t x = 0;
    // The least significant digit of k carries the largest weight.
    for (int32_t l = 0; l < 32 && seq->levels[l][1] != 0; ++l) {
        const uint32_t base = seq->levels[l][0] / seq->levels[l][1] + 1u;
        x += (m % base) * seq->levels[l][1];
        m /= base;
    }
    seq->current = x;
}

}  // namespace zul_plix
