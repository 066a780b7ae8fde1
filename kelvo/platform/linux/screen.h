#pragma once
// Screen facts of the main (primary) monitor, through GLFW; needs GLFW initialised, that is a
// window surface. Main thread.

namespace kelvo::platform::screen {

struct ScreenSize {
    int widthPoints = 0;
    // 0 when the display reports no physical size.
    int widthMillimetres = 0;
};

// Zeros when there is no monitor.
ScreenSize mainScreenSize();

// Test seam: answers in place of GLFW; null restores it.
using ScreenSizeReader = ScreenSize (*)();
void setScreenSizeReaderForTesting(ScreenSizeReader reader);

} // namespace kelvo::platform::screen
