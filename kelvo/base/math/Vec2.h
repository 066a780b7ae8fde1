// Two-component float vector, a plain value type. Any thread.
#pragma once

namespace kelvo {

class Vec2 {
public:
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2() = default;
    constexpr Vec2(float xx, float yy) : x(xx), y(yy) {}

    void set(float xx, float yy) {
        x = xx;
        y = yy;
    }
};

} // namespace kelvo
