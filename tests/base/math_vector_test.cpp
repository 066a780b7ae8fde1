/*
 * Checks vector, quaternion, colour and interpolation arithmetic, partly against hand-worked
 * constants and partly against a second computation. For rotations, one helper turns a vector with
 * plain trigonometry in double precision while another builds the quaternion for the same axis and
 * angle; the tests run both paths and compare the results within 1e-5. Results that need no
 * rounding are compared exactly, the others with a tolerance. The tests share no state, and the
 * compile-time checks at the top hold before any of them runs.
 */
#include "kelvo/base/math/Color.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/MathUtil.h"
#include "kelvo/base/math/Quaternion.h"
#include "kelvo/base/math/Vec3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kelvo::Color4B;
using kelvo::Color4F;
using kelvo::Mat4;
using kelvo::MathUtil;
using kelvo::Quaternion;
using kelvo::Vec3;

// Being usable in a static_assert means the constants need no run-time initialisation, so static
// objects in other source files can read them whatever the initialisation order.
static_assert(Color4B::WHITE.r == 255 && Color4B::WHITE.a == 255 && Color4B::BLACK.r == 0 && Color4B::BLACK.a == 255,
              "byte colour constants exist before main");
static_assert(Color4F::WHITE.g == 1.0f && Color4F::BLACK.b == 0.0f && Color4F::BLACK.a == 1.0f,
              "float colour constants exist before main");
static_assert(MathUtil::EPSILON == 1e-6f);

// Rotates v about a unit axis by angle (radians) with Rodrigues' formula, in double precision.
void rotateD(const double axis[3], double angle, const double v[3], double out[3]) {
    // The axis must have length 1, since both the cross product and the axis term scale with it.
    const double c = std::cos(angle), s = std::sin(angle);
    const double d = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
    const double cross[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                             axis[0] * v[1] - axis[1] * v[0]};
    for (int i = 0; i < 3; ++i) {
        // A quarter turn of (1, 0, 0) about z has c = 0, s = 1, d = 0 and cross = (0, 1, 0), which
        // gives (0, 1, 0).
        out[i] = v[i] * c + cross[i] * s + axis[i] * d * (1 - c);
    }
}

// Uses half the angle because a quaternion acts on both sides of the vector, each side adding half
// the turn. A quarter turn about z gives about (0, 0, 0.7071, 0.7071). The axis must be a unit
// vector, or the quaternion is not one either and the rotated vector is scaled too.
Quaternion axisAngle(const double axis[3], double angle) {
    const double s = std::sin(angle / 2);
    return Quaternion(float(axis[0] * s), float(axis[1] * s), float(axis[2] * s), float(std::cos(angle / 2)));
}

TEST(Vec3, Normalize) {
    struct Case {
        const char *name;
        Vec3 in;
        Vec3 expected;
    };
    const Case cases[] = {
        {"3-4-0 triangle", Vec3(3, 4, 0), Vec3(0.6f, 0.8f, 0)},
        {"negative components", Vec3(-2, 0, -2), Vec3(-1 / std::sqrt(2.0f), 0, -1 / std::sqrt(2.0f))},
        {"unit vector stays exact", Vec3(0, -1, 0), Vec3(0, -1, 0)},
        {"zero vector stays zero", Vec3(0, 0, 0), Vec3(0, 0, 0)},
        {"too short to have a direction", Vec3(1e-38f, 0, 0), Vec3(1e-38f, 0, 0)},
    };
    for (const auto &c : cases) {
        Vec3 v = c.in;
        v.normalize();
        EXPECT_NEAR(v.x, c.expected.x, 1e-7) << c.name;
        EXPECT_NEAR(v.y, c.expected.y, 1e-7) << c.name;
        EXPECT_NEAR(v.z, c.expected.z, 1e-7) << c.name;
        EXPECT_FALSE(std::isnan(v.x)) << c.name;
    }
    // Checked again exactly, because the 1e-7 tolerance above cannot tell 1e-38 from 0. The square
    // of 1e-38 is too small for a float, so a length computed in float would come out as 0.
    Vec3 tiny(1e-38f, 0, 0);
    tiny.normalize();
    EXPECT_EQ(tiny.x, 1e-38f);
}

TEST(Vec3, TransformMat4DividesByProjectiveW) {
    Mat4 proj;
    Mat4::createPerspective(90, 1, 1, 11, &proj);
    // At 90 degrees f = 1; depth maps n..f onto -1..1, so the point at z = -1 lands on the near plane.
    struct Case {
        Vec3 in;
        double x, y, z;
    };
    // In the last case w' is 6, so x = 3 / 6 and y = 6 / 6, and depth is (7.2 - 2.2) / 6, about
    // 0.833. The factors come from near 1 and far 11: 12 / 10 = 1.2 and 22 / 10 = 2.2.
    const Case cases[] = {
        {Vec3(0.5f, -0.25f, -1), 0.5, -0.25, -1},
        {Vec3(11, 11, -11), 1, 1, 1},
        {Vec3(3, 6, -6), 0.5, 1, (1.2 * 6 - 2.2) / 6},
    };
    for (const auto &c : cases) {
        Vec3 out;
        Vec3::transformMat4(c.in, proj, &out);
        EXPECT_NEAR(out.x, c.x, 1e-5);
        EXPECT_NEAR(out.y, c.y, 1e-5);
        EXPECT_NEAR(out.z, c.z, 1e-5);
    }
}

TEST(Vec3, TransformMat4WithZeroProjectiveWIsAffine) {
    Mat4 m;
    m.translate(1, 2, 3);
    // The scale applies to the point before the translation: x is 1 * 2 + 1 = 3, y is -1 * 2 + 2 =
    // 0 and z is 0.5 * 2 + 3 = 4. In the opposite order x would be (1 + 1) * 2 = 4.
    m.scale(2, 2, 2);
    m.m[15] = 0; // with the other projective elements 0, w' is exactly 0 for every point
    Vec3 out;
    Vec3::transformMat4(Vec3(1, -1, 0.5f), m, &out);
    EXPECT_EQ(out.x, 3.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 4.0f);

    Vec3 same(1, -1, 0.5f);
    Vec3::transformMat4(same, m, &same); // dst may be the input
    EXPECT_EQ(same.x, 3.0f);
    EXPECT_EQ(same.z, 4.0f);
}

TEST(Vec3, TransformQuatRotates) {
    // Makes (k, k, k) a unit axis. A third of a turn about it carries x to y, so (1, 0, 0) should
    // become (0, 1, 0).
    const double k = 1 / std::sqrt(3.0);
    struct Case {
        double axis[3];
        double angle;
        double v[3];
    };
    const Case cases[] = {
        {{0, 0, 1}, M_PI / 2, {1, 0, 0}},
        {{1, 0, 0}, -0.8, {0, 2, 3}},
        {{k, k, k}, 2 * M_PI / 3, {1, 0, 0}},
        {{0.6, 0.8, 0}, 2.5, {-1, 4, 2}},
    };
    for (const auto &c : cases) {
        double expected[3];
        rotateD(c.axis, c.angle, c.v, expected);
        Vec3 v(float(c.v[0]), float(c.v[1]), float(c.v[2]));
        v.transformQuat(axisAngle(c.axis, c.angle));
        EXPECT_NEAR(v.x, expected[0], 1e-5);
        EXPECT_NEAR(v.y, expected[1], 1e-5);
        EXPECT_NEAR(v.z, expected[2], 1e-5);
    }
}

TEST(Vec3, TransformQuatDoesNotNormalise) {
    // A quaternion of length 2 scales by its squared length, 4.
    Vec3 v(1, 2, 3);
    // With no x, y or z part there is no turn, so only the scaling shows. Callers that want a pure
    // rotation must pass a unit quaternion.
    v.transformQuat(Quaternion(0, 0, 0, 2));
    EXPECT_EQ(v.x, 4.0f);
    EXPECT_EQ(v.y, 8.0f);
    EXPECT_EQ(v.z, 12.0f);
}

TEST(Quaternion, IdentityIsNeutral) {
    // The second quaternion is not of unit length, so a product that normalised its result would
    // fail here.
    const Quaternion qs[] = {Quaternion(0.1f, -0.2f, 0.3f, 0.9f), Quaternion(1, 2, 3, 4), Quaternion(0, 0, 0, -1)};
    for (const auto &q : qs) {
        // The default constructor has to give the identity (0, 0, 0, 1) for this to hold.
        Quaternion left;
        left.multiply(q);
        EXPECT_EQ(left.x, q.x);
        EXPECT_EQ(left.y, q.y);
        EXPECT_EQ(left.z, q.z);
        EXPECT_EQ(left.w, q.w);
        Quaternion right = q;
        right.multiply(Quaternion());
        EXPECT_EQ(right.x, q.x);
        EXPECT_EQ(right.w, q.w);
    }
}

TEST(Quaternion, ProductComposesRotations) {
    // (q1 × q2) applied to v equals q1 applied to (q2 applied to v).
    const double a1[3] = {0, 0, 1}, a2[3] = {1, 0, 0}, a3[3] = {0.6, 0, 0.8};
    struct Case {
        const double *axis1;
        double angle1;
        const double *axis2;
        double angle2;
    };
    const Case cases[] = {{a1, M_PI / 2, a2, M_PI / 2}, {a3, 1.3, a1, -0.4}, {a2, 3.0, a3, 2.0}};
    const double v[3] = {1, 2, 3};
    for (const auto &c : cases) {
        double inner[3], expected[3];
        // The second rotation goes first, because the right-hand factor of a product reaches the
        // vector first. In the first case (1, 2, 3) turns about x to (1, -3, 2), then about z to
        // (3, 1, 2); swapped, the result would be (-2, -3, 1).
        rotateD(c.axis2, c.angle2, v, inner);
        rotateD(c.axis1, c.angle1, inner, expected);

        Quaternion q = axisAngle(c.axis1, c.angle1);
        q.multiply(axisAngle(c.axis2, c.angle2));
        Vec3 out(1, 2, 3);
        out.transformQuat(q);
        EXPECT_NEAR(out.x, expected[0], 1e-5);
        EXPECT_NEAR(out.y, expected[1], 1e-5);
        EXPECT_NEAR(out.z, expected[2], 1e-5);
    }
}

TEST(Quaternion, HalfTurnsAboutPerpendicularAxes) {
    // i × j = k, j × i = -k, i × i = -1.
    Quaternion ij(1, 0, 0, 0);
    ij.multiply(Quaternion(0, 1, 0, 0));
    EXPECT_EQ(ij.z, 1.0f);
    EXPECT_EQ(ij.w, 0.0f);
    Quaternion ji(0, 1, 0, 0);
    ji.multiply(Quaternion(1, 0, 0, 0));
    EXPECT_EQ(ji.z, -1.0f);
    Quaternion ii(1, 0, 0, 0);
    ii.multiply(Quaternion(1, 0, 0, 0));
    EXPECT_EQ(ii.w, -1.0f);
    EXPECT_EQ(ii.x, 0.0f);
}

TEST(Color4F, Inequality) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        Color4F a, b;
        bool unequal;
    };
    // Components compare exactly, without a tolerance. The NaN row is unequal even to itself, as a
    // NaN differs from every value; a test such as "difference above a limit" would call the two
    // equal.
    const Case cases[] = {
        {"same colour", Color4F(0.1f, 0.2f, 0.3f, 0.4f), Color4F(0.1f, 0.2f, 0.3f, 0.4f), false},
        {"alpha differs", Color4F(0.1f, 0.2f, 0.3f, 0.4f), Color4F(0.1f, 0.2f, 0.3f, 0.5f), true},
        {"red differs", Color4F(0, 0, 0, 1), Color4F(1, 0, 0, 1), true},
        {"same NaN", Color4F(nan, 0, 0, 1), Color4F(nan, 0, 0, 1), true},
        {"defaults", Color4F(), Color4F(0, 0, 0, 0), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.a != c.b, c.unequal) << c.name;
    }
    Color4F set;
    set.set(1, 1, 1, 1);
    EXPECT_FALSE(set != Color4F::WHITE);
}

TEST(Color4B, DefaultsToTransparentBlack) {
    const Color4B c;
    // The bytes are promoted to int before adding, so the sum cannot wrap round and is 0 only when
    // all four are 0.
    EXPECT_EQ(c.r + c.g + c.b + c.a, 0);
    static_assert(sizeof(Color4B) == 4, "four packed bytes");
}

TEST(MathUtil, Lerp) {
    struct Case {
        float from, to, alpha, expected;
    };
    // The last row shows that alpha is not clamped to 0..1: 0 + (10 - 0) * 2 = 20.
    const Case cases[] = {{2, 4, 0.25f, 2.5f}, {2, 4, 0, 2}, {2, 4, 1, 4}, {-1, 1, 0.5f, 0}, {0, 10, 2, 20}};
    for (const auto &c : cases) {
        EXPECT_FLOAT_EQ(MathUtil::lerp(c.from, c.to, c.alpha), c.expected);
    }
}

} // namespace
