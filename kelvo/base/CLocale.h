#pragma once
// The "C" locale for number parsing and printing that must not follow the process locale. Any thread.
#include <locale.h>

namespace kelvo {

// The process-wide "C" locale object, created on first use and kept until exit.
locale_t cLocale();

// Switches the calling thread to the "C" locale for its lifetime, so printf-style formatting always
// writes "." as the decimal point whatever setlocale chose.
class ScopedCLocale {
public:
    ScopedCLocale();
    ~ScopedCLocale();
    ScopedCLocale(const ScopedCLocale &) = delete;
    ScopedCLocale &operator=(const ScopedCLocale &) = delete;

private:
    locale_t _previous;
};

} // namespace kelvo
