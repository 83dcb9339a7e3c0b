// Pass contexts over test frames, with their tables owned by the fixture.
#ifndef QUENDRA_TESTS_DENOISE_CONTEXTS_H
#define QUENDRA_TESTS_DENOISE_CONTEXTS_H

#include <cstring>

#include "denoise/denoise.h"
#include "frame.h"

struct PassTables {
    int32_t weights[256];
    int32_t reciprocals[256];
};

// The fields both kinds of context share: the frame, its inner rectangle
// `margin` pixels in from every edge, the threshold, the reciprocal table and
// the scratch frame (or none).
template <class Context>
Context frameContext(PassTables& t, TestFrame& f, TestFrame* scratch, int32_t T, int32_t margin) {
    Context c;
    std::memset(&c, 0, sizeof(c));
    c.image = &f.img;
    c.rect[0] = margin;
    c.rect[1] = margin;
    c.rect[2] = f.img.width - margin;
    c.rect[3] = f.img.height - margin;
    c.threshold = T;
    c.reciprocals = t.reciprocals;
    c.scratchImage = scratch != nullptr ? &scratch->img : nullptr;
    return c;
}

inline zul_plix::DeNoiseLumaContext lumaContext(PassTables& t, TestFrame& f, TestFrame* scratch, int32_t T,
                                                int32_t s, int32_t margin) {
    zul_plix::denoise::fillWeights(t.weights, T, s);
    zul_plix::denoise::fillReciprocals(t.reciprocals);
    auto c = frameContext<zul_plix::DeNoiseLumaContext>(t, f, scratch, T, margin);
    c.shift = s;
    c.weights = t.weights;
    zul_plix::denoise::fillLumaReciprocalBytes(&c, t.reciprocals);
    return c;
}

inline zul_plix::DeNoiseChromaContext chromaContext(PassTables& t, TestFrame& f, TestFrame* scratch, int32_t T,
                                                    const int32_t (*pattern)[2], int32_t margin = 20) {
    zul_plix::denoise::fillReciprocals(t.reciprocals);
    auto c = frameContext<zul_plix::DeNoiseChromaContext>(t, f, scratch, T, margin);
    c.pattern = pattern;
    c.leftPattern = zul_plix::ChromaPatternLeft;
    c.topPattern = zul_plix::ChromaPatternTop;
    c.rightPattern = zul_plix::ChromaPatternRight;
    c.bottomPattern = zul_plix::ChromaPatternBottom;
    zul_plix::denoise::fillChromaReciprocalBytes(&c, t.reciprocals);
    return c;
}

// Fills a plane with one value.
inline void fillPlane(TestPlane& p, uint8_t v) {
    for (int32_t r = 0; r < p.rows; ++r)
        for (int32_t b = 0; b < p.rowBytes; ++b) p.at(r, b) = v;
}

#endif
