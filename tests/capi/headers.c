/* Compiled as C: the public headers must stand alone in a C translation unit. */
#include "zul_plix_config.h"
#include "kivane_hdrchecker.h"

int quendra_c_probe_max_images(void) { return ZUL_PLIX_QUENDRA_SPEC_MAX_NIMAGES; }
int quendra_c_probe_max_width(void) { return ZUL_PLIX_QUENDRA_SPEC_MAX_IMAGE_WIDTH; }
int quendra_c_probe_checker_slots(void) { return KIVANE_HDRCHECKER_STRONG_OVER_EXPOSURE + 1; }
const char* quendra_c_probe_checker_version(void) { return kivane_HDRChecker_getVersion(); }
