#pragma once
// The device layer's messages: printf-style text to the standard output, written exactly as given
// (callers include their own line ends) and flushed at once. Any thread.
#include <cstdarg>

namespace kelvo::renderer {

[[gnu::format(printf, 1, 2)]] void rendererLog(const char *format, ...);

} // namespace kelvo::renderer
