/*
 * Builds, combines and takes apart 4x4 transforms held as 16 column-major floats. The static
 * create functions write a whole matrix to dst, while rotate, scale and translate build a
 * temporary one and multiply it in on the right, so the step added last acts on a vector first.
 * The inverse and the determinant share one set of 2x2 minors, and decompose reads the columns
 * back into scale, rotation and translation. The element arithmetic of products goes through the
 * MathUtil kernels.
 */
#include "kelvo/base/math/Mat4.h"

#include "kelvo/base/math/MathUtil.h"

#include <cmath>
#include <cstring>

namespace kelvo {

Mat4::Mat4() {
    *this = IDENTITY;
}

// mat must point to 16 readable floats. Here m is the member array, so sizeof(m) covers the full
// 64 bytes.
void Mat4::set(const float *mat) {
    std::memcpy(m, mat, sizeof(m));
}

void Mat4::setIdentity() {
    *this = IDENTITY;
}

void Mat4::createPerspective(float fieldOfView, float aspectRatio, float zNearPlane, float zFarPlane, Mat4 *dst) {
    // Kept in single precision: only there does 180 degrees land exactly on a multiple of the float pi/2.
    const float theta = fieldOfView * 0.017453292f * 0.5f;
    // tan is 0 at a half angle of 0 and has its pole at pi/2, so neither gives a usable f. dst
    // keeps its earlier contents and the caller gets no signal.
    if (std::abs(std::fmod(theta, 1.5707964f)) < MathUtil::EPSILON) {
        return;
    }
    // At 90 degrees theta is pi/4, so f is 1 and the view edge lies at y = -z.
    const float f = 1.0f / std::tan(theta);
    const float n = 1.0f / (zFarPlane - zNearPlane);
    std::memset(dst->m, 0, sizeof(dst->m));
    dst->m[0] = (1.0f / aspectRatio) * f;
    dst->m[5] = f;
    // Together with m[14] this maps z = -near to -1 and z = -far to 1 after the divide by w. With
    // near 1 and far 3, m[10] is -2 and m[14] is -3: z = -3 gives 3, and w is 3.
    dst->m[10] = -(zNearPlane + zFarPlane) * n;
    // Copies -z into w, which makes distant points shrink when x and y are divided by it.
    dst->m[11] = -1.0f;
    dst->m[14] = zFarPlane * -2.0f * zNearPlane * n;
}

void Mat4::createOrthographicOffCenter(float left, float right, float bottom, float top, float zNearPlane,
                                       float zFarPlane, Mat4 *dst) {
    std::memset(dst->m, 0, sizeof(dst->m));
    // Each pair of bounds must differ, as their differences are divisors. With left 0 and right
    // 800, m[0] is 0.0025 and m[12] is -1, so x runs from -1 to 1.
    dst->m[0] = 2.0f / (right - left);
    dst->m[5] = 2.0f / (top - bottom);
    dst->m[10] = 2.0f / (zNearPlane - zFarPlane);
    dst->m[12] = (left + right) / (left - right);
    dst->m[13] = (bottom + top) / (bottom - top);
    dst->m[14] = (zNearPlane + zFarPlane) / (zNearPlane - zFarPlane);
    dst->m[15] = 1.0f;
}

void Mat4::createScale(float xScale, float yScale, float zScale, Mat4 *dst) {
    *dst = IDENTITY;
    dst->m[0] = xScale;
    dst->m[5] = yScale;
    dst->m[10] = zScale;
}

// Uses the doubled-product form, which yields a pure rotation only for a unit q. A quarter turn
// about z, (0, 0, 0.7071, 0.7071), makes zz2 and wz2 about 1, so the first column becomes (0, 1,
// 0): x turns onto y.
void Mat4::createRotation(const Quaternion &q, Mat4 *dst) {
    const float x2 = q.x + q.x;
    const float y2 = q.y + q.y;
    const float z2 = q.z + q.z;
    const float xx2 = q.x * x2;
    const float yy2 = q.y * y2;
    const float zz2 = q.z * z2;
    const float xy2 = q.x * y2;
    const float xz2 = q.x * z2;
    const float yz2 = q.y * z2;
    const float wx2 = q.w * x2;
    const float wy2 = q.w * y2;
    const float wz2 = q.w * z2;

    float *m = dst->m;
    m[0] = 1.0f - yy2 - zz2;
    m[1] = xy2 + wz2;
    m[2] = xz2 - wy2;
    m[3] = 0.0f;
    m[4] = xy2 - wz2;
    m[5] = 1.0f - xx2 - zz2;
    m[6] = yz2 + wx2;
    m[7] = 0.0f;
    m[8] = xz2 + wy2;
    m[9] = yz2 - wx2;
    m[10] = 1.0f - xx2 - yy2;
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

void Mat4::createTranslation(const Vec3 &translation, Mat4 *dst) {
    *dst = IDENTITY;
    dst->m[12] = translation.x;
    dst->m[13] = translation.y;
    dst->m[14] = translation.z;
}

void Mat4::multiplyScalar(const Mat4 &mat, float scalar, Mat4 *dst) {
    MathUtil::multiplyMatrix(mat.m, scalar, dst->m);
}

void Mat4::rotate(const Quaternion &q) {
    // Passing this as dst works because the product kernel reads both operands before it stores.
    rotate(q, this);
}

void Mat4::rotate(const Quaternion &q, Mat4 *dst) const {
    Mat4 r;
    createRotation(q, &r);
    multiply(*this, r, dst);
}

void Mat4::scale(float xScale, float yScale, float zScale) {
    Mat4 s;
    createScale(xScale, yScale, zScale, &s);
    multiply(s);
}

void Mat4::translate(float x, float y, float z) {
    Mat4 t;
    createTranslation(Vec3(x, y, z), &t);
    multiply(t);
}

namespace {

// 2x2 minors of the first two (a) and last two (b) rows, as the determinant and the adjugate share them.
struct Minors {
    // The a values pair m[0..3] with m[4..7], the b values m[8..11] with m[12..15]. Both run
    // through the element pairs 01, 02, 03, 12, 13, 23 in that order.
    float a0, a1, a2, a3, a4, a5;
    float b0, b1, b2, b3, b4, b5;

    explicit Minors(const float *m)
        : a0(m[0] * m[5] - m[1] * m[4]), a1(m[0] * m[6] - m[2] * m[4]), a2(m[0] * m[7] - m[3] * m[4]),
          a3(m[1] * m[6] - m[2] * m[5]), a4(m[1] * m[7] - m[3] * m[5]), a5(m[2] * m[7] - m[3] * m[6]),
          b0(m[8] * m[13] - m[9] * m[12]), b1(m[8] * m[14] - m[10] * m[12]), b2(m[8] * m[15] - m[11] * m[12]),
          b3(m[9] * m[14] - m[10] * m[13]), b4(m[9] * m[15] - m[11] * m[13]), b5(m[10] * m[15] - m[11] * m[14]) {}

    // Laplace expansion: each a is multiplied by the b of the two remaining elements, so a0 (pair
    // 01) meets b5 (pair 23). For the identity only that product is nonzero, giving 1.
    float determinant() const { return a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0; }
};

} // namespace

float Mat4::determinant() const {
    return Minors(m).determinant();
}

bool Mat4::inverse() {
    const Minors k(m);
    const float det = k.determinant();
    // The bound also keeps 1 / det finite: 1 / 2e-37 is 5e36, within float range.
    if (std::abs(det) <= MathUtil::TOLERANCE) {
        return false;
    }

    // The adjugate needs its own storage, since its later elements still read the original m.
    Mat4 adj;
    float *r = adj.m;
    r[0] = m[5] * k.b5 - m[6] * k.b4 + m[7] * k.b3;
    r[1] = -m[1] * k.b5 + m[2] * k.b4 - m[3] * k.b3;
    r[2] = m[13] * k.a5 - m[14] * k.a4 + m[15] * k.a3;
    r[3] = -m[9] * k.a5 + m[10] * k.a4 - m[11] * k.a3;

    r[4] = -m[4] * k.b5 + m[6] * k.b2 - m[7] * k.b1;
    r[5] = m[0] * k.b5 - m[2] * k.b2 + m[3] * k.b1;
    r[6] = -m[12] * k.a5 + m[14] * k.a2 - m[15] * k.a1;
    r[7] = m[8] * k.a5 - m[10] * k.a2 + m[11] * k.a1;

    r[8] = m[4] * k.b4 - m[5] * k.b2 + m[7] * k.b0;
    r[9] = -m[0] * k.b4 + m[1] * k.b2 - m[3] * k.b0;
    r[10] = m[12] * k.a4 - m[13] * k.a2 + m[15] * k.a0;
    r[11] = -m[8] * k.a4 + m[9] * k.a2 - m[11] * k.a0;

    r[12] = -m[4] * k.b3 + m[5] * k.b1 - m[6] * k.b0;
    r[13] = m[0] * k.b3 - m[1] * k.b1 + m[2] * k.b0;
    r[14] = -m[12] * k.a3 + m[13] * k.a1 - m[14] * k.a0;
    r[15] = m[8] * k.a3 - m[9] * k.a1 + m[10] * k.a0;

    // For a scale of 2 on x, y and z, adj[0] is 4 and det is 8, which gives the expected 0.5.
    multiplyScalar(adj, 1.0f / det, this);
    return true;
}

Mat4 Mat4::getInversed() const {
    Mat4 copy(*this);
    // The result is dropped, so a caller who must tell a singular matrix from an inverted one has
    // to use inverse() itself.
    copy.inverse();
    return copy;
}

// Outputs are filled as they become known, so translation and scale are already written when a
// degenerate axis makes this return false. The columns are normalised but not made orthogonal:
// shear is not separated out and would distort the quaternion.
bool Mat4::decompose(Vec3 *scale, Quaternion *rotation, Vec3 *translation) const {
    if (translation != nullptr) {
        getTranslation(translation);
    }
    if (scale == nullptr && rotation == nullptr) {
        return true;
    }

    Vec3 xaxis(m[0], m[1], m[2]);
    Vec3 yaxis(m[4], m[5], m[6]);
    Vec3 zaxis(m[8], m[9], m[10]);
    const float sx = std::sqrt(Vec3::dot(xaxis, xaxis));
    const float sy = std::sqrt(Vec3::dot(yaxis, yaxis));
    float sz = std::sqrt(Vec3::dot(zaxis, zaxis));
    // A mirrored matrix is read as a flip of z, so the remaining axes form a proper rotation.
    if (determinant() < 0.0f) {
        sz = -sz;
    }
    if (scale != nullptr) {
        *scale = Vec3(sx, sy, sz);
    }
    if (rotation == nullptr) {
        return true;
    }
    // These lengths are the divisors below. sz needs its absolute value because a mirrored matrix
    // has made it negative.
    if (sx < MathUtil::TOLERANCE || sy < MathUtil::TOLERANCE || std::abs(sz) < MathUtil::TOLERANCE) {
        return false;
    }

    xaxis = Vec3(xaxis.x / sx, xaxis.y / sx, xaxis.z / sx);
    yaxis = Vec3(yaxis.x / sy, yaxis.y / sy, yaxis.z / sy);
    zaxis = Vec3(zaxis.x / sz, zaxis.y / sz, zaxis.z / sz);

    // For a rotation this sum equals 4w², so a value near 0 means a half turn, where dividing by w
    // would fail.
    const float trace = xaxis.x + yaxis.y + zaxis.z + 1.0f;
    if (trace > MathUtil::EPSILON) {
        const float s = 0.5f / std::sqrt(trace);
        rotation->w = 0.25f / s;
        rotation->x = (yaxis.z - zaxis.y) * s;
        rotation->y = (zaxis.x - xaxis.z) * s;
        rotation->z = (xaxis.y - yaxis.x) * s;
    } else if (xaxis.x > yaxis.y && xaxis.x > zaxis.z) {
        // Solves for the largest component first, which keeps the root well away from 0. A half
        // turn about x has the diagonal (1, -1, -1): the root is 2, s is 0.25 and x comes out as
        // 1.
        const float s = 0.5f / std::sqrt(1.0f + xaxis.x - yaxis.y - zaxis.z);
        rotation->w = (yaxis.z - zaxis.y) * s;
        rotation->x = 0.25f / s;
        rotation->y = (yaxis.x + xaxis.y) * s;
        rotation->z = (zaxis.x + xaxis.z) * s;
    } else if (yaxis.y > zaxis.z) {
        const float s = 0.5f / std::sqrt(1.0f + yaxis.y - xaxis.x - zaxis.z);
        rotation->w = (zaxis.x - xaxis.z) * s;
        rotation->x = (yaxis.x + xaxis.y) * s;
        rotation->y = 0.25f / s;
        rotation->z = (zaxis.y + yaxis.z) * s;
    } else {
        // Also takes ties between the diagonal elements, such as y equal to z.
        const float s = 0.5f / std::sqrt(1.0f + zaxis.z - xaxis.x - yaxis.y);
        rotation->w = (xaxis.y - yaxis.x) * s;
        rotation->x = (zaxis.x + xaxis.z) * s;
        rotation->y = (zaxis.y + yaxis.z) * s;
        rotation->z = 0.25f / s;
    }
    return true;
}

void Mat4::getTranslation(Vec3 *translation) const {
    if (translation == nullptr) {
        return;
    }
    translation->x = m[12];
    translation->y = m[13];
    translation->z = m[14];
}

void Mat4::transformVector(float x, float y, float z, float w, Vec3 *dst) const {
    // The kernel writes three floats, and going through out avoids relying on the layout of Vec3.
    // The resulting w is not computed, so there is no perspective divide.
    float out[3];
    MathUtil::transformVec4(m, x, y, z, w, out);
    dst->x = out[0];
    dst->y = out[1];
    dst->z = out[2];
}

void Mat4::transformVector(const Vec3 &v, Vec3 *dst) const {
    // With w = 0 the translation column drops out. The components are passed by value, so dst may
    // point to v.
    transformVector(v.x, v.y, v.z, 0.0f, dst);
}

} // namespace kelvo
