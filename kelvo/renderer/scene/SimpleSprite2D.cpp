/*
 * Writes one quad into the shared mesh buffer. The sprite's own mesh serves as a cache: positions
 * are recomputed there only when needed, then all four vertices are copied out together with
 * whatever else they hold, and the indices are rebased to the place the buffer gave.
 */
#include "kelvo/renderer/scene/SimpleSprite2D.h"

#include "kelvo/renderer/scene/MeshBuffer.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/VertexMath.h"

#include <cstring>

namespace kelvo::renderer {

void SimpleSprite2D::fillMeshBuffer(NodeProxy *node, MeshBuffer *buffer, std::size_t) {
    using namespace vertex_math;
    RenderData *mesh = _renderDataList ? _renderDataList->getRenderData(0) : nullptr;
    // Checked before allocating, so a mesh that is turned down takes no room in the buffer. With
    // 20-byte vertices it needs at least 80 bytes.
    if (mesh == nullptr || !_vertexFormat || !positionFits(2) || mesh->getVerticesBytes() < 4 * _bytesPerVertex ||
        mesh->getIndicesCount() < 6) {
        return;
    }
    MeshAllocation at;
    if (!buffer->allocate(4, 6, &at)) {
        return;
    }
    uint8_t *vertices = mesh->getVertices();
    const uint8_t *local = localFloats(4);
    if (local != nullptr && needsVertices(node)) {
        const float *m = node->getWorldMatrix()->m;
        const float x0 = loadFloat(local), y0 = loadFloat(local + 4);
        const float x1 = loadFloat(local + 8), y1 = loadFloat(local + 12);
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        uint8_t *p = vertices + std::size_t{_posOffset} * 4;
        for (const auto &corner : corners) {
            // Column-major product with z taken as 0, so m[8] and m[9] drop out. With scale 2 and
            // translation 10, a corner at x 3 lands at 16.
            storeFloat(p, m[0] * corner[0] + m[4] * corner[1] + m[12]);
            storeFloat(p + 4, m[1] * corner[0] + m[5] * corner[1] + m[13]);
            p += _bytesPerVertex;
        }
        disableDirty(kVerticesDirty);
    }
    std::memcpy(buffer->getVertexData() + at.byteOffset, vertices, std::size_t{4} * _bytesPerVertex);
    uint16_t *target = buffer->getIndexData() + at.indexOffset;
    const uint8_t *source = mesh->getIndices();
    for (int a = 0; a < 6; ++a) {
        const uint16_t vertex = loadIndex(source + a * 2);
        // With vertexOffset 8, index 3 becomes 11; an index past the quad falls back to its first
        // vertex, so it can't reach another sprite's vertices.
        target[a] = static_cast<uint16_t>(at.vertexOffset + (vertex < 4 ? vertex : 0));
    }
}

} // namespace kelvo::renderer
