/*
 * Defines the two exported level tables from initializer macros in table_values.inc.
 */
#include "hdrutil/tables.h"

#include "hdrutil/table_values.inc"

extern "C" {
const double zul_plix_HDRUtil_tab_log2[256] = ZUL_PLIX_TABLE_LOG2_OF_LEVEL;
const double zul_plix_HDRUtil_tab_div_255[256] = ZUL_PLIX_TABLE_LEVEL_DIV_255;
}
