#include "kelvo/base/math/Vec3.h"

#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/MathUtil.h"
#include "kelvo/base/math/Quaternion.h"

#include <cmath>

namespace kelvo {

void Vec3::normalize() {
    float n = x * x + y * y + z * z;
    if (n == 1.0f) {
        return;
    }
    n = std::sqrt(n);
    if (n < MathUtil::TOLERANCE) {
        return;
    }
    x /= n;
    y /= n;
    z /= n;
}

void Vec3::transformMat4(const Vec3 &v, const Mat4 &mat, Vec3 *dst) {
    const float *m = mat.m;
    const float w = m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15];
    // A projective w of exactly 0 means an affine transform, not a point at infinity.
    const float factor = w == 0.0f ? 1.0f : 1.0f / w;
    const float rx = (m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12]) * factor;
    const float ry = (m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13]) * factor;
    const float rz = (m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14]) * factor;
    dst->x = rx;
    dst->y = ry;
    dst->z = rz;
}

void Vec3::transformQuat(const Quaternion &q) {
    // t = q × (x, y, z, 0)
    const float tx = q.w * x + q.y * z - q.z * y;
    const float ty = q.w * y - q.x * z + q.z * x;
    const float tz = q.w * z + q.x * y - q.y * x;
    const float tw = -q.x * x - q.y * y - q.z * z;
    // vector part of t × (-q.x, -q.y, -q.z, q.w)
    x = tw * -q.x + tx * q.w + ty * -q.z - tz * -q.y;
    y = tw * -q.y - tx * -q.z + ty * q.w + tz * -q.x;
    z = tw * -q.z + tx * -q.y - ty * -q.x + tz * q.w;
}

} // namespace kelvo
