// quendra: merger-only
#include "core/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__ANDROID__)
#include <android/log.h>
#include <sys/system_properties.h>
#endif

namespace zul_plix_platform {

void logDebug(const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
#if defined(__ANDROID__)
    __android_log_vprint(ANDROID_LOG_DEBUG, tag, format, args);
#else
    // One write per line so that lines of concurrent callers do not interleave.
    char line[512];
    int head = std::snprintf(line, sizeof line, "D/%s: ", tag != nullptr ? tag : "");
    if (head < 0) head = 0;
    if (static_cast<size_t>(head) >= sizeof line) head = static_cast<int>(sizeof line) - 1;
    int body = std::vsnprintf(line + head, sizeof line - static_cast<size_t>(head), format, args);
    size_t len = static_cast<size_t>(head) + (body > 0 ? static_cast<size_t>(body) : 0);
    if (len > sizeof line - 2) len = sizeof line - 2;
    line[len] = '\n';
    std::fwrite(line, 1, len + 1, stderr);
#endif
    va_end(args);
}

int32_t getProperty(const char* name, char* value) {
    if (value == nullptr) return 0;
    value[0] = '\0';
    if (name == nullptr) return 0;
#if defined(__ANDROID__)
    return __system_property_get(name, value);
#else
    char var[128];
    size_t n = std::strlen(name);
    if (n >= sizeof var) return 0;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        if (c == '.') c = '_';
        else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        var[i] = c;
    }
    var[n] = '\0';
    const char* v = std::getenv(var);
    if (v == nullptr) return 0;
    size_t len = std::strlen(v);
    if (len >= kPropertyValueMax) len = kPropertyValueMax - 1;
    std::memcpy(value, v, len);
    value[len] = '\0';
    return static_cast<int32_t>(len);
#endif
}

}  // namespace zul_plix_platform
