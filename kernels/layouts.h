// The pixel layouts of the mask-driven kernels, one small traits type each:
// its planes, where every byte of a 2 x 2 block lies, which table a byte
// takes (luma or chroma) and which bytes of a block at the frame's right or
// lower edge exist.
//
// A block has its upper-left pixel at (x, y), both even. Its bytes are
// reached through "slots", the rows a block touches in the planes of every
// image: layout L fills slot pointers for a block row with L::rows and names
// each byte of a block with L::block as op.luma(slot, offset) or
// op.chroma(slot, offset). Rows follow the planes' pitches.
//
// Edges (tested blocks only): the right-hand pixel (x + 1) exists when
// x + 1 < width, the lower row when y + 1 < height; a chroma byte of the last
// block column is written only where its row, as the pitch gives it, holds it
// (at odd widths the planes of the image model end one sample or byte short of
// the last block's chroma), so that no byte of one row's last block lands in
// the next row or past the plane.
//
// Runs (untested blocks only): in each of a block row's L::kRunSlots slots,
// block x owns L::runBytes(slot) bytes from (x / 2) · runBytes(slot) on, so
// that a run of blocks owns one span of bytes in each slot; the bytes of a
// span at even and odd places take the table L::runTable(slot, parity)
// (0 luma, 1 chroma).
#ifndef ZUL_PLIX_KERNELS_LAYOUTS_H
#define ZUL_PLIX_KERNELS_LAYOUTS_H

#include <cstddef>
#include <cstdint>

namespace zul_plix {

// One image's planes as a kernel addresses them.
struct LayoutImage {
    uint8_t* plane[3];
    int32_t pitch[3];
};

// The slots of one block row in kImages images, and for each slot the bytes
// of its row that every image holds (the least pitch).
template <int32_t kImages>
struct LayoutRows {
    uint8_t* row[kImages][4];
    int32_t limit[4];
};

namespace layout_detail {

template <int32_t kImages>
inline void setSlot(const LayoutImage* images, LayoutRows<kImages>& r, int32_t slot, int32_t plane, int32_t row) {
    int32_t limit = images[0].pitch[plane];
    for (int32_t i = 0; i < kImages; ++i) {
        r.row[i][slot] = images[i].plane[plane] + static_cast<ptrdiff_t>(row) * images[i].pitch[plane];
        if (images[i].pitch[plane] < limit) limit = images[i].pitch[plane];
    }
    r.limit[slot] = limit;
}

// Slots 0 and 1: the block's two rows of plane `plane` (the lower one only
// when it exists; otherwise slot 1 repeats slot 0 and is never used).
template <int32_t kImages>
inline void setRowPair(const LayoutImage* images, LayoutRows<kImages>& r, int32_t first, int32_t plane, int32_t y,
                       bool below) {
    setSlot(images, r, first, plane, y);
    setSlot(images, r, first + 1, plane, below ? y + 1 : y);
}

// The two luma bytes of a block row, and a chroma pair of a semi-planar
// chroma row (its second byte only where the row holds it).
template <bool kTested, class Op>
inline void lumaPair(Op& op, int32_t slot, int32_t x, bool right) {
    op.luma(slot, x);
    if (!kTested || right) op.luma(slot, x + 1);
}
template <bool kTested, class Op>
inline void chromaPair(Op& op, const int32_t* limit, int32_t slot, int32_t x) {
    op.chroma(slot, x);
    if (!kTested || x + 1 < limit[slot]) op.chroma(slot, x + 1);
}

}  // namespace layout_detail

// Semi-planar (4:2:0: 26 U first, 28 V first; 4:2:2: 24 U first, 27 V
// first): luma rows in slots 0 and 1; the block's chroma pair at byte x of
// chroma row y / 2 in slot 2 (4:2:0), or one pair at byte x of each of chroma
// rows y and y + 1 in slots 2 and 3 (4:2:2).
template <int32_t kCode, bool kChromaEveryRow>
struct LayoutSemiPlanar {
    static constexpr int32_t kFormat = kCode;
    static constexpr int32_t kPlanes = 2;
    static constexpr bool kPacked = false;
    static constexpr int32_t kRunSlots = kChromaEveryRow ? 4 : 3;
    static constexpr int32_t runBytes(int32_t) { return 2; }
    static constexpr int32_t runTable(int32_t slot, int32_t) { return slot < 2 ? 0 : 1; }
    template <int32_t kImages>
    static void rows(const LayoutImage* images, int32_t y, bool below, LayoutRows<kImages>& r) {
        layout_detail::setRowPair(images, r, 0, 0, y, below);
        if (kChromaEveryRow) {
            layout_detail::setRowPair(images, r, 2, 1, y, below);
        } else {
            layout_detail::setSlot(images, r, 2, 1, y >> 1);
        }
    }
    template <bool kTested, class Op>
    static void block(Op& op, const int32_t* limit, int32_t x, bool right, bool below) {
        layout_detail::lumaPair<kTested>(op, 0, x, right);
        layout_detail::chromaPair<kTested>(op, limit, 2, x);
        if (!kTested || below) {
            layout_detail::lumaPair<kTested>(op, 1, x, right);
            if (kChromaEveryRow) layout_detail::chromaPair<kTested>(op, limit, 3, x);
        }
    }
};

// Planar 4:2:0 (25): luma rows in slots 0 and 1, one U sample (slot 2) and
// one V sample (slot 3) at x / 2 of chroma row y / 2.
struct LayoutPlanar420 {
    static constexpr int32_t kFormat = 25;
    static constexpr int32_t kPlanes = 3;
    static constexpr bool kPacked = false;
    static constexpr int32_t kRunSlots = 4;
    static constexpr int32_t runBytes(int32_t slot) { return slot < 2 ? 2 : 1; }
    static constexpr int32_t runTable(int32_t slot, int32_t) { return slot < 2 ? 0 : 1; }
    template <int32_t kImages>
    static void rows(const LayoutImage* images, int32_t y, bool below, LayoutRows<kImages>& r) {
        layout_detail::setRowPair(images, r, 0, 0, y, below);
        layout_detail::setSlot(images, r, 2, 1, y >> 1);
        layout_detail::setSlot(images, r, 3, 2, y >> 1);
    }
    template <bool kTested, class Op>
    static void block(Op& op, const int32_t* limit, int32_t x, bool right, bool below) {
        const int32_t c = x >> 1;
        layout_detail::lumaPair<kTested>(op, 0, x, right);
        if (!kTested || c < limit[2]) op.chroma(2, c);
        if (!kTested || c < limit[3]) op.chroma(3, c);
        if (!kTested || below) layout_detail::lumaPair<kTested>(op, 1, x, right);
    }
};

// Interleaved 4:2:2 (15 YUYV, 16 YVYU, 19 VYUY, 20 UYVY): rows y and y + 1
// of the one plane in slots 0 and 1; the group of a block starts at byte 2x
// and holds the lumas at kLuma and kLuma + 2, the chroma at the other two.
template <int32_t kCode, int32_t kLuma>
struct LayoutPacked422 {
    static constexpr int32_t kFormat = kCode;
    static constexpr int32_t kPlanes = 1;
    static constexpr bool kPacked = true;
    static constexpr int32_t kChroma = 1 - kLuma;
    static constexpr int32_t kRunSlots = 2;
    static constexpr int32_t runBytes(int32_t) { return 4; }
    static constexpr int32_t runTable(int32_t, int32_t parity) { return parity == kLuma ? 0 : 1; }
    template <int32_t kImages>
    static void rows(const LayoutImage* images, int32_t y, bool below, LayoutRows<kImages>& r) {
        layout_detail::setRowPair(images, r, 0, 0, y, below);
    }
    template <bool kTested, class Op>
    static void groupRow(Op& op, const int32_t* limit, int32_t slot, int32_t n, bool right) {
        op.luma(slot, n + kLuma);
        if (!kTested || right) op.luma(slot, n + kLuma + 2);
        if (!kTested || n + kChroma < limit[slot]) op.chroma(slot, n + kChroma);
        if (!kTested || n + kChroma + 2 < limit[slot]) op.chroma(slot, n + kChroma + 2);
    }
    template <bool kTested, class Op>
    static void block(Op& op, const int32_t* limit, int32_t x, bool right, bool below) {
        const int32_t n = 2 * x;
        groupRow<kTested>(op, limit, 0, n, right);
        if (!kTested || below) groupRow<kTested>(op, limit, 1, n, right);
    }
};

using LayoutYuyv = LayoutPacked422<15, 0>;
using LayoutYvyu = LayoutPacked422<16, 0>;
using LayoutVyuy = LayoutPacked422<19, 1>;
using LayoutUyvy = LayoutPacked422<20, 1>;
using LayoutYuv422s = LayoutSemiPlanar<24, true>;
using LayoutYuv420p = LayoutPlanar420;
using LayoutYuv420s = LayoutSemiPlanar<26, false>;
using LayoutYvu422s = LayoutSemiPlanar<27, true>;
using LayoutYvu420s = LayoutSemiPlanar<28, false>;

// The block row a cell walk is on, in kImages images of layout L: the body
// of a kernel's walk keeps it and calls row(y) at each block row.
template <class L, int32_t kImages>
struct LayoutWalkRows {
    const LayoutImage* images;
    int32_t width;
    int32_t height;
    LayoutRows<kImages> rows;
    bool below;  // the block row's lower row lies in the frame

    void row(int32_t y) {
        below = y + 1 < height;
        L::rows(images, y, below, rows);
    }
};

// The nine layouts as X(short name of their kernels, layout type), for the
// tables and exported wrappers of a kernel family.
#define ZUL_PLIX_KERNEL_LAYOUTS(X)                                                      \
    X(yuv422i_yuyv, LayoutYuyv)                                                         \
    X(yuv422i_yvyu, LayoutYvyu)                                                         \
    X(yuv422i_vyuy, LayoutVyuy)                                                         \
    X(yuv422i_uyvy, LayoutUyvy)                                                         \
    X(yuv422s_yuv, LayoutYuv422s)                                                       \
    X(yuv420p, LayoutYuv420p)                                                           \
    X(yuv420s_yuv, LayoutYuv420s)                                                       \
    X(yuv422s_yvu, LayoutYvu422s)                                                       \
    X(yuv420s_yvu, LayoutYvu420s)

}  // namespace zul_plix

#endif
