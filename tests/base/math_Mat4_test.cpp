/*
 * Checks the float matrix code against a plain second implementation in double precision. Test
 * matrices are built as DMat, narrowed to Mat4 for the call, and the result is compared element by
 * element within a tolerance. Where two float routes must do the same arithmetic, such as in-place
 * and separate output, the results are compared byte for byte instead. Storage is column-major and
 * vectors are columns, so a product applies its right operand first.
 */
#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/MathUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using kelvo::Mat4;
using kelvo::MathUtil;
using kelvo::Quaternion;
using kelvo::Vec3;

// A column is four floats, 16 bytes, so with this alignment each column starts on a 16-byte
// boundary and suits aligned SIMD loads.
static_assert(sizeof(Mat4) == 64 && alignof(Mat4) == 16, "16 packed floats, aligned for the SIMD kernels");
// static_assert accepts only constant expressions, so the build stops if IDENTITY ever needs code
// to run at startup.
static_assert(Mat4::IDENTITY.m[0] == 1.0f && Mat4::IDENTITY.m[5] == 1.0f && Mat4::IDENTITY.m[10] == 1.0f &&
                  Mat4::IDENTITY.m[15] == 1.0f && Mat4::IDENTITY.m[12] == 0.0f,
              "the identity is a compile-time constant, valid before main");

// Reference arithmetic in double precision, written independently of the code under test.
struct DMat {
    double m[16]; // column-major, like Mat4
};

DMat identityD() {
    DMat r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0;
    return r;
}

// Float to double is exact, so a reference computed from this copy starts from the very values the
// code under test sees.
DMat fromMat(const Mat4 &a) {
    DMat r{};
    for (int i = 0; i < 16; ++i) {
        r.m[i] = a.m[i];
    }
    return r;
}

// Rounds each element to the nearest float. A test that keeps using the unrounded DMat as its
// reference must allow for that in its tolerance.
Mat4 toMat(const DMat &a) {
    Mat4 r;
    for (int i = 0; i < 16; ++i) {
        r.m[i] = static_cast<float>(a.m[i]);
    }
    return r;
}

double at(const DMat &a, int row, int col) {
    // The x translation, row 0 of column 3, is therefore m[12].
    return a.m[col * 4 + row];
}

// Row-by-column sums. The result applies b first and then a, so mulD(mulD(T, R), S) scales, then
// rotates, then translates.
DMat mulD(const DMat &a, const DMat &b) {
    DMat r{};
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            double s = 0;
            for (int k = 0; k < 4; ++k) {
                s += at(a, row, k) * at(b, k, col);
            }
            r.m[col * 4 + row] = s;
        }
    }
    return r;
}

// Gauss-Jordan elimination with partial pivoting; returns the determinant (0 when singular).
double invertD(const DMat &in, DMat *out) {
    // The left half starts as the input and the right half as the identity. The row operations
    // that turn the left half into the identity turn the right half into the inverse.
    double a[4][8];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = at(in, r, c);
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    }
    // Built up from the row operations: a swap flips the sign, dividing a row by its pivot takes
    // that factor out, and subtracting a multiple of another row changes nothing. A scale of (2,
    // 3, 0.5) gives 2 * 3 * 0.5 = 3.
    double det = 1.0;
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r) {
            // Dividing by the largest candidate keeps rounding errors from growing.
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) {
                pivot = r;
            }
        }
        // The pivot is the largest entry left in the column, so zero here means there is nothing
        // to divide by. out is not written in this case, so callers check the result before they
        // read it.
        if (a[pivot][c] == 0.0) {
            return 0.0;
        }
        if (pivot != c) {
            for (int k = 0; k < 8; ++k) {
                std::swap(a[pivot][k], a[c][k]);
            }
            det = -det;
        }
        // Copied first, because the loop below sets a[c][c] to 1 at k = c and the later elements
        // would then be divided by 1.
        const double p = a[c][c];
        det *= p;
        for (int k = 0; k < 8; ++k) {
            a[c][k] /= p;
        }
        // Clears the rows above the pivot as well as those below, so no back substitution is
        // needed afterwards.
        for (int r = 0; r < 4; ++r) {
            if (r != c) {
                // Copied for the same reason as p: a[r][c] becomes 0 partway through the loop.
                const double f = a[r][c];
                for (int k = 0; k < 8; ++k) {
                    a[r][k] -= f * a[c][k];
                }
            }
        }
    }
    if (out != nullptr) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                out->m[c * 4 + r] = a[r][c + 4];
            }
        }
    }
    return det;
}

// Rotation by angle (radians) about a unit axis, Rodrigues' formula.
DMat rotationD(double ax, double ay, double az, double angle) {
    // The axis is not normalized here. A quarter turn about z has c = 0, s = 1, t = 1 and gives
    // the rows (0, -1, 0), (1, 0, 0), (0, 0, 1), which carries x onto y.
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    DMat r = identityD();
    const double rows[3][3] = {{t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay},
                               {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax},
                               {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c}};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            r.m[col * 4 + row] = rows[row][col];
        }
    }
    return r;
}

// The quaternion takes half the angle, so a half turn about x is about (1, 0, 0, 0). A unit axis
// gives a unit quaternion.
Quaternion axisAngle(double ax, double ay, double az, double angle) {
    const double s = std::sin(angle / 2);
    return Quaternion(static_cast<float>(ax * s), static_cast<float>(ay * s), static_cast<float>(az * s),
                      static_cast<float>(std::cos(angle / 2)));
}

DMat translationD(double x, double y, double z) {
    DMat r = identityD();
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    return r;
}

DMat scaleD(double x, double y, double z) {
    DMat r = identityD();
    r.m[0] = x;
    r.m[5] = y;
    r.m[10] = z;
    return r;
}

// Values come in storage order, one column after another, so a literal reads as the transpose of
// the usual notation. In the general sample the values 0.1, 0.2, 0.3 and 1.5 form the bottom row.
// At most 16 values may be passed.
DMat fromElements(std::initializer_list<double> e) {
    DMat r{};
    int i = 0;
    for (double v : e) {
        r.m[i++] = v;
    }
    return r;
}

void expectNear(const Mat4 &actual, const DMat &expected, double tol, const char *what) {
    for (int i = 0; i < 16; ++i) {
        // The tolerance is absolute for elements up to 1 and relative above: with 1e-5, an
        // expected 0 may be off by 1e-5 and an expected -30 by 3e-4. A tolerance of 0 asks for
        // exact equality.
        const double scale = std::max(1.0, std::abs(expected.m[i]));
        EXPECT_NEAR(actual.m[i], expected.m[i], tol * scale) << what << " element " << i;
    }
}

// Stricter than comparing floats, since 0.0 and -0.0 differ in their bytes. It suits only results
// that come from the same arithmetic, not the double reference.
void expectSame(const Mat4 &a, const Mat4 &b, const char *what) {
    EXPECT_EQ(0, std::memcmp(a.m, b.m, sizeof(a.m))) << what;
}

// Well-conditioned matrices of the kinds the renderer builds, plus a general one with a projective row.
std::vector<std::pair<const char *, DMat>> sampleMatrices() {
    // Some tests pick samples by position, 3 for the TRS and 5 for the projective one, so new
    // entries belong at the end.
    return {
        {"identity", identityD()},
        {"translation", translationD(3, -4, 5)},
        {"rotation about a skew axis", rotationD(1 / std::sqrt(3.0), 1 / std::sqrt(3.0), -1 / std::sqrt(3.0), 1.1)},
        {"TRS", mulD(mulD(translationD(10, 20, -30), rotationD(0, 0, 1, 0.7)), scaleD(2, 3, 0.5))},
        {"mirrored", mulD(rotationD(0, 1, 0, -2.3), scaleD(1, 1, -4))},
        {"general with projective row", fromElements({2, 1, 0, 0.1, -1, 3, 1, 0.2, 0.5, 0, 4, 0.3, 1, 2, 3, 1.5})},
        {"perspective-like", fromElements({1.3, 0, 0, 0, 0, 1.7, 0, 0, 0, 0, -1.002, -1, 0, 0, -2.002, 0})},
    };
}

TEST(Mat4, MultiplyMatchesReferenceProduct) {
    const auto samples = sampleMatrices();
    for (const auto &[nameA, a] : samples) {
        for (const auto &[nameB, b] : samples) {
            const Mat4 fa = toMat(a), fb = toMat(b);
            // Multiplies the rounded inputs, so the tolerance covers only the error of the product
            // itself. Each pair is met in both orders, which exposes swapped operands.
            const DMat expected = mulD(fromMat(fa), fromMat(fb));
            Mat4 dst;
            Mat4::multiply(fa, fb, &dst);
            SCOPED_TRACE(std::string(nameA) + " x " + nameB);
            expectNear(dst, expected, 1e-5, "product");

            Mat4 self = fa;
            self.multiply(fb);
            expectSame(self, dst, "this = this x m");
        }
    }
}

TEST(Mat4, MultiplyIntoEitherOperand) {
    const auto samples = sampleMatrices();
    const Mat4 a = toMat(samples[3].second), b = toMat(samples[5].second);
    Mat4 expected;
    Mat4::multiply(a, b, &expected);

    // An implementation that stored part of dst before it had read both operands would mix old and
    // new elements in these three cases.
    Mat4 left = a;
    Mat4::multiply(left, b, &left);
    expectSame(left, expected, "dst is m1");

    Mat4 right = b;
    Mat4::multiply(a, right, &right);
    expectSame(right, expected, "dst is m2");

    Mat4 square = a, squareExpected;
    Mat4::multiply(a, a, &squareExpected);
    Mat4::multiply(square, square, &square);
    expectSame(square, squareExpected, "dst is both");
}

TEST(Mat4, InverseMatchesReference) {
    for (const auto &[name, d] : sampleMatrices()) {
        SCOPED_TRACE(name);
        const Mat4 original = toMat(d);
        DMat expected;
        // Must pass before expected is used, because invertD leaves it unset for a singular
        // matrix.
        ASSERT_NE(0.0, invertD(fromMat(original), &expected));
        Mat4 inv = original;
        ASSERT_TRUE(inv.inverse());
        expectNear(inv, expected, 1e-5, "inverse");

        // A second check that does not depend on the reference inverse.
        Mat4 product;
        Mat4::multiply(original, inv, &product);
        expectNear(product, identityD(), 1e-5, "m x inverse(m)");

        expectSame(original.getInversed(), inv, "getInversed");
    }
}

TEST(Mat4, DeterminantMatchesReference) {
    for (const auto &[name, d] : sampleMatrices()) {
        const Mat4 f = toMat(d);
        const double expected = invertD(fromMat(f), nullptr);
        EXPECT_NEAR(f.determinant(), expected, 1e-5 * std::max(1.0, std::abs(expected))) << name;
    }
}

TEST(Mat4, SingularMatrixIsLeftAlone) {
    struct Case {
        const char *name;
        DMat m;
    };
    DMat zeroColumn = mulD(translationD(1, 2, 3), rotationD(0, 0, 1, 0.4));
    // Clears column 1, the y axis, which makes the determinant zero.
    zeroColumn.m[4] = zeroColumn.m[5] = zeroColumn.m[6] = zeroColumn.m[7] = 0;
    // Read by columns, rows 0 and 1 are both 1 2 3 4.
    DMat equalRows = fromElements({1, 1, 0, 0, 2, 2, 1, 0, 3, 3, 0, 1, 4, 4, 5, 6});
    const Case cases[] = {
        {"zero column", zeroColumn},
        {"two equal rows", equalRows},
        {"all zeros", DMat{}},
        // Determinant 1e-39: representable, but within the tolerance.
        {"determinant below tolerance", scaleD(1e-13, 1e-13, 1e-13)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Mat4 original = toMat(c.m);
        Mat4 m = original;
        EXPECT_FALSE(m.inverse());
        // A failed inverse leaves its input as it was, so the determinant has to be judged before
        // anything is written.
        expectSame(m, original, "inverse keeps the matrix");
        expectSame(original.getInversed(), original, "getInversed returns it unchanged");
    }
}

TEST(Mat4, PerspectiveMatchesReference) {
    struct Case {
        float fov, aspect, zNear, zFar;
    };
    const Case cases[] = {
        {60, 16.0f / 9.0f, 1, 1000},
        {90, 1, 0.1f, 100},
        {45, 4.0f / 3.0f, 0.5f, 50},
        {120, 2, 1, 10},
        {179, 1, 1, 2},
        {1, 1, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fov);
        // Half the field of view in radians, hence 360 and not 180: 90 degrees gives pi/4 and f =
        // 1.
        const double theta = c.fov * M_PI / 360.0;
        const double f = std::cos(theta) / std::sin(theta);
        DMat expected{};
        expected.m[0] = f / c.aspect;
        expected.m[5] = f;
        // This and element 14 map the near plane to -1 and the far plane to 1. With near 1 and far
        // 2 they are -3 and -4: z = -1 gives 3 - 4 = -1 over w = 1, and z = -2 gives 6 - 4 = 2
        // over w = 2.
        expected.m[10] = -(double(c.zNear) + c.zFar) / (double(c.zFar) - c.zNear);
        // Puts -z into w, so the later division by w shrinks things with distance.
        expected.m[11] = -1;
        expected.m[14] = -2.0 * c.zFar * c.zNear / (double(c.zFar) - c.zNear);

        Mat4 dst = toMat(translationD(9, 9, 9)); // stale content must be overwritten everywhere
        Mat4::createPerspective(c.fov, c.aspect, c.zNear, c.zFar, &dst);
        expectNear(dst, expected, 1e-5, "perspective");
        // The old content had 1 here; the tolerance above would accept a tiny remainder, this
        // check does not.
        EXPECT_EQ(dst.m[15], 0.0f);
    }
}

TEST(Mat4, PerspectiveAtSixtyDegrees) {
    Mat4 dst;
    Mat4::createPerspective(60, 16.0f / 9.0f, 1, 1000, &dst);
    EXPECT_EQ(dst.m[11], -1.0f);
    EXPECT_EQ(dst.m[15], 0.0f);
    EXPECT_NEAR(dst.m[5], 1.0 / std::tan(M_PI / 6), 1e-6);
}

// The half angles are 0, 90, -90 and 180 degrees, where the tangent is zero or unbounded, so there
// is no usable scale and the call has to return before it writes.
TEST(Mat4, PerspectiveWithFlatOrStraightViewWritesNothing) {
    // 180 degrees only lands on the float pi/2 in single precision; a double evaluation would miss it.
    const float fovs[] = {0.0f, 180.0f, -180.0f, 360.0f};
    for (float fov : fovs) {
        SCOPED_TRACE(fov);
        const Mat4 before = toMat(mulD(translationD(1, 2, 3), scaleD(4, 5, 6)));
        Mat4 dst = before;
        Mat4::createPerspective(fov, 1.5f, 1, 100, &dst);
        expectSame(dst, before, "dst keeps its content");
    }
}

TEST(Mat4, OrthographicMapsTheBoxOntoClipSpace) {
    struct Case {
        float l, r, b, t, n, f;
    };
    const Case cases[] = {{-4, 4, -3, 3, 0.1f, 100}, {0, 800, 0, 600, -1, 1}, {-10, 30, 5, 25, 2, 8}};
    for (const auto &c : cases) {
        Mat4 dst = toMat(translationD(7, 7, 7));
        Mat4::createOrthographicOffCenter(c.l, c.r, c.b, c.t, c.n, c.f, &dst);
        Vec3 lo, hi, mid;
        // The view looks down negative z, so a plane at distance n lies at z = -n. For the 800 by
        // 600 box, (0, 0) maps to -1, (800, 600) to 1 and (400, 300) to 0.
        Vec3::transformMat4(Vec3(c.l, c.b, -c.n), dst, &lo);
        Vec3::transformMat4(Vec3(c.r, c.t, -c.f), dst, &hi);
        Vec3::transformMat4(Vec3((c.l + c.r) / 2, (c.b + c.t) / 2, -(c.n + c.f) / 2), dst, &mid);
        EXPECT_NEAR(lo.x, -1, 1e-5);
        EXPECT_NEAR(lo.y, -1, 1e-5);
        EXPECT_NEAR(lo.z, -1, 1e-5);
        EXPECT_NEAR(hi.x, 1, 1e-5);
        EXPECT_NEAR(hi.y, 1, 1e-5);
        EXPECT_NEAR(hi.z, 1, 1e-5);
        EXPECT_NEAR(mid.x, 0, 1e-5);
        EXPECT_NEAR(mid.y, 0, 1e-5);
        EXPECT_NEAR(mid.z, 0, 1e-5);
        // The bottom row has to be exactly 0 0 0 1, which keeps w at 1 for points.
        EXPECT_EQ(dst.m[3], 0.0f);
        EXPECT_EQ(dst.m[7], 0.0f);
        EXPECT_EQ(dst.m[11], 0.0f);
        EXPECT_EQ(dst.m[15], 1.0f);
    }
}

TEST(Mat4, RotationMatchesAxisAngle) {
    struct Case {
        double ax, ay, az, angle;
    };
    const double k = 1 / std::sqrt(3.0);
    const Case cases[] = {{1, 0, 0, 0.5}, {0, 1, 0, -1.2}, {0, 0, 1, M_PI}, {k, k, k, 2.0}, {0.6, 0, 0.8, 3.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.angle);
        Mat4 dst = toMat(translationD(5, 5, 5));
        Mat4::createRotation(axisAngle(c.ax, c.ay, c.az, c.angle), &dst);
        expectNear(dst, rotationD(c.ax, c.ay, c.az, c.angle), 1e-6, "rotation");

        const DMat base = mulD(translationD(1, -2, 3), scaleD(2, 2, 2));
        Mat4 rotated = toMat(base), into;
        // Has to come before the in-place call, while rotated still holds base.
        rotated.rotate(axisAngle(c.ax, c.ay, c.az, c.angle), &into);
        rotated.rotate(axisAngle(c.ax, c.ay, c.az, c.angle));
        expectNear(rotated, mulD(base, rotationD(c.ax, c.ay, c.az, c.angle)), 1e-5, "this x rotation");
        expectSame(into, rotated, "rotate into dst");
    }
}

TEST(Mat4, ScaleAndTranslateComposeOnTheRight) {
    const DMat base = mulD(translationD(1, 2, 3), rotationD(0, 0, 1, 0.3));
    Mat4 m = toMat(base);
    // Each call multiplies on the right, so the later translation happens in scaled space: (-1, 5,
    // 0.5) moves by (-2, 15, 2) before base applies.
    m.scale(2, 3, 4);
    m.translate(-1, 5, 0.5f);
    expectNear(m, mulD(mulD(base, scaleD(2, 3, 4)), translationD(-1, 5, 0.5)), 1e-5, "this x S x T");

    Mat4 s, t;
    Mat4::createScale(2, 3, 4, &s);
    Mat4::createTranslation(Vec3(-1, 5, 0.5f), &t);
    expectNear(s, scaleD(2, 3, 4), 0, "createScale");
    expectNear(t, translationD(-1, 5, 0.5), 0, "createTranslation");
}

TEST(Mat4, DecomposeRecomposesTheMatrix) {
    struct Case {
        const char *name;
        double tx, ty, tz;
        double ax, ay, az, angle;
        double sx, sy, sz;
    };
    const double k = 1 / std::sqrt(2.0);
    // The half-turns exercise each of the three low-trace branches.
    const Case cases[] = {
        {"identity", 0, 0, 0, 1, 0, 0, 0, 1, 1, 1},
        {"general", 10, -20, 30, 0.6, 0, 0.8, 1.0, 2, 3, 4},
        {"half turn about x", 1, 2, 3, 1, 0, 0, M_PI, 1, 2, 3},
        {"half turn about y", 0, 0, 0, 0, 1, 0, M_PI, 0.5, 0.5, 0.5},
        {"half turn about z", -1, 0, 1, 0, 0, 1, M_PI, 3, 1, 2},
        {"half turn about a diagonal", 0, 0, 0, k, k, 0, M_PI, 1, 1, 1},
        {"mirrored in z", 4, 5, 6, 0, 1, 0, 0.4, 1, 2, -3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Scale, then rotation, then translation: the order that decompose takes apart.
        const DMat composed =
            mulD(mulD(translationD(c.tx, c.ty, c.tz), rotationD(c.ax, c.ay, c.az, c.angle)), scaleD(c.sx, c.sy, c.sz));
        const Mat4 m = toMat(composed);
        Vec3 s, t;
        Quaternion q;
        ASSERT_TRUE(m.decompose(&s, &q, &t));
        EXPECT_NEAR(s.x, c.sx, 1e-5);
        EXPECT_NEAR(s.y, c.sy, 1e-5);
        EXPECT_NEAR(s.z, c.sz, 1e-5);
        EXPECT_FLOAT_EQ(t.x, float(c.tx));
        EXPECT_FLOAT_EQ(t.y, float(c.ty));
        EXPECT_FLOAT_EQ(t.z, float(c.tz));
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-5) << "unit rotation";

        // Compared as a matrix because q and -q describe the same rotation, so the components may
        // differ in sign.
        Mat4 r;
        Mat4::createRotation(q, &r);
        expectNear(r, rotationD(c.ax, c.ay, c.az, c.angle), 1e-5, "rotation");
    }
}

TEST(Mat4, DecomposeOfMirroredMatrixGivesNegativeZScale) {
    // The matrix cannot tell which axis was mirrored, and decompose puts the sign on z. The scale
    // (-2, 1, 1) equals a half turn about y times (2, 1, -1), so that half turn ends up in the
    // rotation.
    const Mat4 m = toMat(mulD(rotationD(0, 0, 1, 0.5), scaleD(-2, 1, 1)));
    Vec3 s;
    ASSERT_TRUE(m.decompose(&s, nullptr, nullptr));
    EXPECT_NEAR(s.x, 2, 1e-6);
    EXPECT_NEAR(s.y, 1, 1e-6);
    EXPECT_NEAR(s.z, -1, 1e-6);
}

TEST(Mat4, DecomposeWithDegenerateAxis) {
    Mat4 m = toMat(translationD(1, 2, 3));
    m.m[4] = m.m[5] = m.m[6] = 0; // zero y axis

    Vec3 s, t;
    // Recognizable values that are not a unit rotation, so any write to q would show.
    Quaternion q(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FALSE(m.decompose(&s, &q, &t)) << "no rotation from a degenerate axis";
    EXPECT_EQ(q.x, 0.1f) << "rotation untouched on failure";
    // The translation is delivered even though the call returns false for the rotation.
    EXPECT_EQ(t.z, 3.0f);

    EXPECT_TRUE(m.decompose(&s, nullptr, nullptr)) << "scale alone is always available";
    EXPECT_EQ(s.y, 0.0f);
    EXPECT_TRUE(m.decompose(nullptr, nullptr, &t));
}

TEST(Mat4, GetTranslation) {
    // With the translation on the left, the fourth column is exactly (7, -8, 9); the other order
    // would have rotated it.
    const Mat4 m = toMat(mulD(translationD(7, -8, 9), rotationD(1, 0, 0, 1)));
    Vec3 t;
    m.getTranslation(&t);
    EXPECT_EQ(t.x, 7.0f);
    EXPECT_EQ(t.y, -8.0f);
    EXPECT_EQ(t.z, 9.0f);
    m.getTranslation(nullptr); // no output, no crash
}

TEST(Mat4, TransformVector) {
    const DMat d = sampleMatrices()[5].second; // has a projective row, which transformVector ignores
    const Mat4 m = toMat(d);
    struct Case {
        // w = 1 makes a point, which the translation moves, and w = 0 a direction, which it does
        // not.
        float x, y, z, w;
    };
    const Case cases[] = {{1, 2, 3, 1}, {-4, 0.5f, 2, 0}, {0, 0, 0, 1}, {3, -1, 0, 1}};
    for (const auto &c : cases) {
        double expected[3];
        for (int row = 0; row < 3; ++row) {
            expected[row] = at(d, row, 0) * c.x + at(d, row, 1) * c.y + at(d, row, 2) * c.z + at(d, row, 3) * c.w;
        }
        Vec3 v;
        m.transformVector(c.x, c.y, c.z, c.w, &v);
        EXPECT_NEAR(v.x, expected[0], 1e-5);
        EXPECT_NEAR(v.y, expected[1], 1e-5);
        EXPECT_NEAR(v.z, expected[2], 1e-5);

        // 42 marks the fourth float: a kernel that stored a whole four-float register would
        // overwrite it.
        float out[4] = {0, 0, 0, 42};
        m.transformVector(c.x, c.y, c.z, c.w, out);
        EXPECT_EQ(out[0], v.x);
        EXPECT_EQ(out[1], v.y);
        EXPECT_EQ(out[2], v.z);
        EXPECT_EQ(out[3], 42.0f) << "the float after the three results stays as it was";

        // The overload without w treats its vector as a direction, so it is compared only in the w
        // = 0 case.
        if (c.w == 0) {
            Vec3 dir;
            m.transformVector(Vec3(c.x, c.y, c.z), &dir);
            EXPECT_EQ(dir.x, v.x);
            EXPECT_EQ(dir.y, v.y);
            EXPECT_EQ(dir.z, v.z);
        }
    }
}

TEST(Mat4, ScalarAndTransposeKernels) {
    const Mat4 m = toMat(sampleMatrices()[5].second);
    Mat4 scaled;
    Mat4::multiplyScalar(m, -2.5f, &scaled);
    float t[16];
    MathUtil::transposeMatrix(m.m, t);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(scaled.m[i], m.m[i] * -2.5f);
        // Element i sits in row i % 4 of column i / 4, and the transpose swaps the two: i = 1
        // moves to index 4.
        EXPECT_EQ(t[(i % 4) * 4 + i / 4], m.m[i]);
    }
    Mat4 inPlace = m;
    // Source and destination are the same array, so elements must be read before their partners
    // overwrite them.
    MathUtil::transposeMatrix(inPlace.m, inPlace.m);
    EXPECT_EQ(0, std::memcmp(inPlace.m, t, sizeof(t)));
}

TEST(Mat4, ConstructionAndIdentity) {
    Mat4 m;
    expectSame(m, Mat4::IDENTITY, "default is the identity");
    const float raw[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    m.set(raw);
    EXPECT_EQ(0, std::memcmp(m.m, raw, sizeof(raw)));
    Mat4 copy(m);
    expectSame(copy, m, "copy");
    // Starts from a matrix with no zeros, so each off-diagonal element has to be cleared.
    copy.setIdentity();
    expectSame(copy, Mat4::IDENTITY, "setIdentity");
}

} // namespace
