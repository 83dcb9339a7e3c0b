/* Public descriptors of a frame handed to the library. A descriptor never owns
 * memory: the planes belong to the caller. It carries no format; the format
 * is given beside it. */
#ifndef KIVANE_IMAGEDATA_H
#define KIVANE_IMAGEDATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kivane_ImageData {
    int32_t width;   /* pixels */
    int32_t height;  /* rows */
    uint8_t* plane0; /* Y plane, or the single plane of a one-plane format */
    uint8_t* plane1; /* U plane (YUV420_PLANAR) or interleaved chroma (semi-planar) */
    uint8_t* plane2; /* V plane (YUV420_PLANAR) */
} kivane_ImageData;

typedef struct kivane_ImageDataEx {
    int32_t width;
    int32_t height;
    uint8_t* plane0;
    uint8_t* plane1;
    uint8_t* plane2;
    int32_t pitch0; /* bytes from one row of plane0 to the next */
    int32_t pitch1;
    int32_t pitch2;
} kivane_ImageDataEx;

/* Byte counts of frames by format name ("YVU420_SEMIPLANAR", ...), for a
 * frame laid out without padding between rows (row pitch = the width's bytes):
 * zul_plix_IF_getImageSize gives the bytes of the whole frame with its planes
 * back to back, which is what one buffer for all planes needs. The plane
 * queries (Y, U, V and the UV plane of the semi-planar formats) give the
 * bytes for a buffer of that plane alone: every byte the library reads or
 * writes in it, (rows - 1) x pitch + the bytes of the last row. At an odd
 * width the last row of a chroma plane holds the whole last pair of pixels
 * (width + 1 bytes of UV pairs, (width + 1) / 2 bytes of U or of V) while
 * the pitch counts width (or width / 2) bytes, so a plane query can be one
 * byte more than rows x pitch (one buffer of zul_plix_IF_getImageSize bytes
 * still holds all planes laid out back to back). The one plane of a
 * one-plane format (interleaved 4:2:2, Bayer, 8-bit) takes
 * zul_plix_IF_getImageSize bytes. Every query gives 0 for an unknown name,
 * for a plane the format does not have and for a count that 32 bits cannot
 * hold; a negative width or height gives the formulas' signed values, which
 * size no buffer. Callers that pass pitches (kivane_ImageDataEx) size each
 * plane as (rows - 1) x pitch + the bytes of the last row themselves. */
int32_t zul_plix_IF_getImageSize(int32_t width, int32_t height, const char* formatName);
int32_t zul_plix_IF_getImageSizeY(int32_t width, int32_t height, const char* formatName);
int32_t zul_plix_IF_getImageSizeU(int32_t width, int32_t height, const char* formatName);
int32_t zul_plix_IF_getImageSizeV(int32_t width, int32_t height, const char* formatName);
int32_t zul_plix_IF_getImageSizeUV(int32_t width, int32_t height, const char* formatName);

#ifdef __cplusplus
}
#endif

#endif
