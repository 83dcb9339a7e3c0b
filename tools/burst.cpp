#include "burst.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quendra_tools {

namespace {

struct Rgb {
    double r, g, b;
};

// Scene regions as fractions of the frame.
constexpr double kShadow[4] = {0.06, 0.60, 0.42, 0.94};     // left, top, right, bottom
constexpr double kHighlight[4] = {0.58, 0.06, 0.94, 0.36};
// A lamp, white in every exposure, and an opening, black in every exposure:
// a scene's own white and black, each a few per cent of the frame.
constexpr double kLamp[4] = {0.06, 0.06, 0.20, 0.22};
constexpr double kOpening[4] = {0.47, 0.68, 0.58, 0.94};
constexpr double kObjectX[kBurstFrames] = {0.42, 0.60, 0.78};
constexpr double kObjectY = 0.48;
constexpr double kObjectRadius = 0.055;  // of the height
// Exposure of each frame relative to the first, and the hand's motion in
// pixels of a 640-wide frame.
constexpr double kGain[kBurstFrames] = {1.0, 1.0 / 4.0, 4.0};
constexpr double kShakeX[kBurstFrames] = {0.0, 3.0, -2.0};
constexpr double kShakeY[kBurstFrames] = {0.0, -2.0, 3.0};

uint32_t hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

double unit(uint32_t h) { return static_cast<double>(h & 0xFFFFFF) / 16777216.0; }

// Smooth value noise in [0, 1).
double valueNoise(double x, double y, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = unit(hash(ix, iy, seed)), b = unit(hash(ix + 1, iy, seed));
    const double c = unit(hash(ix, iy + 1, seed)), d = unit(hash(ix + 1, iy + 1, seed));
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

bool inside(const double (&r)[4], double u, double v) { return u >= r[0] && u < r[2] && v >= r[1] && v < r[3]; }

// Texture factor around 1: two scales of noise and small squares whose
// corners give an aligner something to hold on to.
double texture(double x, double y, double scale) {
    double t = 0.75 + 0.35 * valueNoise(x / (40 * scale), y / (40 * scale), 1) +
               0.2 * valueNoise(x / (9 * scale), y / (9 * scale), 2);
    const double cell = 20 * scale;
    const int32_t cx = static_cast<int32_t>(std::floor(x / cell)), cy = static_cast<int32_t>(std::floor(y / cell));
    const uint32_t h = hash(cx, cy, 3);
    if (unit(h) < 0.6) {
        const double side = 0.4 * cell;
        const double ox = cx * cell + unit(hash(cx, cy, 4)) * (cell - side);
        const double oy = cy * cell + unit(hash(cx, cy, 5)) * (cell - side);
        if (x >= ox && x < ox + side && y >= oy && y < oy + side) t *= (h & 0x80000000u) != 0 ? 0.45 : 1.7;
    }
    return t;
}

// Light from the scene at scene point (x, y) of a width x height view.
Rgb scene(double x, double y, int32_t width, int32_t height) {
    const double scale = width / static_cast<double>(kBurstWidth);
    const double u = x / width, v = y / height;
    const double t = texture(x, y, scale);
    if (inside(kLamp, u, v)) return {50.0, 50.0, 50.0};
    if (inside(kOpening, u, v)) return {0.0, 0.0, 0.0};
    if (inside(kHighlight, u, v)) {
        // Clipped in the middle exposure, all below white in the dark one.
        const double h = 3.0 * std::min(1.25, std::max(0.8, t));
        return {h, 0.95 * h, 0.8 * h};
    }
    const double base = (0.10 + 0.08 * u) * t;
    // Below the sensor's black level in the middle exposure, above it in
    // the bright one: only the bright frame keeps the shadow's texture.
    if (inside(kShadow, u, v)) return {0.013 * base, 0.015 * base, 0.019 * base};
    return {base, base, 0.95 * base};
}

// The sensor's black level, as a share of white: light below it reads black.
constexpr double kBlackLevel = 0.004;

double tone(double light) {
    const double e = std::min(1.0, std::max(0.0, (light - kBlackLevel) / (1.0 - kBlackLevel)));
    return 255.0 * std::pow(e, 1.0 / 2.2);
}

uint8_t toByte(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

}  // namespace

BurstMarks burstMarks(int32_t width, int32_t height) {
    BurstMarks m;
    // The regions less a margin that the hand's motion and the chroma
    // sampling cannot reach across.
    const int32_t margin = std::max(4, width / 40);
    auto region = [&](const double (&r)[4]) {
        return Region{static_cast<int32_t>(r[0] * width) + margin, static_cast<int32_t>(r[1] * height) + margin,
                      static_cast<int32_t>(r[2] * width) - margin, static_cast<int32_t>(r[3] * height) - margin};
    };
    m.shadow = region(kShadow);
    m.highlight = region(kHighlight);
    for (int32_t k = 0; k < kBurstFrames; ++k) m.objectX[k] = static_cast<int32_t>(kObjectX[k] * width);
    m.objectY = static_cast<int32_t>(kObjectY * height);
    m.objectRadius = std::max(3, static_cast<int32_t>(kObjectRadius * height));
    return m;
}

std::vector<Frame> makeBurst(int32_t width, int32_t height, const FormatInfo* format) {
    const BurstMarks marks = burstMarks(width, height);
    const double scale = width / static_cast<double>(kBurstWidth);
    std::vector<Frame> frames;
    std::vector<double> us(static_cast<size_t>(width) * height), vs(us.size());
    for (int32_t k = 0; k < kBurstFrames; ++k) {
        Frame f(width, height, format);
        for (int32_t row = 0; row < height; ++row) {
            for (int32_t x = 0; x < width; ++x) {
                Rgb light = scene(x + 0.5 + kShakeX[k] * scale, row + 0.5 + kShakeY[k] * scale, width, height);
                const double ox = x + 0.5 - marks.objectX[k], oy = row + 0.5 - marks.objectY;
                if (ox * ox + oy * oy < static_cast<double>(marks.objectRadius) * marks.objectRadius) {
                    light = {0.5, 0.06, 0.06};  // a red object in front of everything
                }
                const double r = tone(light.r * kGain[k]), g = tone(light.g * kGain[k]), b = tone(light.b * kGain[k]);
                f.setY(x, row, toByte(0.299 * r + 0.587 * g + 0.114 * b));
                const size_t i = static_cast<size_t>(row) * width + x;
                us[i] = -0.168736 * r - 0.331264 * g + 0.5 * b + 128.0;
                vs[i] = 0.5 * r - 0.418688 * g - 0.081312 * b + 128.0;
            }
        }
        // Chroma: the mean of the pixels each sample covers.
        const int32_t rowsPerSample = f.chromaHeight() == height ? 1 : 2;
        for (int32_t crow = 0; crow < f.chromaHeight(); ++crow) {
            for (int32_t cx = 0; cx < f.chromaWidth(); ++cx) {
                double su = 0, sv = 0;
                int32_t count = 0;
                for (int32_t dy = 0; dy < rowsPerSample; ++dy) {
                    for (int32_t dx = 0; dx < 2; ++dx) {
                        const int32_t x = cx * 2 + dx, row = crow * rowsPerSample + dy;
                        if (x >= width || row >= height) continue;
                        const size_t i = static_cast<size_t>(row) * width + x;
                        su += us[i];
                        sv += vs[i];
                        ++count;
                    }
                }
                f.setUV(cx, crow, toByte(su / count), toByte(sv / count));
            }
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

RegionMeasures measureRegions(const Frame& frame, const BurstMarks& marks) {
    RegionMeasures m{};
    auto lumaOver = [&](const Region& r, double* mean, double* detail, double* clipped) {
        double sum = 0, squares = 0;
        int64_t count = 0, high = 0;
        for (int32_t row = r.top; row < r.bottom; ++row) {
            for (int32_t x = r.left; x < r.right; ++x) {
                const uint8_t y = frame.y(x, row);
                sum += y;
                squares += static_cast<double>(y) * y;
                high += y >= 250 ? 1 : 0;
                ++count;
            }
        }
        *mean = count > 0 ? sum / count : 0;
        *detail = count > 0 ? std::sqrt(std::max(0.0, squares / count - *mean * *mean)) : 0;
        if (clipped != nullptr) *clipped = count > 0 ? static_cast<double>(high) / count : 0;
    };
    lumaOver(marks.shadow, &m.shadowMean, &m.shadowDetail, nullptr);
    lumaOver(marks.highlight, &m.highlightMean, &m.highlightDetail, &m.highlightClipped);
    // Chroma samples well inside each disc.
    const int32_t rowsPerSample = frame.chromaHeight() == frame.height() ? 1 : 2;
    const int32_t inner = marks.objectRadius * 2 / 3;
    for (int32_t k = 0; k < kBurstFrames; ++k) {
        double sum = 0;
        int32_t count = 0;
        for (int32_t row = marks.objectY - inner; row < marks.objectY + inner; ++row) {
            for (int32_t x = marks.objectX[k] - inner; x < marks.objectX[k] + inner; ++x) {
                const int32_t dx = x - marks.objectX[k], dy = row - marks.objectY;
                if (dx * dx + dy * dy >= inner * inner) continue;
                sum += std::abs(static_cast<int32_t>(frame.v(x / 2, row / rowsPerSample)) - 128);
                ++count;
            }
        }
        m.objectChroma[k] = count > 0 ? sum / count : 0;
    }
    return m;
}

}  // namespace quendra_tools
