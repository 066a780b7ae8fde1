#include "kelvo/base/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "kelvo/base/CLocale.h"

namespace kelvo {

namespace {
// Room for the longest text, the line feed and the terminator, rounded up.
constexpr size_t kLogBufferSize = 16384;

// Cuts the text in buffer to the longest line and prints it with its line feed.
void writeLine(char *buffer, size_t length) {
    length = std::min(length, static_cast<size_t>(kMaxLogLength));
    buffer[length++] = '\n';
    // One locked write per line so that lines from several threads never interleave.
    flockfile(stdout);
    fwrite_unlocked(buffer, 1, length, stdout);
    fflush_unlocked(stdout);
    funlockfile(stdout);
}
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
    writeLine(buffer, static_cast<size_t>(length));
    std::free(buffer);
}

void logText(std::string_view text) {
    char *buffer = static_cast<char *>(std::malloc(kLogBufferSize));
    if (buffer == nullptr) {
        return;
    }
    const size_t length = std::min(text.size(), static_cast<size_t>(kMaxLogLength));
    std::memcpy(buffer, text.data(), length);
    writeLine(buffer, length);
    std::free(buffer);
}

void log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    logV(format, args);
    va_end(args);
}

} // namespace kelvo
