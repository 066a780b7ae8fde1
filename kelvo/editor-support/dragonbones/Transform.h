#pragma once
// A decomposed 2D transform (radians) and its conversions to and from a matrix. Plain record.
#include "kelvo/editor-support/dragonbones/Matrix.h"

#include <cmath>

namespace dragonBones {

class Transform {
public:
    static constexpr float PI = 3.14159265358979323846f;
    static constexpr float PI_D = PI * 2.0f;
    static constexpr float PI_H = PI / 2.0f;
    static constexpr float PI_Q = PI / 4.0f;
    static constexpr float DEG_RAD = PI / 180.0f;
    static constexpr float RAD_DEG = 180.0f / PI;

    // Into (-π, π]: a remainder of exactly 0 gives +π.
    static float normalizeRadian(float value) {
        const float r = std::fmod(value + PI, PI + PI);
        return r > 0.0f ? r - PI : r + PI;
    }

    float x = 0.0f;
    float y = 0.0f;
    float skew = 0.0f;
    float rotation = 0.0f;
    float scaleX = 1.0f;
    float scaleY = 1.0f;

    void identity() { *this = Transform(); }
    void copyFrom(const Transform &value) { *this = value; }
    Transform &add(const Transform &value) {
        x += value.x, y += value.y, skew += value.skew, rotation += value.rotation;
        scaleX *= value.scaleX, scaleY *= value.scaleY;
        return *this;
    }
    Transform &minus(const Transform &value) {
        x -= value.x, y -= value.y, skew -= value.skew, rotation -= value.rotation;
        scaleX /= value.scaleX, scaleY /= value.scaleY;
        return *this;
    }
    // Positive scales; a reflection shows as a skew near π.
    Transform &fromMatrix(const Matrix &m) {
        x = m.tx;
        y = m.ty;
        rotation = std::atan2(m.b, m.a);
        const float q = std::atan2(-m.c, m.d);
        scaleX = std::sqrt(m.a * m.a + m.b * m.b);
        scaleY = std::sqrt(m.c * m.c + m.d * m.d);
        skew = normalizeRadian(q - rotation);
        return *this;
    }
    void toMatrix(Matrix &m) const {
        m.a = std::cos(rotation) * scaleX;
        m.b = std::sin(rotation) * scaleX;
        m.c = -std::sin(rotation + skew) * scaleY;
        m.d = std::cos(rotation + skew) * scaleY;
        m.tx = x;
        m.ty = y;
    }
};

} // namespace dragonBones
