#pragma once
// The engine's printf-style logger: one line per call to standard output. Safe on any thread.
#include <cstdarg>
#include <string_view>

namespace kelvo {

// Longest text one call prints; longer output is cut, then a line feed is appended.
inline constexpr int kMaxLogLength = 16380;

// Formats with the C rules in the "C" locale (the decimal point is always "."), appends a line feed,
// writes the line in one piece and flushes. Prints nothing when formatting fails or memory is short.
void log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logV(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
// Prints text as it is, a zero byte included, as one line cut like log's.
void logText(std::string_view text);

} // namespace kelvo
