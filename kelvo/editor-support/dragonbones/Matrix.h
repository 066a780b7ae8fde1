#pragma once
// A 2D affine transform: a point maps to (a x + c y + tx, b x + d y + ty). Plain record.
#include "kelvo/editor-support/dragonbones/Point.h"

namespace dragonBones {

class Matrix {
public:
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;

    void identity() { *this = Matrix(); }
    void copyFrom(const Matrix &value) { *this = value; }
    // this becomes value ∘ this: points go through this matrix first, then through value.
    void concat(const Matrix &value) {
        const float aa = a * value.a + b * value.c;
        const float bb = a * value.b + b * value.d;
        const float cc = c * value.a + d * value.c;
        const float dd = c * value.b + d * value.d;
        const float x = tx * value.a + ty * value.c + value.tx;
        const float y = tx * value.b + ty * value.d + value.ty;
        a = aa, b = bb, c = cc, d = dd, tx = x, ty = y;
    }
    void invert() {
        const float det = a * d - b * c;
        if (det == 0.0f) {
            identity();
            return;
        }
        const float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        const float itx = -(ia * tx + ic * ty), ity = -(ib * tx + id * ty);
        a = ia, b = ib, c = ic, d = id, tx = itx, ty = ity;
    }
    void transformPoint(float x, float y, Point &result, bool delta = false) const {
        result.x = a * x + c * y;
        result.y = b * x + d * y;
        if (!delta) {
            result.x += tx;
            result.y += ty;
        }
    }
};

} // namespace dragonBones
