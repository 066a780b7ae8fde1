#pragma once
// Device facts that scripts can ask for: screen density, model, network type, and the answers
// that are fixed on a desktop (battery, rotation, motion, safe area). Main thread.
#include "kelvo/base/math/Vec4.h"

#include <string>

namespace kelvo {

class Device {
public:
    struct MotionValue {
        float accelerationX = 0;
        float accelerationY = 0;
        float accelerationZ = 0;
        float accelerationIncludingGravityX = 0;
        float accelerationIncludingGravityY = 0;
        float accelerationIncludingGravityZ = 0;
        float rotationRateAlpha = 0;
        float rotationRateBeta = 0;
        float rotationRateGamma = 0;
    };

    // Dots per inch of the main screen; 0 when there is no screen or it reports no physical size.
    static int getDPI();
    // The screen density of a screen width in points and millimetres; 0 for a width of 0 mm.
    static int dpiForScreen(int widthPoints, int widthMillimetres);

    static void setAccelerometerEnabled(bool enabled);
    static void setAccelerometerInterval(float interval);
    static const MotionValue &getDeviceMotionValue();
    static int getDeviceRotation() { return 0; }
    // The hardware architecture name, such as "x86_64".
    static std::string getDeviceModel();
    static void setKeepScreenOn(bool keepOn);
    static void vibrate(float duration);
    static float getBatteryLevel() { return 1.0f; }
    // 1 when any network connection exists, else 0.
    static int getNetworkType();
    static Vec4 getSafeAreaEdge() { return Vec4(0, 0, 0, 0); }
};

} // namespace kelvo
