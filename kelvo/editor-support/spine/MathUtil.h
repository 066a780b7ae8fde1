/*
 * Offers degree-based trigonometry and small float helpers as static functions without state, so
 * calls need no object and no order.
 */
#pragma once
// Angles and small numeric helpers shared by the pose code. Any thread.
#include <cmath>

namespace spine {

class MathUtil {
public:
    static constexpr float Pi = 3.14159265358979323846f;
    static constexpr float Pi_2 = Pi * 2;
    static constexpr float Deg_Rad = Pi / 180;
    static constexpr float Rad_Deg = 180 / Pi;

    static float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
    static float abs(float v) { return v < 0 ? -v : v; }
    // Zero gives 0 rather than 1, and so does NaN, which fails both comparisons.
    static float sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }
    static float cosDeg(float deg) { return std::cos(deg * Deg_Rad); }
    static float sinDeg(float deg) { return std::sin(deg * Deg_Rad); }
    static float atan2Deg(float y, float x) { return std::atan2(y, x) * Rad_Deg; }
    // Wraps a degree difference into [-180, 180).
    static float wrapDeg(float deg) {
        // fmod keeps the sign of its dividend, so -190 gives -10 here; the added turn makes it 350
        // and the result 170.
        deg = std::fmod(deg + 180.0f, 360.0f);
        if (deg < 0) deg += 360.0f;
        return deg - 180.0f;
    }
    static bool isNan(float v) { return std::isnan(v); }
};

} // namespace spine
