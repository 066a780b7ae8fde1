#pragma once
// Small helpers used across the engine: number parsing and printing that ignore the process locale,
// wall-clock time and the power-of-two ceiling. Any thread; no shared state.
#include <string>

namespace kelvo {

// The number at the start of the text, read with "." as the decimal point whatever the locale, and with
// at most 7 digits after the first "." ("2.1 INTEL-14.7.8" gives 2.1, "1.23456789" gives 1.2345678).
// Null gives 0.
double parseFloatText(const char *text);

// strtod and strtof in the "C" locale: the same syntax, results and end pointer, but "." is always the
// decimal point.
double strtodC(const char *text, char **end = nullptr);
float strtofC(const char *text, char **end = nullptr);

// The value in fixed-point notation with exactly the given number of digits after "." (as "%.*f" in
// the "C" locale): formatFixed(1.5, 7) is "1.5000000".
std::string formatFixed(double value, int digits);

// Seconds since the epoch, with microseconds.
double secondsNow();

// The smallest power of two not below the value; 0 gives 0.
unsigned int nextPowerOfTwo(unsigned int value);

} // namespace kelvo
