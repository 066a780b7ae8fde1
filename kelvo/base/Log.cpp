#include "kelvo/base/Log.h"

#include <cstdio>
#include <cstdlib>

#include "kelvo/base/CLocale.h"

namespace kelvo {

namespace {
// Room for the longest text, the line feed and the terminator, rounded up.
constexpr size_t kLogBufferSize = 16384;
} // namespace

void logV(const char *format, va_list args) {
    if (format == nullptr) {
        return;
    }
    char *buffer = static_cast<char *>(std::malloc(kLogBufferSize));
    if (buffer == nullptr) {
        return;
    }
    int length;
    {
        ScopedCLocale cLocale;
        length = std::vsnprintf(buffer, kMaxLogLength + 1, format, args);
    }
    // A formatting error does not depend on the buffer size, so a larger buffer would fail the same way:
    // drop the line rather than grow.
    if (length < 0) {
        std::free(buffer);
        return;
    }
    if (length > kMaxLogLength) {
        length = kMaxLogLength;
    }
    buffer[length++] = '\n';
    // One locked write per line so that lines from several threads never interleave.
    flockfile(stdout);
    fwrite_unlocked(buffer, 1, static_cast<size_t>(length), stdout);
    fflush_unlocked(stdout);
    funlockfile(stdout);
    std::free(buffer);
}

void log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    logV(format, args);
    va_end(args);
}

} // namespace kelvo
