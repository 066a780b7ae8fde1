#pragma once
// A node's local matrix from its TRS record, shared by the render flow's pass and the node walk.
// Any thread (the render flow's worker builds local matrices too).
#include "kelvo/base/math/Mat4.h"

namespace kelvo::renderer {

// identity × translation × rotation(quaternion) × scale, from the 10 floats of a TRS record; a 2D
// node takes its z translation as 0 and its z scale as 1.
inline void composeLocalMatrix(const float *trs, bool is3D, Mat4 *out) {
    Mat4::createRotation(Quaternion(trs[3], trs[4], trs[5], trs[6]), out);
    const float sx = trs[7], sy = trs[8], sz = is3D ? trs[9] : 1.0f;
    float *m = out->m;
    m[0] *= sx, m[1] *= sx, m[2] *= sx;
    m[4] *= sy, m[5] *= sy, m[6] *= sy;
    m[8] *= sz, m[9] *= sz, m[10] *= sz;
    m[12] = trs[0];
    m[13] = trs[1];
    m[14] = is3D ? trs[2] : 0.0f;
}

} // namespace kelvo::renderer
