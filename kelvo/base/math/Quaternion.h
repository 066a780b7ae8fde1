// Rotation quaternion (x, y, z vector part, w scalar part), a plain value type. Any thread.
#pragma once

namespace kelvo {

class Quaternion {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr Quaternion() = default;
    constexpr Quaternion(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}

    // this = this × q (Hamilton product).
    void multiply(const Quaternion &q) {
        const float nx = w * q.x + x * q.w + y * q.z - z * q.y;
        const float ny = w * q.y - x * q.z + y * q.w + z * q.x;
        const float nz = w * q.z + x * q.y - y * q.x + z * q.w;
        const float nw = w * q.w - x * q.x - y * q.y - z * q.z;
        x = nx;
        y = ny;
        z = nz;
        w = nw;
    }
};

} // namespace kelvo
