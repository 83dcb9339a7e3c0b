/* A program outside the project that uses an installed Quendra: it asks for
 * the version and the work-buffer size, merges one flat frame and checks it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kivane_hdrchecker.h>
#include <kivane_quendra.h>

int main(void) {
    const int32_t w = 128, h = 128;
    const char* format = "YVU420_SEMIPLANAR";
    const int32_t frameBytes = zul_plix_IF_getImageSize(w, h, format);
    const int32_t bufferBytes = kivane_Quendra_getBufferSize(w, h, format);
    if (frameBytes <= 0 || bufferBytes <= 0) return 1;
    uint8_t* in = malloc((size_t)frameBytes);
    uint8_t* out = malloc((size_t)frameBytes);
    void* buffer = malloc((size_t)bufferBytes + 64);
    if (in == NULL || out == NULL || buffer == NULL) return 1;
    memset(in, 100, (size_t)frameBytes);
    memset(out, 0, (size_t)frameBytes);
    kivane_ImageData input = {w, h, in, in + w * h, NULL};
    kivane_ImageData output = {w, h, out, out + w * h, NULL};
    const kivane_ImageData* list[1] = {&input};
    kivane_QuendraHandle handle = NULL;
    int32_t r = kivane_Quendra_initialize(&handle, buffer, bufferBytes, 1, NULL);
    if (r == 0) r = kivane_Quendra_setImageFormat(&handle, format);
    /* No level correction of a single frame: the merge delivers it as it is. */
    if (r == 0) r = kivane_Quendra_setSingleColorCorrectionLevels(&handle, 0, 0);
    if (r == 0) r = kivane_Quendra_merge(&handle, &output, list, 1);
    while (r == 1) r = kivane_Quendra_process(&handle);
    const int32_t f = kivane_Quendra_finalize(&handle);
    printf("%s / %s: merge 0x%08x, finalize 0x%08x, output[0] %d\n", kivane_Quendra_getVersion(),
           kivane_HDRChecker_getVersion(), (unsigned)r, (unsigned)f, out[0]);
    const int ok = r == 0 && f == 0 && out[0] == 100;
    free(in);
    free(out);
    free(buffer);
    return ok ? 0 : 1;
}
