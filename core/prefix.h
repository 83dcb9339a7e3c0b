// The one switch that names every internal symbol of the core runtime and the
// image model. These two folders are compiled twice: once for the merger
// (prefix zul_plix_) and once for the dynamic-range checker, which owns its
// own copy of the runtime (prefix zul_plix_ck_quendra_). Everything else is
// compiled once, for the merger.
//
//   ZUL_PLIX_FN(Heap2_malloc)  -> zul_plix_Heap2_malloc or zul_plix_ck_quendra_Heap2_malloc
//   ZUL_PLIX_NS::Heap2         -> the record type of the instance being built
//
// Where the two instances must behave differently, test ZUL_PLIX_IS_CHECKER
// (or kCheckerInstance in an `if constexpr`) at that one place.
#ifndef ZUL_PLIX_CORE_PREFIX_H
#define ZUL_PLIX_CORE_PREFIX_H

#if defined(ZUL_PLIX_CHECKER_INSTANCE)
#define ZUL_PLIX_IS_CHECKER 1
#define ZUL_PLIX_NS zul_plix_ck_quendra
#define ZUL_PLIX_FN(name) zul_plix_ck_quendra_##name
#else
#define ZUL_PLIX_IS_CHECKER 0
#define ZUL_PLIX_NS zul_plix
#define ZUL_PLIX_FN(name) zul_plix_##name
#endif

#define ZUL_PLIX_EXPORT __attribute__((visibility("default")))

namespace ZUL_PLIX_NS {
inline constexpr bool kCheckerInstance = ZUL_PLIX_IS_CHECKER != 0;
}  // namespace ZUL_PLIX_NS

#endif
