#pragma once
// The general pasteboard, on the GLFW clipboard (which needs GLFW initialised, that is a window
// surface). Main thread.
#include <string>

namespace kelvo::platform::pasteboard {

// Replaces the pasteboard's contents with the text as a plain string.
void setString(const std::string &text);

// Test seam: receives the text instead of the GLFW clipboard; null restores it.
using StringWriter = void (*)(const char *text);
void setStringWriterForTesting(StringWriter writer);

} // namespace kelvo::platform::pasteboard
