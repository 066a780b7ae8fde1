/*
 * Prints into a temporary heap buffer, holding ScopedCLocale only around the vsnprintf call, then
 * copies the result into a string.
 */
#include "kelvo/base/TextFormat.h"

#include <cstdio>
#include <cstdlib>

#include "kelvo/base/CLocale.h"

namespace kelvo {

std::string TextFormat::formatV(const char *format, va_list args) {
    if (format == nullptr) {
        return std::string();
    }
    char *buffer = static_cast<char *>(std::malloc(kMaxLength + 1));
    if (buffer == nullptr) {
        return std::string();
    }
    int length;
    {
        ScopedCLocale cLocale;
        length = std::vsnprintf(buffer, kMaxLength + 1, format, args);
    }
    std::string text;
    if (length >= 0) {
        // vsnprintf returns the length the whole text would have, not what it stored, so the copy
        // is capped at kMaxLength.
        text.assign(buffer, static_cast<size_t>(length) < kMaxLength ? static_cast<size_t>(length) : kMaxLength);
    }
    std::free(buffer);
    return text;
}

std::string TextFormat::format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    return text;
}

} // namespace kelvo
