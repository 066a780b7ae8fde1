// Size and rectangle value types. Any thread.
#pragma once

#include "kelvo/base/math/Vec2.h"

namespace kelvo {

class Size {
public:
    float width = 0.0f;
    float height = 0.0f;

    constexpr Size() = default;
    constexpr Size(float w, float h) : width(w), height(h) {}
};

class Rect {
public:
    Vec2 origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(float x, float y, float width, float height) : origin(x, y), size(width, height) {}
};

} // namespace kelvo
