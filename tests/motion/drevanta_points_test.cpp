/*
 * Follows feature points from selection to tracking. A response image is searched cell by cell for
 * its strongest pixel, and the points found go into a list of fixed capacity, sorted by score. A
 * tracking list is then set from those points and a base image, and each position update predicts
 * the points with a motion model and aligns their blocks in a target image. Selection and update
 * can also run on an executor, and their results must equal the inline run byte for byte. The
 * lists are freed by explicit destruct calls, before the arena goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/result.h"
#include "hdrutil/executor_fixture.h"
#include "motion/drevanta_fixture.h"
#include "motion/drevanta_points.h"
#include "support/test_arena.h"

namespace {

using zul_plix::DrevantaFPList;
using zul_plix::FeatPnt;
using zul_plix::FeatPntList;
namespace r = zul_plix_result;

// One pixel in the tracked positions, which are fixed point. Selected points and baseX are whole
// pixels, so base 20 corresponds to a tracked 20 * 32768.
constexpr int32_t kOne = 32768;

TEST(DrevantaPoints, ListBasics) {
    TestArena arena(1 << 16);
    FeatPntList list;
    EXPECT_EQ(zul_plix_construct_FeatPntList(&list, -1, arena.heap()), r::kInvalidArgument);
    ASSERT_EQ(zul_plix_construct_FeatPntList(&list, 2, arena.heap()), 0);
    FeatPnt p = {};
    EXPECT_EQ(zul_plix_FeatPntList_add(&list, &p), 1);
    EXPECT_EQ(zul_plix_FeatPntList_add(&list, &p), 2);
    EXPECT_EQ(zul_plix_FeatPntList_add(&list, &p), r::kInvalidState);
    zul_plix_destruct_FeatPntList(&list);
    // A stable sort by score, highest first.
    ASSERT_EQ(zul_plix_construct_FeatPntList(&list, 8, arena.heap()), 0);
    // x records the insertion index, which makes stability visible: the two 9s must come out as 1,
    // 3 and the two 5s as 0, 2.
    const int32_t scores[] = {5, 9, 5, 9, 0};
    for (int32_t i = 0; i < 5; ++i) {
        FeatPnt q = {};
        q.x = i;
        q.score = scores[i];
        zul_plix_FeatPntList_add(&list, &q);
    }
    ASSERT_EQ(zul_plix_FeatPntList_strip(&list, 10), 0);
    const int32_t order[] = {1, 3, 0, 2, 4};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(list.points[i].x, order[i]);
    ASSERT_EQ(zul_plix_FeatPntList_strip(&list, 3), 0);
    EXPECT_EQ(list.count, 3);
    // The sort needs temporary memory, so strip can fail even when there is nothing to cut.
    arena.failAt(2);
    EXPECT_EQ(zul_plix_FeatPntList_strip(&list, 3), r::kOutOfMemory);
    EXPECT_EQ(zul_plix_FeatPntList_strip(&list, 0), r::kInvalidArgument);
    zul_plix_destruct_FeatPntList(&list);
    EXPECT_TRUE(arena.allReturned());
}

TEST(DrevantaPoints, CellMaximumTakesTheLaterPixel) {
    TestArena arena(1 << 16);
    Luma feat(arena.heap(), 4, 4, zul_plix::kImageFormat_INT32);
    // The pitch counts bytes, so the row address is formed on the byte pointer before the cast to
    // int32_t.
    auto set = [&](int x, int y, int32_t v) {
        reinterpret_cast<int32_t*>(feat.img.plane0 + y * feat.img.pitch0)[x] = v;
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) set(x, y, 0);
    FeatPntList list;
    ASSERT_EQ(zul_plix_construct_FeatPntList(&list, 4, arena.heap()), 0);
    // The cell is in image pixels while the response image has one value per step of 2, so its 4 x
    // 4 values cover 8 x 8 pixels. Response (0, 2) therefore becomes point (0, 4).
    const int32_t cell[4] = {0, 0, 8, 8};
    EXPECT_EQ(zul_plix_FeatPntList_addFeatPnt(&list, cell, &feat.img, 2, 0, 16384), r::kInvalidState);  // all 0
    set(1, 0, 10000);
    set(0, 2, 10000);
    // Both maxima are 10000; (0, 2) comes after (1, 0) in row order and replaces it.
    EXPECT_EQ(zul_plix_FeatPntList_addFeatPnt(&list, cell, &feat.img, 2, 0, 16384), 1);
    EXPECT_EQ(list.points[0].x, 0);
    EXPECT_EQ(list.points[0].y, 4);
    EXPECT_EQ(list.points[0].score, 5);  // isqrt(isqrt(10000)) / 2
    EXPECT_EQ(list.points[0].cellRight, 8);
    // With a minimum the score 5 is refused.
    EXPECT_EQ(zul_plix_FeatPntList_addFeatPnt(&list, cell, &feat.img, 2, 1, 16384), r::kInvalidState);
    zul_plix_destruct_FeatPntList(&list);
}

TEST(DrevantaPoints, SelectionSmallImagesAndParallelResponses) {
    TestArena arena(1 << 20);
    FeatPntList list;
    ASSERT_EQ(zul_plix_construct_FeatPntList(&list, 256, arena.heap()), 0);
    // An image too narrow for selection is no error: the call returns 0 and leaves an empty list.
    Luma narrow(arena.heap(), 23, 100);
    narrow.fill([](int x, int y) { return (x * 31 + y * 17) & 255; });
    EXPECT_EQ(zul_plix_DrevantaFeatPntList_calc(&list, &narrow.img, 256, 7, 0, 16384, 4, nullptr), 0);
    EXPECT_EQ(list.count, 0);

    Scene scene(160, 120, 1500, 3, 128, 40);
    Luma img(arena.heap(), 160, 120);
    const double H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    scene.render(&img, H, 1.0);
    ASSERT_EQ(zul_plix_DrevantaFeatPntList_calc(&list, &img.img, 64, 7, 0, 16384, 4, nullptr), 0);
    ASSERT_GT(list.count, 40);
    // 160 x 120 / 64 -> cells of 17 pixels, step 4.
    for (int32_t i = 0; i < list.count; ++i) {
        EXPECT_EQ(list.points[i].x % 4, 0);
        // The square root of 160 * 120 / 64 = 300 is cut to 17. As 160 is not a multiple of 17,
        // the last column of cells ends at the image border instead.
        EXPECT_EQ((list.points[i].cellRight - list.points[i].cellLeft) % 17 == 0 || list.points[i].cellRight == 160,
                  true);
        if (i > 0) {
            EXPECT_LE(list.points[i].score, list.points[i - 1].score);
        }
    }
    FeatPntList other;
    ASSERT_EQ(zul_plix_construct_FeatPntList(&other, 256, arena.heap()), 0);
    // The response rows in slices over any number of threads.
    for (int32_t workers : {1, 3, 6, 9}) {
        TestExecutor ex(workers);
        ASSERT_EQ(zul_plix_DrevantaFeatPntList_calc(&other, &img.img, 64, 7, 0, 16384, 4, ex.get()), 0);
        // The counts must agree before the comparison below, which takes its length from
        // list.count.
        ASSERT_EQ(other.count, list.count) << workers;
        EXPECT_EQ(std::memcmp(other.points, list.points, sizeof(FeatPnt) * list.count), 0) << workers;
    }
    ASSERT_EQ(zul_plix_calcFeatPntList(&other, &img.img, 64, 7, 0, 16384, 4), 0);
    EXPECT_EQ(std::memcmp(other.points, list.points, sizeof(FeatPnt) * list.count), 0);
    // Filling up with the minimum splits cells.
    ASSERT_EQ(zul_plix_calcFeatPntList(&other, &img.img, 64, 7, 1, 16384, 4), 0);
    // The requested 64 limits the result even though the list has room for 256.
    EXPECT_LE(other.count, 64);
    zul_plix_destruct_FeatPntList(&other);
    zul_plix_destruct_FeatPntList(&list);
}

TEST(DrevantaPoints, SetDropsBorderPointsAndUpdatePosMarksOutside) {
    TestArena arena(1 << 20);
    Scene scene(64, 64, 500, 5, 128, 40);
    Luma img(arena.heap(), 64, 64);
    const double H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    scene.render(&img, H, 1.0);
    FeatPntList pts;
    ASSERT_EQ(zul_plix_construct_FeatPntList(&pts, 8, arena.heap()), 0);
    // With a width of 64, points from 4 to 59 are kept: 3 and 60 are dropped, 4 stays, and the
    // survivors keep their order 20, 30, 4.
    const int32_t xs[] = {3, 20, 60, 30, 4};
    for (int32_t x : xs) {
        FeatPnt p = {};
        p.x = x;
        p.y = 30;
        p.score = 10;  // matched (sub-type 3)
        zul_plix_FeatPntList_add(&pts, &p);
    }
    DrevantaFPList list;
    ASSERT_EQ(zul_plix_construct_DrevantaFPList(&list, arena.heap()), 0);
    // The last argument is the block type, with the same accepted range 0 to 4 as the function
    // table.
    EXPECT_EQ(zul_plix_DrevantaFPList_set(&list, &pts, &img.img, 5), r::kInvalidArgument);
    EXPECT_EQ(list.count, 0);
    ASSERT_EQ(zul_plix_DrevantaFPList_set(&list, &pts, &img.img, 4), 0);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.baseX[0], 20);
    EXPECT_EQ(list.baseX[1], 30);
    EXPECT_EQ(list.baseX[2], 4);
    // Points count as lost until the first position update.
    EXPECT_EQ(list.trackedX[0], zul_plix::kDrevantaLost);
    // A model moving x by -17.1 puts the point at x = 4 2.9 pixels from the
    // left border: outside; by -17 exactly 3 pixels: aligned.
    zul_plix::Mvec8Real m;
    zul_plix_Mvec8Real_setIdentity(&m);
    const int32_t range[2] = {3, 3};
    // h[2] is the x translation in pixels, so the point at 4 is predicted at 2.9, short of the 3
    // columns a 7x7 block needs to the left of its centre.
    m.h[2] = -1.1;
    ASSERT_EQ(zul_plix_DrevantaFPList_updatePos(&list, &img.img, &m, range, nullptr), 0);
    EXPECT_EQ(list.trackedX[2], zul_plix::kDrevantaOutside);
    EXPECT_EQ(list.trackedY[2], zul_plix::kDrevantaOutside);
    m.h[2] = -1.0;
    ASSERT_EQ(zul_plix_DrevantaFPList_updatePos(&list, &img.img, &m, range, nullptr), 0);
    // The prediction itself is expected, although the block's own texture lies at column 4: a
    // search of 3 from column 3 would reach 3 - 3 - 3 = -3, so there is no room to look for it.
    EXPECT_EQ(list.trackedX[2], 3 * kOne);
    // Identity: the matched points stay where they are.
    m.h[2] = 0;
    ASSERT_EQ(zul_plix_DrevantaFPList_updatePos(&list, &img.img, &m, range, nullptr), 0);
    EXPECT_EQ(list.trackedX[0], 20 * kOne);
    EXPECT_EQ(list.trackedY[1], 30 * kOne);
    // Through a table patch: the same positions.
    int32_t table[256];
    // The table maps each gray value to itself, so the patch equals the image and the positions
    // must not change.
    for (int i = 0; i < 256; ++i) table[i] = i;
    ASSERT_EQ(zul_plix_DrevantaFPList_updatePos2(&list, &img.img, &m, range, 0, 0, table), 0);
    EXPECT_EQ(list.trackedX[0], 20 * kOne);
    EXPECT_EQ(list.trackedX[1], 30 * kOne);
    DrevantaFPList copy;
    ASSERT_EQ(zul_plix_construct_DrevantaFPList(&copy, arena.heap()), 0);
    ASSERT_EQ(zul_plix_DrevantaFPList_copy(&copy, &list), 0);
    EXPECT_EQ(copy.count, 3);
    EXPECT_EQ(std::memcmp(copy.blockData, list.blockData, 3 * zul_plix::kDrevantaBlockSize), 0);
    ASSERT_EQ(zul_plix_DrevantaFPList_updateSt(&list, &m), 0);
    EXPECT_EQ(list.updateCount, 1);
    EXPECT_EQ(list.history[1], 1);
    zul_plix_destruct_DrevantaFPList(&copy);
    zul_plix_destruct_DrevantaFPList(&list);
    zul_plix_destruct_FeatPntList(&pts);
}

TEST(DrevantaPoints, UpdatePosOnTwoTasksMatchesInline) {
    TestArena arena(1 << 21);
    Scene scene(160, 120, 1500, 9, 128, 40);
    Luma base(arena.heap(), 160, 120), target(arena.heap(), 160, 120);
    const double H0[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The content moves by (+1.3, -0.6) while the model stays the identity, so the alignment has
    // to find the whole motion within its range of 3.
    const double H1[9] = {1, 0, -1.3, 0, 1, 0.6, 0, 0, 1};
    scene.render(&base, H0, 1.0);
    scene.render(&target, H1, 1.0);
    FeatPntList pts;
    ASSERT_EQ(zul_plix_construct_FeatPntList(&pts, 256, arena.heap()), 0);
    ASSERT_EQ(zul_plix_DrevantaFeatPntList_calc(&pts, &base.img, 256, 7, 0, 16384, 4, nullptr), 0);
    DrevantaFPList a, b;
    zul_plix_construct_DrevantaFPList(&a, arena.heap());
    zul_plix_construct_DrevantaFPList(&b, arena.heap());
    ASSERT_EQ(zul_plix_DrevantaFPList_set(&a, &pts, &base.img, 4), 0);
    ASSERT_EQ(zul_plix_DrevantaFPList_set(&b, &pts, &base.img, 4), 0);
    ASSERT_GT(a.count, 64);
    zul_plix::Mvec8Real m;
    zul_plix_Mvec8Real_setIdentity(&m);
    const int32_t range[2] = {3, 3};
    ASSERT_EQ(zul_plix_DrevantaFPList_updatePos(&a, &target.img, &m, range, nullptr), 0);
    // The points in slices over any number of threads.
    for (int32_t workers : {1, 3, 6, 9}) {
        TestExecutor ex(workers);
        // Set again in each round, so that every run starts from the same state as list a did and
        // not from the previous round's positions.
        ASSERT_EQ(zul_plix_DrevantaFPList_set(&b, &pts, &base.img, 4), 0);
        ASSERT_EQ(zul_plix_DrevantaFPList_updatePos(&b, &target.img, &m, range, ex.get()), 0);
        ASSERT_EQ(b.count, a.count);
        EXPECT_EQ(std::memcmp(a.trackedX, b.trackedX, sizeof(int32_t) * a.count), 0) << workers;
        EXPECT_EQ(std::memcmp(a.trackedY, b.trackedY, sizeof(int32_t) * a.count), 0) << workers;
        // Scores are compared too, because matched points get their reliability written there.
        EXPECT_EQ(std::memcmp(a.score, b.score, sizeof(int32_t) * a.count), 0) << workers;
    }
    zul_plix_destruct_DrevantaFPList(&a);
    zul_plix_destruct_DrevantaFPList(&b);
    zul_plix_destruct_FeatPntList(&pts);
}

}  // namespace
