// The built-in burst: one scene with deep shadows and bright highlights taken
// at three exposures from a hand that moves a little, with an object that
// moves between the frames; and the measures that show what a merge did.
#ifndef QUENDRA_TOOLS_BURST_H
#define QUENDRA_TOOLS_BURST_H

#include <cstdint>
#include <vector>

#include "frame.h"

namespace quendra_tools {

constexpr int32_t kBurstWidth = 640;
constexpr int32_t kBurstHeight = 480;
constexpr int32_t kBurstFrames = 3;

// Marked regions of the scene in frame pixels (right and bottom exclusive).
struct Region {
    int32_t left, top, right, bottom;
};

struct BurstMarks {
    Region shadow;     // deep shadow: black in the middle exposure, textured in the bright one
    Region highlight;  // bright: clipped in the middle exposure, not in the dark one
    // The moving object in each frame: centre and radius, frame pixels.
    int32_t objectX[kBurstFrames];
    int32_t objectY;
    int32_t objectRadius;
};

// Frames in the order middle, dark, bright exposure (so the first frame is
// the one of middle brightness).
std::vector<Frame> makeBurst(int32_t width, int32_t height, const FormatInfo* format);
BurstMarks burstMarks(int32_t width, int32_t height);

struct RegionMeasures {
    double shadowMean;         // mean luma in the shadow region
    double shadowDetail;       // standard deviation of luma there: the texture that is kept
    double highlightMean;      // mean luma in the highlight region
    double highlightDetail;    // standard deviation of luma in the highlight region
    double highlightClipped;   // share of highlight pixels at 250 or above
    double objectChroma[kBurstFrames];  // mean |V - 128| in the object's disc at each frame's position
};

RegionMeasures measureRegions(const Frame& frame, const BurstMarks& marks);

}  // namespace quendra_tools

#endif
