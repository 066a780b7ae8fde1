/*
 * Reads the primary monitor's width through a replaceable function pointer, so callers get either
 * GLFW's answer or a test's.
 */
#include "kelvo/platform/linux/screen.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace kelvo::platform::screen {
namespace {

ScreenSize readPrimaryMonitor() {
    ScreenSize size;
    GLFWmonitor *monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) {
        return size;
    }
    // Each value is filled in on its own: without a video mode the width in points stays 0 while
    // the physical width is still read.
    if (const GLFWvidmode *mode = glfwGetVideoMode(monitor)) {
        size.widthPoints = mode->width;
    }
    int heightMillimetres = 0;
    glfwGetMonitorPhysicalSize(monitor, &size.widthMillimetres, &heightMillimetres);
    return size;
}

ScreenSizeReader screenSizeReader = &readPrimaryMonitor;

} // namespace

ScreenSize mainScreenSize() {
    return screenSizeReader();
}

void setScreenSizeReaderForTesting(ScreenSizeReader reader) {
    screenSizeReader = reader != nullptr ? reader : &readPrimaryMonitor;
}

} // namespace kelvo::platform::screen
