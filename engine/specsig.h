// The exported build configuration text.
#ifndef ZUL_PLIX_ENGINE_SPECSIG_H
#define ZUL_PLIX_ENGINE_SPECSIG_H

#include "core/prefix.h"

extern "C" ZUL_PLIX_EXPORT const char zul_plix_specsig__[];

#endif
