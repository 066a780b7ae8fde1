#pragma once
// Easing curves for the swirl effect. Any thread.
#include "kelvo/editor-support/spine/SpineObject.h"

namespace spine {

class Interpolation : public SpineObject {
public:
    ~Interpolation() override = default;
    virtual float apply(float a) = 0;
    float interpolate(float start, float end, float a) { return start + (end - start) * apply(a); }
};

// (2a)^n / 2 up to a = 0.5, then (2a - 2)^n / (n even ? -2 : 2) + 1.
class PowInterpolation : public Interpolation {
public:
    explicit PowInterpolation(int power) : _power(power) {}
    float apply(float a) override;

private:
    int _power;
};

// (a - 1)^n * (n even ? -1 : 1) + 1.
class PowOutInterpolation : public Interpolation {
public:
    explicit PowOutInterpolation(int power) : _power(power) {}
    float apply(float a) override;

private:
    int _power;
};

} // namespace spine
