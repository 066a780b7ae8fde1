#pragma once
// Position arithmetic on interleaved vertex bytes, shared by the assemblers. Vertex bytes come from
// script arrays with any stride, so floats are moved with memcpy, never through a cast pointer.
// Any thread.
#include "kelvo/base/math/Mat4.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvo::renderer::vertex_math {

inline float loadFloat(const uint8_t *p) {
    float value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline void storeFloat(uint8_t *p, float value) {
    std::memcpy(p, &value, sizeof value);
}

inline uint16_t loadIndex(const uint8_t *p) {
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Moves count positions of `components` floats (2 or 3; others stay) at byte `offset` of each
// vertex: 3 components as a point, 2 as (x, y, 0, 1) with only x and y written back.
inline void transformPositions(uint8_t *vertices, std::size_t count, std::size_t stride, std::size_t offset,
                               uint32_t components, const Mat4 &matrix) {
    const float *m = matrix.m;
    uint8_t *p = vertices + offset;
    if (components == 2) {
        for (std::size_t i = 0; i < count; ++i, p += stride) {
            const float x = loadFloat(p);
            const float y = loadFloat(p + 4);
            storeFloat(p, m[0] * x + m[4] * y + m[12]);
            storeFloat(p + 4, m[1] * x + m[5] * y + m[13]);
        }
    } else if (components == 3) {
        for (std::size_t i = 0; i < count; ++i, p += stride) {
            Vec3 v(loadFloat(p), loadFloat(p + 4), loadFloat(p + 8));
            Vec3::transformMat4(v, matrix, &v);
            storeFloat(p, v.x);
            storeFloat(p + 4, v.y);
            storeFloat(p + 8, v.z);
        }
    }
}

} // namespace kelvo::renderer::vertex_math
