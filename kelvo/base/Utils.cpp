/*
 * Parses and prints numbers independently of the process locale, reads the wall clock and rounds
 * up to powers of two.
 */
#include "kelvo/base/Utils.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

#include "kelvo/base/CLocale.h"

namespace kelvo {

double parseFloatText(const char *text) {
    if (text == nullptr) {
        return 0.0;
    }
    // Only the start of the text matters: a short copy, cut 7 fraction digits after the point.
    char copy[256];
    std::strncpy(copy, text, sizeof(copy) - 1);
    copy[sizeof(copy) - 1] = '\0';
    // In "1.23456789" the point is at 1, so the end goes to index 9 and "1.2345678" stays. The
    // bound 248 keeps the write inside the 256 bytes; strncpy has zeroed the rest of a short copy.
    if (const char *point = std::strchr(copy, '.'); point != nullptr && point - copy < 248) {
        copy[point - copy + 8] = '\0';
    }
    return strtodC(copy);
}

double strtodC(const char *text, char **end) {
    // Without a locale object, ScopedCLocale covers the plain strtod call instead.
    locale_t c = cLocale();
    if (c == static_cast<locale_t>(nullptr)) {
        ScopedCLocale scoped;
        return std::strtod(text, end);
    }
    return strtod_l(text, end, c);
}

float strtofC(const char *text, char **end) {
    locale_t c = cLocale();
    if (c == static_cast<locale_t>(nullptr)) {
        ScopedCLocale scoped;
        return std::strtof(text, end);
    }
    return strtof_l(text, end, c);
}

std::string formatFixed(double value, int digits) {
    if (digits < 0) {
        digits = 0;
    }
    // Room for the largest double (309 integer digits), the sign, the point and the digits.
    std::string text(320 + static_cast<size_t>(digits), '\0');
    auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, digits);
    if (result.ec != std::errc()) {
        return std::string();
    }
    text.resize(static_cast<size_t>(result.ptr - text.data()));
    return text;
}

double secondsNow() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

// Smears the highest set bit of value - 1 downwards: 5 becomes 4, then 7, then 8. The subtraction
// keeps 8 at 8. Values above 2^31 wrap to 0.
unsigned int nextPowerOfTwo(unsigned int value) {
    value = value - 1;
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    return value + 1;
}

} // namespace kelvo
