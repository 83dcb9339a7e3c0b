// Frames whose planes a caller allocates one by one, each at exactly the size
// the plane queries report: every accepted layout, odd and even widths and
// heights, through merge, mergeEx, the descriptors, fills, copies, the shrink
// and the scaler, and thumbnails. Every plane is followed by guard bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/descriptors.h"
#include "image/fill_copy.h"
#include "image/image.h"
#include "image/scaler.h"
#include "image/shrink.h"
#include "kivane_quendra.h"
#include "support/burst.h"
#include "support/guarded_block.h"
#include "support/test_arena.h"

namespace {

using Block = GuardedBlock;

// Three planes for 25, two for 24 and 26 to 28, one for the rest, such as 15. The test for 25 has
// to come first because 25 also lies in the range 24 to 28.
int32_t planeCountOf(int32_t format) { return format == 25 ? 3 : (format >= 24 && format <= 28 ? 2 : 1); }

// A frame of `format` with each plane in its own block. pitchPad 0: the
// unpitched layout, each plane sized by its query; pitchPad >= 0 with
// `pitched`: every pitch is the row's bytes (the whole last pair) plus
// pitchPad, each plane (rows - 1) x pitch + the row's bytes.
struct SeparateFrame {
    // Unpitched, the sizes are whatever the library's own queries answer, so a query that reports
    // too little shows up as a damaged guard. Pitched, they are worked out here: format 26 at 101
    // x 101 with pad 3 has a luma pitch of 104 and 100 x 104 + 101 = 10501 bytes, then 51 chroma
    // rows of pitch 105 and 50 x 105 + 102 = 5352 bytes.
    SeparateFrame(int32_t w, int32_t h, int32_t fmt, bool pitched = false, int32_t pitchPad = 0)
        : width(w), height(h), format(fmt) {
        const char* name = zul_plix_Image_getImageFormatStr(fmt);
        const int32_t count = planeCountOf(fmt);
        int64_t rows[3] = {h, 0, 0}, rowBytes[3] = {w, 0, 0}, sizes[3] = {0, 0, 0};
        // Rounds an odd width up to whole pairs, 101 to 102, and leaves 100 alone. The cast comes
        // first so that the addition and the mask work in 64 bits.
        const int64_t evenW = (static_cast<int64_t>(w) + 1) & ~int64_t{1};
        if (count == 1) {
            rowBytes[0] = 2 * evenW;  // the interleaved 4:2:2 groups
            sizes[0] = zul_plix_IF_getImageSize(w, h, name);
        } else {
            sizes[0] = zul_plix_IF_getImageSizeY(w, h, name);
            // Formats 24 and 27 keep a chroma row for each luma row; the others share one between
            // two rows, rounded up, so 101 rows need 51.
            const int64_t chromaRows = (fmt == 24 || fmt == 27) ? h : (h + 1) / 2;
            if (count == 2) {
                rows[1] = chromaRows;
                // Both chroma samples of a pixel pair lie side by side here, so a row holds (w +
                // 1) / 2 pairs of two bytes, which is the even width again.
                rowBytes[1] = evenW;
                sizes[1] = zul_plix_IF_getImageSizeUV(w, h, name);
            } else {
                rows[1] = rows[2] = chromaRows;
                rowBytes[1] = rowBytes[2] = (w + 1) / 2;
                sizes[1] = zul_plix_IF_getImageSizeU(w, h, name);
                sizes[2] = zul_plix_IF_getImageSizeV(w, h, name);
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            pitch[i] = static_cast<int32_t>(rowBytes[i] + pitchPad);
            // The last row ends without its padding, so code that takes rows x pitch as the
            // plane's size runs into the guard bytes.
            if (pitched) sizes[i] = (rows[i] - 1) * pitch[i] + rowBytes[i];
            plane[i] = std::make_unique<Block>(sizes[i]);
            // A position-dependent pattern, different per frame.
            for (size_t b = 0; b < plane[i]->size(); ++b)
                plane[i]->data()[b] = static_cast<uint8_t>(60 + ((b * 7 + i * 31) % 131));
        }
        // Both descriptors point at the same blocks, so one frame serves merge and mergeEx alike.
        // Planes the format lacks are null with pitch 0. The pointers are borrowed from the blocks
        // and hold only as long as the frame lives.
        desc.width = descEx.width = w;
        desc.height = descEx.height = h;
        desc.plane0 = descEx.plane0 = plane[0]->data();
        desc.plane1 = descEx.plane1 = count >= 2 ? plane[1]->data() : nullptr;
        desc.plane2 = descEx.plane2 = count == 3 ? plane[2]->data() : nullptr;
        descEx.pitch0 = pitch[0];
        descEx.pitch1 = count >= 2 ? pitch[1] : 0;
        descEx.pitch2 = count == 3 ? pitch[2] : 0;
    }
    bool guardsIntact() const {
        // Formats with fewer than three planes leave the later entries null, so those are skipped
        // and not counted as damaged.
        for (const auto& p : plane)
            if (p && !p->guardIntact()) return false;
        return true;
    }

    int32_t width, height, format;
    std::unique_ptr<Block> plane[3];
    int32_t pitch[3] = {0, 0, 0};
    kivane_ImageData desc{};
    kivane_ImageDataEx descEx{};
};

// Four single-plane formats, the three-plane 25 and four two-plane ones, so each branch of the
// SeparateFrame constructor is taken.
const int32_t kMergeFormats[] = {15, 16, 19, 20, 24, 25, 26, 27, 28};
// Every pairing of even and odd sides occurs. Of the odd widths, 101 rounds up to 102 and 103 to
// 104, so the padded row is a multiple of four in one case and not in the other.
const int32_t kSizes[][2] = {{100, 100}, {101, 100}, {100, 101}, {101, 101}, {103, 102}};

// Copies the rows of a packed frame into the planes of a separate one.
void fillFrom(SeparateFrame* f, const quendra_test::Packed& p) {
    // A source plane's length is the distance to the next plane's pointer, or to the end of the
    // bytes for the last one. This needs the packed planes to lie one after another in a single
    // buffer, in plane order.
    const uint8_t* src[3] = {p.desc.plane0, p.desc.plane1, p.desc.plane2};
    const int32_t count = planeCountOf(f->format);
    for (int32_t i = 0; i < count; ++i) {
        const size_t end = i + 1 < count ? static_cast<size_t>(src[i + 1] - src[i])
                                         : static_cast<size_t>(p.bytes.data() + p.bytes.size() - src[i]);
        // The copy is flat and knows no pitch, so rows land in place only where both frames use
        // the same row length. Taking the smaller size keeps it inside both the source plane and
        // the block.
        std::memcpy(f->plane[i]->data(), src[i], std::min(end, f->plane[i]->size()));
    }
}

// Runs one merge of three separately allocated frames, through merge or
// mergeEx, with the caller's thread or two engine threads; with a burst, its
// frames fill the inputs and *status receives the merge status.
int32_t runMerge(int32_t w, int32_t h, int32_t fmt, bool pitched, int32_t pad, int32_t threads, bool inPlace,
                 std::string* where, const std::vector<quendra_test::Packed>* burst = nullptr,
                 int32_t* status = nullptr) {
    const char* name = zul_plix_Image_getImageFormatStr(fmt);
    const int32_t size = kivane_Quendra_getBufferSize(w, h, name);
    if (size <= 0) return size;
    // The engine works in this caller-owned buffer, so it has to outlive the handle; each path
    // past a successful initialize reaches finalize before the function returns.
    std::vector<uint8_t> work(static_cast<size_t>(size));
    kivane_QuendraHandle handle = nullptr;
    int32_t r = kivane_Quendra_initialize(&handle, work.data(), size, threads, nullptr);
    if (r != 0) return r;
    // A failure here is not returned at once: the merge is skipped through r, and the handle still
    // gets finalized below.
    r = kivane_Quendra_setImageFormat(&handle, name);
    SeparateFrame in0(w, h, fmt, pitched, pad), in1(w, h, fmt, pitched, pad), in2(w, h, fmt, pitched, pad);
    SeparateFrame out(w, h, fmt, pitched, pad);
    // The burst must hold at least three frames of this size and format; without one, the merge
    // runs on the constructor's pattern.
    if (burst != nullptr) {
        fillFrom(&in0, (*burst)[0]);
        fillFrom(&in1, (*burst)[1]);
        fillFrom(&in2, (*burst)[2]);
    }
    if (r == 0) {
        if (pitched) {
            const kivane_ImageDataEx* inputs[3] = {&in0.descEx, &in1.descEx, &in2.descEx};
            // In place, the first input is also the output. The separate output frame then takes
            // no part, but its guards are still checked at the end.
            r = kivane_Quendra_mergeEx(&handle, inPlace ? &in0.descEx : &out.descEx, inputs, 3);
        } else {
            const kivane_ImageData* inputs[3] = {&in0.desc, &in1.desc, &in2.desc};
            r = kivane_Quendra_merge(&handle, inPlace ? &in0.desc : &out.desc, inputs, 3);
        }
        // A result of 1 means that work remains, so process is called until it returns something
        // else. The cap ends a merge that never finishes; r is then still 1 and the caller's
        // comparison with 0 fails.
        for (int32_t i = 0; r == 1 && i < 1000000; ++i) r = kivane_Quendra_process(&handle);
    }
    // Has to be read while the handle is live, before finalize.
    if (status != nullptr) *status = kivane_Quendra_getMergeStatus(&handle);
    const int32_t f = kivane_Quendra_finalize(&handle);
    // The first failure wins: the result of finalize is reported only if the merge itself returned
    // 0.
    if (r == 0) r = f;
    // Checked after finalize, so that writes made during the merge or its shutdown are seen. Names
    // are appended, which lets one string gather the damage of several runs.
    if (!in0.guardsIntact()) *where += " input0";
    if (!in1.guardsIntact()) *where += " input1";
    if (!in2.guardsIntact()) *where += " input2";
    if (!out.guardsIntact()) *where += " output";
    return r;
}

// Both runs of a pass share one string, so the last check covers the separate output and the
// in-place merge together.
TEST(SeparatePlanes, MergeStaysInsideEveryPlane) {
    for (int32_t fmt : kMergeFormats)
        for (const auto& s : kSizes)
            for (int32_t threads : {0, 2}) {
                std::string where;
                EXPECT_EQ(runMerge(s[0], s[1], fmt, false, 0, threads, false, &where), 0)
                    << fmt << " " << s[0] << "x" << s[1] << " threads " << threads;
                EXPECT_EQ(runMerge(s[0], s[1], fmt, false, 0, threads, true, &where), 0)
                    << fmt << " " << s[0] << "x" << s[1] << " in place";
                EXPECT_EQ(where, "") << fmt << " " << s[0] << "x" << s[1] << " threads " << threads;
            }
}

TEST(SeparatePlanes, MergeExStaysInsideEveryPlane) {
    for (int32_t fmt : kMergeFormats)
        for (const auto& s : kSizes)
            for (int32_t pad : {0, 3}) {
                std::string where;
                EXPECT_EQ(runMerge(s[0], s[1], fmt, true, pad, 1, false, &where), 0)
                    << fmt << " " << s[0] << "x" << s[1] << " pad " << pad;
                EXPECT_EQ(runMerge(s[0], s[1], fmt, true, pad, 0, true, &where), 0)
                    << fmt << " " << s[0] << "x" << s[1] << " pad " << pad << " in place";
                EXPECT_EQ(where, "") << fmt << " " << s[0] << "x" << s[1] << " pad " << pad;
            }
}

// Thumbnails of separately allocated frames into separately allocated
// thumbnails, odd and even sizes on both sides.
TEST(SeparatePlanes, ThumbnailStaysInsideEveryPlane) {
    // The last size equals one of the frame sizes, so a thumbnail as large as its source is
    // covered too.
    const int32_t thumbs[][2] = {{40, 30}, {41, 31}, {33, 50}, {101, 100}};
    for (int32_t fmt : kMergeFormats) {
        const char* name = zul_plix_Image_getImageFormatStr(fmt);
        for (const auto& s : kSizes) {
            const int32_t size = kivane_Quendra_getBufferSize(s[0], s[1], name);
            ASSERT_GT(size, 0);
            std::vector<uint8_t> work(static_cast<size_t>(size));
            kivane_QuendraHandle handle = nullptr;
            ASSERT_EQ(kivane_Quendra_initialize(&handle, work.data(), size, 0, nullptr), 0);
            ASSERT_EQ(kivane_Quendra_setImageFormat(&handle, name), 0);
            SeparateFrame src(s[0], s[1], fmt);
            for (const auto& t : thumbs) {
                // Only sizes that fit are tried: 101x100 is skipped for the 100 wide frames and
                // kept for the three wider ones.
                if (t[0] > s[0] || t[1] > s[1]) continue;
                SeparateFrame dst(t[0], t[1], fmt);
                EXPECT_EQ(kivane_Quendra_makeThumbnail(&handle, &dst.desc, &src.desc), 0)
                    << fmt << " " << s[0] << "x" << s[1] << " to " << t[0] << "x" << t[1];
                EXPECT_TRUE(dst.guardsIntact()) << fmt << " " << s[0] << "x" << s[1] << " to " << t[0] << "x" << t[1];
                EXPECT_TRUE(src.guardsIntact()) << fmt << " " << s[0] << "x" << s[1];
            }
            EXPECT_EQ(kivane_Quendra_finalize(&handle), 0);
        }
    }
}

// Whole merges (aligned, filtered, ghosts removed, blended) of a hand-held
// burst in every layout, at even and odd sizes, in place or not.
TEST(SeparatePlanes, WholeMergesStayInsideEveryPlane) {
    for (int32_t fmt : kMergeFormats)
        for (const auto& s : {std::pair<int32_t, int32_t>{240, 180}, {241, 181}}) {
            const int32_t w = s.first, h = s.second;
            quendra_test::Scene scene;
            scene.shadow = {20, 20, 90, 70};
            scene.highlight = {130, 90, 220, 160};
            std::vector<quendra_test::Packed> burst;
            for (const quendra_test::Shot& shot :
                 {quendra_test::Shot{1000}, quendra_test::Shot{600, 2, 1}, quendra_test::Shot{1600, -1, 2}})
                burst.push_back(quendra_test::pack(quendra_test::render(scene, w, h, fmt, shot), fmt));
            for (int32_t threads : {0, 2})  // 2: through mergeEx, unpadded pitches
                for (bool inPlace : {false, true}) {
                    std::string where;
                    // Starts at a value other than 0, so that a run that returns before reading
                    // the merge status can't pass the check below.
                    int32_t status = -1;
                    EXPECT_EQ(runMerge(w, h, fmt, threads == 2, 0, threads, inPlace, &where, &burst, &status), 0)
                        << fmt << " " << w << "x" << h << " threads " << threads << (inPlace ? " in place" : "");
                    // Unpitched interleaved rows of an odd width overlap by their
                    // last pair, which the burst's rows do not: there the frames
                    // need not align.
                    if (threads == 2 || planeCountOf(fmt) > 1 || (w & 1) == 0) {
                        EXPECT_EQ(status, 0) << fmt << " " << w << "x" << h << " threads " << threads
                                             << (inPlace ? " in place" : "");
                    }
                    EXPECT_EQ(where, "") << fmt << " " << w << "x" << h << " threads " << threads;
                }
        }
}

// The image model over separately allocated planes: the descriptor, the fill
// of the layout, whole and partial copies, the shrink to luma and both
// samplings of the scaler, at small and odd sizes too.
void clearLayout(zul_plix::Image* img, int32_t fmt) {
    // The cases follow the chroma layouts of SeparateFrame: two planes with full chroma rows, two
    // planes with halved rows, three planes, and interleaved for the rest. Only the return codes
    // are checked here; the caller finds stray writes through the guards.
    switch (fmt) {
        case 24:
        case 27:
            EXPECT_EQ(zul_plix_ImageYuv422Semiplanar_clear(img, 16, 128, 130), 0);
            break;
        case 26:
        case 28:
            EXPECT_EQ(zul_plix_ImageYuv420Semiplanar_clear(img, 16, 128, 130), 0);
            break;
        case 25:
            EXPECT_EQ(zul_plix_ImageYuv420Planar_clear(img, 16, 128, 130), 0);
            break;
        default:
            // A group of four bytes carries two pixels with a luma value each, hence four values
            // where the other fills take three.
            EXPECT_EQ(zul_plix_ImageYuv422Interleaved_clear_sub(img, 16, 128, 17, 130), 0);
            break;
    }
}

TEST(SeparatePlanes, ImageFunctionsStayInsideEveryPlane) {
    const int32_t sizes[][2] = {{1, 1}, {5, 2}, {5, 3}, {7, 1}, {6, 4}, {33, 17}, {101, 100}};
    // One arena of 4 MiB serves all passes, which is why each pass puts its images back to the
    // empty state when it is done.
    TestArena arena(1 << 22);
    for (int32_t fmt : kMergeFormats)
        for (const auto& s : sizes)
            for (bool pitched : {false, true}) {
                const int32_t w = s[0], h = s[1];
                SeparateFrame a(w, h, fmt, pitched, 0), b(w, h, fmt, pitched, 0);
                // Twice the size plus one is odd both ways whatever w and h are: 6 x 4 gives 13 x
                // 9.
                SeparateFrame big(2 * w + 1, 2 * h + 1, fmt, pitched, 0);
                zul_plix::Image ia, ib, ibig;
                for (zul_plix::Image* img : {&ia, &ib, &ibig}) zul_plix_construct_Image(img, arena.heap());
                const auto init = [&](zul_plix::Image* img, SeparateFrame& f) {
                    return pitched ? zul_plix_IF_initImageEx(img, &f.descEx, fmt) : zul_plix_IF_initImage(img, &f.desc, fmt);
                };
                ASSERT_EQ(init(&ia, a), 0);
                ASSERT_EQ(init(&ib, b), 0);
                ASSERT_EQ(init(&ibig, big), 0);
                kivane_ImageData back{};
                EXPECT_EQ(zul_plix_IF_initImageData(&back, &ia), 0);
                // The descriptor made from the image must name the caller's own first plane, which
                // shows that the image refers to that memory and not to a copy.
                EXPECT_EQ(back.plane0, a.desc.plane0);

                clearLayout(&ia, fmt);
                clearLayout(&ibig, fmt);
                EXPECT_EQ(zul_plix_Image_copy(&ib, &ia), 0);
                const int32_t whole[4] = {0, 0, w, h};
                EXPECT_EQ(zul_plix_Image_partialCopy(&ib, &ia, 0, 0, whole), 0);
                const int32_t corner[4] = {0, 0, (w + 1) / 2, (h + 1) / 2};
                // The offsets are rounded down to even so that the corner starts on a chroma pair,
                // and it still fits: at width 5 the corner is 3 wide and lands at 2, ending on the
                // last column; at height 3 it is 2 high and stays at 0.
                const int32_t dx = (w - corner[2]) & ~1, dy = (h - corner[3]) & ~1;
                EXPECT_EQ(zul_plix_Image_partialCopy(&ib, &ia, dx, dy, corner), 0);

                zul_plix::Image luma;
                zul_plix_construct_Image(&luma, arena.heap());
                EXPECT_EQ(zul_plix_Image_toYUint8Shrink(&luma, &ia, whole, 1), 0);
                // The luma image was constructed on the shared arena, so it goes back to no size,
                // no plane and format 255 before it leaves scope.
                zul_plix_Image_init(&luma, 0, 0, nullptr, 255);

                for (int32_t method : {0, 1}) {
                    zul_plix::ImageSizeExpander scaler;
                    zul_plix_construct_ImageSizeExpander(&scaler, arena.env());
                    ASSERT_EQ(zul_plix_ImageSizeExpander_init(&scaler, fmt, method, 0), 0);
                    // The source size is set on the scaler by hand before each expand and must
                    // match the image read, so it changes between the way up and the way back.
                    scaler.srcWidth = w;
                    scaler.srcHeight = h;
                    // Up into the larger frame and back down, over every pixel.
                    const int32_t up[4] = {0, 0, big.width, big.height};
                    EXPECT_EQ(zul_plix_ImageSizeExpander_expand(&scaler, &ibig, &ia, up, 65536, 0, 0, 1), 0);
                    scaler.srcWidth = big.width;
                    scaler.srcHeight = big.height;
                    EXPECT_EQ(zul_plix_ImageSizeExpander_expand(&scaler, &ib, &ibig, whole, 16384, 0, 0, 1), 0);
                    zul_plix_destruct_ImageSizeExpander(&scaler);
                }
                for (zul_plix::Image* img : {&ia, &ib, &ibig}) zul_plix_Image_init(img, 0, 0, nullptr, 255);
                // Checked once after all operations, so a failure names the frame and its format
                // but not the call that wrote outside.
                EXPECT_TRUE(a.guardsIntact()) << fmt << " " << w << "x" << h;
                EXPECT_TRUE(b.guardsIntact()) << fmt << " " << w << "x" << h;
                EXPECT_TRUE(big.guardsIntact()) << fmt << " " << w << "x" << h;
            }
}

}  // namespace
