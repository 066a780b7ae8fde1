// Byte and float colours with their named constants. Any thread.
#pragma once

#include <cstdint>

namespace kelvo {

class Color4B {
public:
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    constexpr Color4B() = default;
    constexpr Color4B(uint8_t rr, uint8_t gg, uint8_t bb, uint8_t aa) : r(rr), g(gg), b(bb), a(aa) {}

    static const Color4B WHITE;
    static const Color4B BLACK;
};

class Color4F {
public:
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    constexpr Color4F() = default;
    constexpr Color4F(float rr, float gg, float bb, float aa) : r(rr), g(gg), b(bb), a(aa) {}

    void set(float rr, float gg, float bb, float aa) {
        r = rr;
        g = gg;
        b = bb;
        a = aa;
    }

    // Any differing component makes colours unequal; a NaN component never compares equal.
    bool operator!=(const Color4F &o) const { return r != o.r || g != o.g || b != o.b || a != o.a; }

    static const Color4F WHITE;
    static const Color4F BLACK;
};

class Color3F {
public:
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;

    constexpr Color3F() = default;
    constexpr Color3F(float rr, float gg, float bb) : r(rr), g(gg), b(bb) {}
};

// Constant-initialised, so they hold their values before any static constructor runs.
inline constexpr Color4B Color4B::WHITE{255, 255, 255, 255};
inline constexpr Color4B Color4B::BLACK{0, 0, 0, 255};
inline constexpr Color4F Color4F::WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color4F Color4F::BLACK{0.0f, 0.0f, 0.0f, 1.0f};

} // namespace kelvo
