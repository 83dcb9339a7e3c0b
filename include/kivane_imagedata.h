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

#ifdef __cplusplus
}
#endif

#endif
