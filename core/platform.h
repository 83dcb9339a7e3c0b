// The two Android-only facilities the library uses, behind one small layer:
// the debug log and system properties. On Android they are the platform's own;
// elsewhere the log goes to standard error as "D/<tag>: <message>" and a
// property is read from the environment variable named by upper-casing the
// property name and turning every '.' into '_' (for example
// "prop.zerani.quendra.dinput" is PROP_ZERANI_QUENDRA_DINPUT).
#ifndef ZUL_PLIX_CORE_PLATFORM_H
#define ZUL_PLIX_CORE_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace zul_plix_platform {

// Android's limit for a property value, terminating NUL included.
inline constexpr size_t kPropertyValueMax = 92;

// Writes one line to the log at debug priority.
void logDebug(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Copies the value of a property into `value` (kPropertyValueMax bytes) and
// returns its length; an unset property reads as the empty text.
int32_t getProperty(const char* name, char* value);

}  // namespace zul_plix_platform

#endif
