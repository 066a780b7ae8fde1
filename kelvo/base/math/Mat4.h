// 4x4 float matrix, column-major (m[12..14] hold the translation), 16-byte aligned for the SIMD kernels. Any thread.
#pragma once

#include "kelvo/base/math/MathUtil.h"
#include "kelvo/base/math/Quaternion.h"
#include "kelvo/base/math/Vec3.h"

namespace kelvo {

class alignas(16) Mat4 {
public:
    float m[16];

    // The identity.
    Mat4();
    Mat4(const Mat4 &other) = default;
    Mat4 &operator=(const Mat4 &other) = default;

    void set(const float *mat);
    void set(const Mat4 &mat) { *this = mat; }
    void setIdentity();

    // Field of view in degrees. A view of 0 or 180 degrees (half angle a multiple of pi/2) writes nothing to dst.
    static void createPerspective(float fieldOfView, float aspectRatio, float zNearPlane, float zFarPlane, Mat4 *dst);
    static void createOrthographicOffCenter(float left, float right, float bottom, float top, float zNearPlane,
                                            float zFarPlane, Mat4 *dst);
    static void createScale(float xScale, float yScale, float zScale, Mat4 *dst);
    // q is not normalised first.
    static void createRotation(const Quaternion &q, Mat4 *dst);
    static void createTranslation(const Vec3 &translation, Mat4 *dst);

    // dst = m1 × m2; dst may be m1 or m2.
    static void multiply(const Mat4 &m1, const Mat4 &m2, Mat4 *dst) { MathUtil::multiplyMatrix(m1.m, m2.m, dst->m); }
    // this = this × mat.
    void multiply(const Mat4 &mat) { MathUtil::multiplyMatrix(m, mat.m, m); }
    static void multiplyScalar(const Mat4 &mat, float scalar, Mat4 *dst);

    // this × rotation(q), into this or dst.
    void rotate(const Quaternion &q);
    void rotate(const Quaternion &q, Mat4 *dst) const;
    // this = this × scale(x, y, z).
    void scale(float xScale, float yScale, float zScale);
    // this = this × translation(x, y, z).
    void translate(float x, float y, float z);

    float determinant() const;
    // False, with the matrix untouched, when it is singular (|determinant| <= MathUtil::TOLERANCE).
    bool inverse();
    // A singular matrix comes back unchanged.
    Mat4 getInversed() const;

    // Splits into scale, rotation and translation; each output may be null. False when a rotation is asked of a
    // matrix with a degenerate axis. A negative determinant shows as a negative z scale.
    bool decompose(Vec3 *scale, Quaternion *rotation, Vec3 *translation) const;
    void getTranslation(Vec3 *translation) const;

    // dst = the first three rows of this × (x, y, z, w).
    void transformVector(float x, float y, float z, float w, Vec3 *dst) const;
    // The same into three consecutive floats; dst[3] is not touched.
    void transformVector(float x, float y, float z, float w, float *dst) const {
        MathUtil::transformVec4(m, x, y, z, w, dst);
    }
    // v as a direction (w = 0).
    void transformVector(const Vec3 &v, Vec3 *dst) const;

    static const Mat4 IDENTITY;

private:
    struct Elements {};
    constexpr Mat4(Elements, float m00, float m01, float m02, float m03, float m04, float m05, float m06, float m07,
                   float m08, float m09, float m10, float m11, float m12, float m13, float m14, float m15)
        : m{m00, m01, m02, m03, m04, m05, m06, m07, m08, m09, m10, m11, m12, m13, m14, m15} {}
};

// Constant-initialised, so every identity built from it is valid before any static constructor runs.
inline constexpr Mat4 Mat4::IDENTITY{
    Mat4::Elements{}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

} // namespace kelvo
