// Exported level tables of the colour utilities, 256 binary64 entries each,
// indexed by an 8-bit level. They are constant data, generated once with
// exact arithmetic (tools/gen_tables.py):
//   zul_plix_HDRUtil_tab_log2     entry 0 is 0.0; entry i the binary64 product
//                                 of the correctly rounded ln (i/255) (of the
//                                 binary64 quotient) and 1.4426950408889634
//   zul_plix_HDRUtil_tab_div_255  i/255, correctly rounded
#ifndef ZUL_PLIX_HDRUTIL_TABLES_H
#define ZUL_PLIX_HDRUTIL_TABLES_H

#include "core/prefix.h"

extern "C" {
ZUL_PLIX_EXPORT extern const double zul_plix_HDRUtil_tab_log2[256];
ZUL_PLIX_EXPORT extern const double zul_plix_HDRUtil_tab_div_255[256];
}

#endif
