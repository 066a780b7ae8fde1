/*
 * Implements two easing curves and the jitter and swirl effects, which change x and y and leave
 * texture coordinates and colours alone. Swirl fixes its centre in begin, so begin must run before
 * transform and again once the skeleton has moved.
 */
#include "kelvo/editor-support/spine/VertexEffect.h"

#include "kelvo/editor-support/spine/Interpolation.h"
#include "kelvo/editor-support/spine/MathUtil.h"
#include "kelvo/editor-support/spine/Skeleton.h"

#include <cmath>
#include <random>

namespace spine {

namespace {

float uniform(float lo, float hi) {
    // One generator with a fixed seed serves all jitter effects, so they draw from a single
    // repeatable sequence.
    static std::minstd_rand engine(0x5eed);
    std::uniform_real_distribution<float> distribution(0.0f, 1.0f);
    return lo + (hi - lo) * distribution(engine);
}

float power(float base, int n) { return std::pow(base, static_cast<float>(n)); }

} // namespace

float PowInterpolation::apply(float a) {
    if (a <= 0.5f) return power(a * 2, _power) / 2;
    // An even power loses the sign of a - 1, hence the negative divisor: with power 2, 0.75 gives
    // 0.25 / -2 + 1 = 0.875.
    return power((a - 1) * 2, _power) / (_power % 2 == 0 ? -2.0f : 2.0f) + 1;
}

float PowOutInterpolation::apply(float a) { return power(a - 1, _power) * (_power % 2 == 0 ? -1.0f : 1.0f) + 1; }

void JitterVertexEffect::begin(Skeleton &) {}

void JitterVertexEffect::transform(float &x, float &y, float &, float &, Color &, Color &) {
    x += uniform(-_jitterX, _jitterX);
    y += uniform(-_jitterY, _jitterY);
}

void JitterVertexEffect::end() {}

void SwirlVertexEffect::setAngle(float degrees) { _angle = degrees * MathUtil::Deg_Rad; }

void SwirlVertexEffect::begin(Skeleton &skeleton) {
    _worldX = skeleton.getX() + _centerX;
    _worldY = skeleton.getY() + _centerY;
}

void SwirlVertexEffect::transform(float &positionX, float &positionY, float &, float &, Color &, Color &) {
    float x = positionX - _worldX, y = positionY - _worldY;
    float dist = std::sqrt(x * x + y * y);
    // The strict test also keeps a zero radius away from the division; at radius 100, distance 25
    // passes 0.75 to the interpolation.
    if (dist < _radius) {
        float theta = _interpolation.interpolate(0, _angle, (_radius - dist) / _radius);
        float cosT = std::cos(theta), sinT = std::sin(theta);
        positionX = cosT * x - sinT * y + _worldX;
        positionY = sinT * x + cosT * y + _worldY;
    }
}

void SwirlVertexEffect::end() {}

} // namespace spine
