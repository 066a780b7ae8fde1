// Tolerances and the 4x4 matrix kernels behind Mat4 (arrays of 16 column-major floats). Any thread.
// The kernels are inline so loops over many matrices or vertices keep them in registers.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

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

#if defined(__SSE__)

inline void MathUtil::multiplyMatrix(const float *m1, const float *m2, float *dst) {
    // All inputs are loaded before any store, so dst may alias either operand.
    const __m128 c0 = _mm_loadu_ps(m1);
    const __m128 c1 = _mm_loadu_ps(m1 + 4);
    const __m128 c2 = _mm_loadu_ps(m1 + 8);
    const __m128 c3 = _mm_loadu_ps(m1 + 12);
    __m128 out[4];
    for (int j = 0; j < 4; ++j) {
        // One load of the right operand's column, each element broadcast by a shuffle.
        const __m128 b = _mm_loadu_ps(m2 + 4 * j);
        __m128 sum = _mm_mul_ps(c0, _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 0, 0, 0)));
        sum = _mm_add_ps(sum, _mm_mul_ps(c1, _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 1, 1))));
        sum = _mm_add_ps(sum, _mm_mul_ps(c2, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 2, 2))));
        sum = _mm_add_ps(sum, _mm_mul_ps(c3, _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 3))));
        out[j] = sum;
    }
    for (int j = 0; j < 4; ++j) {
        _mm_storeu_ps(dst + 4 * j, out[j]);
    }
}

inline void MathUtil::multiplyMatrix(const float *m, float scalar, float *dst) {
    const __m128 s = _mm_set1_ps(scalar);
    for (int j = 0; j < 16; j += 4) {
        _mm_storeu_ps(dst + j, _mm_mul_ps(_mm_loadu_ps(m + j), s));
    }
}

inline void MathUtil::transposeMatrix(const float *m, float *dst) {
    __m128 c0 = _mm_loadu_ps(m);
    __m128 c1 = _mm_loadu_ps(m + 4);
    __m128 c2 = _mm_loadu_ps(m + 8);
    __m128 c3 = _mm_loadu_ps(m + 12);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_storeu_ps(dst, c0);
    _mm_storeu_ps(dst + 4, c1);
    _mm_storeu_ps(dst + 8, c2);
    _mm_storeu_ps(dst + 12, c3);
}

inline void MathUtil::transformVec4(const float *m, float x, float y, float z, float w, float *dst) {
    __m128 sum = _mm_mul_ps(_mm_loadu_ps(m), _mm_set1_ps(x));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(m + 4), _mm_set1_ps(y)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(m + 8), _mm_set1_ps(z)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(m + 12), _mm_set1_ps(w)));
    alignas(16) float out[4];
    _mm_store_ps(out, sum);
    dst[0] = out[0];
    dst[1] = out[1];
    dst[2] = out[2];
}

#else

inline void MathUtil::multiplyMatrix(const float *m1, const float *m2, float *dst) {
    float out[16];
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            out[4 * j + i] =
                m1[i] * m2[4 * j] + m1[4 + i] * m2[4 * j + 1] + m1[8 + i] * m2[4 * j + 2] + m1[12 + i] * m2[4 * j + 3];
        }
    }
    for (int k = 0; k < 16; ++k) {
        dst[k] = out[k];
    }
}

inline void MathUtil::multiplyMatrix(const float *m, float scalar, float *dst) {
    for (int k = 0; k < 16; ++k) {
        dst[k] = m[k] * scalar;
    }
}

inline void MathUtil::transposeMatrix(const float *m, float *dst) {
    float out[16];
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            out[4 * i + j] = m[4 * j + i];
        }
    }
    for (int k = 0; k < 16; ++k) {
        dst[k] = out[k];
    }
}

inline void MathUtil::transformVec4(const float *m, float x, float y, float z, float w, float *dst) {
    const float rx = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
    const float ry = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
    const float rz = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
    dst[0] = rx;
    dst[1] = ry;
    dst[2] = rz;
}

#endif

} // namespace kelvo
