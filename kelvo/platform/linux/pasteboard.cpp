#include "kelvo/platform/linux/pasteboard.h"

#include <GLFW/glfw3.h>

namespace kelvo::platform::pasteboard {
namespace {

// GLFW 3.3 owns one clipboard per process; the window argument is unused and may be null.
void writeGLFWClipboard(const char *text) {
    glfwSetClipboardString(nullptr, text);
}

StringWriter stringWriter = &writeGLFWClipboard;

} // namespace

void setString(const std::string &text) {
    stringWriter(text.c_str());
}

void setStringWriterForTesting(StringWriter writer) {
    stringWriter = writer != nullptr ? writer : &writeGLFWClipboard;
}

} // namespace kelvo::platform::pasteboard
