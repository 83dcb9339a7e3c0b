// Whole-image fills per layout, the byte order of the interleaved 4:2:2
// pixel pair, and the rectangle copy between two images of one format.
//
// At odd widths the row patterns are those of the layouts: a semi-planar
// chroma row holds E(width) bytes (width rounded up to even) and a planar
// chroma row (width + 1) >> 1 bytes, which reach one byte into the next row
// at the pitch the image model lays out; an interleaved row is filled by whole
// four-byte groups. No write ever goes past the end of a plane: the last row
// of a plane stops at the larger of its pitch and its row size in the frame
// layout (for interleaved 4:2:2, width + E(width)).
#ifndef ZUL_PLIX_IMAGE_FILL_COPY_H
#define ZUL_PLIX_IMAGE_FILL_COPY_H

#include <cstdint>

#include "core/prefix.h"
#include "image/image.h"

extern "C" {

// Byte positions of Y0, Y1, U and V inside the four-byte group of formats
// 15, 16, 19, 20. 0; 0x80000010 for any other format, nothing stored. The
// checker's instance answers 1 and 0 instead.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageYuv422Interleaved_getYuvIndex)(int32_t* y0Index, int32_t* y1Index,
                                                                        int32_t* uIndex, int32_t* vIndex,
                                                                        int32_t format);

// Fills; each writes rows 0 to height - 1 and returns 0. They do not check the
// format: the caller picks the fill of the image's layout.
// Formats 15..22: the group b0 b1 b2 b3 repeated (width + 1) >> 1 times per row.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageYuv422Interleaved_clear_sub)(ZUL_PLIX_NS::Image* img, uint8_t b0,
                                                                      uint8_t b1, uint8_t b2, uint8_t b3);
// Formats 24, 27: width bytes of y per luma row; E(width) bytes c0 c1 c0 c1 ...
// in each of the height chroma rows.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageYuv422Semiplanar_clear)(ZUL_PLIX_NS::Image* img, uint8_t y, uint8_t c0,
                                                                 uint8_t c1);
// Formats 26, 28: as above with (height + 1) >> 1 chroma rows.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageYuv420Semiplanar_clear)(ZUL_PLIX_NS::Image* img, uint8_t y, uint8_t c0,
                                                                 uint8_t c1);
// Format 25: width bytes of y per luma row; (width + 1) >> 1 bytes of u and of
// v in each of the (height + 1) >> 1 rows of the U and V planes.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageYuv420Planar_clear)(ZUL_PLIX_NS::Image* img, uint8_t y, uint8_t u,
                                                             uint8_t v);
// One byte per pixel (56 and the like): width bytes of value per row.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageUint8_clear)(ZUL_PLIX_NS::Image* img, uint8_t value);
// Format 57: width 32-bit words of value per row.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(ImageInt32_clear)(ZUL_PLIX_NS::Image* img, int32_t value);

// Copies rect {x0, y0, x1, y1} (x1, y1 exclusive) of src to dst at (dx, dy).
// 0; 0x80000001 rectangle outside src, placement outside dst, differing
// formats, odd x0/dx (interleaved and semi-planar) or odd y0/dy (4:2:0), or a
// plane the copy needs is missing; 0x80000010 a format without a copy rule.
// A refused copy changes nothing; an empty rectangle returns 0.
ZUL_PLIX_EXPORT int32_t ZUL_PLIX_FN(Image_partialCopy)(ZUL_PLIX_NS::Image* dst, const ZUL_PLIX_NS::Image* src,
                                                       int32_t dx, int32_t dy, const int32_t* rect);

}  // extern "C"

#endif
