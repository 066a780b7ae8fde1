#pragma once
// printf-style formatting into a string. Any thread; no shared state.
#include <cstdarg>
#include <string>

namespace kelvo {

class TextFormat {
public:
    // Longest text a call returns; longer output is cut.
    static constexpr size_t kMaxLength = 102400 - 1;

    // Formats with the C rules in the "C" locale ("." as the decimal point). Empty when formatting
    // fails or memory is short.
    static std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static std::string formatV(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
};

} // namespace kelvo
