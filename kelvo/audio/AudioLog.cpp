/*
 * Passes printf-style arguments straight to vfprintf, adding no line break of its own.
 */
#include "kelvo/audio/AudioLog.h"

#include <cstdarg>
#include <cstdio>

namespace kelvo {

void audioLog(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

} // namespace kelvo
