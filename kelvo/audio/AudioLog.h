#pragma once
// The audio subsystem's own printf-style lines, written to the standard output and flushed. Any thread.
namespace kelvo {

void audioLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kelvo
