#include "kelvo/platform/Device.h"

#include "kelvo/platform/Reachability.h"
#include "kelvo/platform/WindowSurface.h"
#include "kelvo/platform/linux/process_info.h"
#include "kelvo/platform/linux/screen.h"

namespace kelvo {

int Device::dpiForScreen(int widthPoints, int widthMillimetres) {
    if (widthMillimetres <= 0 || widthPoints <= 0) {
        return 0;
    }
    return static_cast<int>(static_cast<double>(widthPoints) / widthMillimetres * 25.4);
}

int Device::getDPI() {
    // Monitors are known to GLFW only while a window surface keeps it initialised.
    if (WindowSurface::current() == nullptr || WindowSurface::current()->getWindow() == nullptr) {
        return 0;
    }
    const platform::screen::ScreenSize screen = platform::screen::mainScreenSize();
    return dpiForScreen(screen.widthPoints, screen.widthMillimetres);
}

// A desktop has no accelerometer, vibration motor or screen dimming to control.
void Device::setAccelerometerEnabled(bool) {}
void Device::setAccelerometerInterval(float) {}
void Device::setKeepScreenOn(bool) {}
void Device::vibrate(float) {}

const Device::MotionValue &Device::getDeviceMotionValue() {
    static const MotionValue motion;
    return motion;
}

std::string Device::getDeviceModel() {
    return platform::process_info::machineName();
}

int Device::getNetworkType() {
    static Reachability *anyAddress = [] {
        Reachability *reachability = Reachability::forAnyAddress();
        if (reachability != nullptr) {
            reachability->retain(); // kept for the rest of the process
        }
        return reachability;
    }();
    return anyAddress != nullptr && anyAddress->currentStatus() == Reachability::ReachableViaLocalNetwork ? 1 : 0;
}

} // namespace kelvo
