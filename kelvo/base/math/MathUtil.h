// Tolerances and the 4x4 matrix kernels behind Mat4 (arrays of 16 column-major floats). Any thread.
#pragma once

namespace kelvo {

class MathUtil {
public:
    static constexpr float EPSILON = 1e-6f;    // bit pattern 0x358637BD
    static constexpr float TOLERANCE = 2e-37f; // below this a length or determinant counts as zero

    // dst = m1 × m2; dst may be m1 or m2.
    static void multiplyMatrix(const float *m1, const float *m2, float *dst);
    // dst = every element of m times scalar; dst may be m.
    static void multiplyMatrix(const float *m, float scalar, float *dst);
    // dst may be m.
    static void transposeMatrix(const float *m, float *dst);
    // dst[0..2] = the first three rows of m × (x, y, z, w); dst[3] is not touched.
    static void transformVec4(const float *m, float x, float y, float z, float w, float *dst);

    static float lerp(float from, float to, float alpha) { return from * (1.0f - alpha) + to * alpha; }
};

} // namespace kelvo
