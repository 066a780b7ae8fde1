// Three-component float vector, a plain value type. Any thread.
#pragma once

namespace kelvo {

class Mat4;
class Quaternion;

class Vec3 {
public:
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}

    static float dot(const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

    // Component-wise product, in place.
    void multiply(const Vec3 &v) {
        x *= v.x;
        y *= v.y;
        z *= v.z;
    }

    static void subtract(const Vec3 &a, const Vec3 &b, Vec3 *dst) {
        dst->x = a.x - b.x;
        dst->y = a.y - b.y;
        dst->z = a.z - b.z;
    }

    // Unit length in place; a vector already of squared length 1, or too short to have a direction, stays as it is.
    void normalize();

    // dst = m applied to v as a point, divided by the projective w unless that w is exactly 0.
    static void transformMat4(const Vec3 &v, const Mat4 &m, Vec3 *dst);

    // Rotates in place by q (q is not normalised first).
    void transformQuat(const Quaternion &q);
};

} // namespace kelvo
