// Result codes shared by every layer. Errors have the top bit set and are
// ORed together when several parts of one operation fail.
#ifndef ZUL_PLIX_CORE_RESULT_H
#define ZUL_PLIX_CORE_RESULT_H

#include <cstdint>

namespace zul_plix_result {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailure = static_cast<int32_t>(0x80000000u);       // general failure
inline constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80000001u);
inline constexpr int32_t kInvalidState = static_cast<int32_t>(0x80000002u);  // handle, order, damaged block
inline constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x80000004u);   // arena exhausted
inline constexpr int32_t kUnsupported = static_cast<int32_t>(0x80000010u);   // format or kind
inline constexpr int32_t kSystemFailure = static_cast<int32_t>(0xC0000000u); // thread create/join etc.
inline constexpr int32_t kMoreWork = 1;                                      // stepping calls
inline constexpr int32_t kSuspended = 8;

// ORs two result codes without signed arithmetic.
inline constexpr int32_t orResult(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

inline constexpr bool isError(int32_t r) { return r < 0; }

}  // namespace zul_plix_result

#endif
