/* Compiled as C: the public headers must stand alone in a C translation unit. */
#include "zul_plix_config.h"

int quendra_c_probe_max_images(void) { return ZUL_PLIX_QUENDRA_SPEC_MAX_NIMAGES; }
int quendra_c_probe_max_width(void) { return ZUL_PLIX_QUENDRA_SPEC_MAX_IMAGE_WIDTH; }
