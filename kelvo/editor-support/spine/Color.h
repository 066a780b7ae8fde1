/*
 * Holds four channels that can be changed in place, with calls returning the object so they can be
 * chained.
 */
#pragma once
// An RGBA colour of floats; 0..1 is meaningful, only clamp limits it. Main thread only.
#include "kelvo/editor-support/spine/SpineObject.h"

namespace spine {

class Color : public SpineObject {
public:
    Color() = default;
    Color(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {}
    Color &set(float nr, float ng, float nb, float na) {
        r = nr, g = ng, b = nb, a = na;
        return *this;
    }
    Color &set(const Color &other) { return set(other.r, other.g, other.b, other.a); }
    // Limits the sum, not the inputs: 0.8 + 0.5 ends as 1. The set calls store values unlimited.
    Color &add(float dr, float dg, float db, float da) {
        r += dr, g += dg, b += db, a += da;
        return clamp();
    }
    Color &clamp() {
        r = limit(r), g = limit(g), b = limit(b), a = limit(a);
        return *this;
    }

    float r = 1, g = 1, b = 1, a = 1;

private:
    // NaN fails both comparisons and is returned unchanged.
    static float limit(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
};

} // namespace spine
