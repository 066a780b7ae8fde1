/*
 * Formats straight to stdout and flushes, so a message is not left sitting in the buffer.
 */
#include "kelvo/renderer/gfx/RendererLog.h"

#include <cstdio>

namespace kelvo::renderer {

void rendererLog(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

} // namespace kelvo::renderer
