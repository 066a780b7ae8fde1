/*
 * Regenerates sprite positions inside the render data when they are out of date, then copies them
 * into the mesh buffer. Unlike the general assembler it transforms the mesh itself, so an
 * unchanged sprite costs only the copy. generateLocalVertices must run before transformVertices,
 * as fillMeshBuffer does it, because the matrix is applied in place.
 */
#include "kelvo/renderer/scene/AssemblerSprite.h"

#include "kelvo/renderer/scene/MeshBuffer.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/VertexMath.h"

#include <algorithm>

namespace kelvo::renderer {

void AssemblerSprite::setLocalData(se::Object *localData) {
    if (localData != nullptr) {
        _localData.attach(localData);
    }
}

const uint8_t *AssemblerSprite::localFloats(std::size_t count) const {
    return _localData.getLength() >= count * 4 ? _localData.getData() : nullptr;
}

bool AssemblerSprite::needsVertices(const NodeProxy *node) const {
    // The node's flag is compared by size, not tested as a single bit, so higher flag values count
    // as well.
    return isDirty(kVerticesDirty) || node->getDirtyFlag() >= NodeProxy::WORLD_CHANGED;
}

// A second call without fresh local positions would apply the matrix to positions already
// transformed.
void AssemblerSprite::transformVertices(const Mat4 &matrix) {
    if (positionFits(_posComponents)) {
        for (std::size_t i = 0; i < _entries.size(); ++i) {
            const EntryRange range = resolveEntry(i);
            if (range.mesh == nullptr) {
                continue;
            }
            vertex_math::transformPositions(range.mesh->getVertices() + std::size_t{range.verticesStart} * _bytesPerVertex,
                                            range.verticesCount, _bytesPerVertex, std::size_t{_posOffset} * 4,
                                            _posComponents, matrix);
        }
    }
    // Cleared even when the position does not fit the stride and nothing was transformed.
    disableDirty(kVerticesDirty);
}

void AssemblerSprite::writeCorners(std::size_t columns, std::size_t rows, bool withZ) {
    const uint32_t components = withZ ? 3 : 2;
    RenderData *mesh = _renderDataList ? _renderDataList->getRenderData(0) : nullptr;
    // A corner is two floats and serves both a column and a row, so the longer side sets how many
    // are needed: a 4 by 4 grid reads 8 floats for its 16 vertices.
    const uint8_t *local = localFloats(std::max(columns, rows) * 2);
    if (mesh == nullptr || local == nullptr || !positionFits(components) ||
        mesh->getVerticesBytes() < columns * rows * _bytesPerVertex) {
        return;
    }
    // Corner k of the local data is the pair (x_k, y_k); vertex row i, column j is (x_j, y_i).
    uint8_t *vertex = mesh->getVertices() + std::size_t{_posOffset} * 4;
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < columns; ++j, vertex += _bytesPerVertex) {
            // Corners are 8 bytes apart, x first and y 4 bytes later. Local data of -10, -5, 10, 5
            // on a 2 by 2 grid gives (-10, -5), (10, -5), (-10, 5) and (10, 5).
            vertex_math::storeFloat(vertex, vertex_math::loadFloat(local + j * 8));
            vertex_math::storeFloat(vertex + 4, vertex_math::loadFloat(local + i * 8 + 4));
            if (withZ) {
                vertex_math::storeFloat(vertex + 8, 0.0f);
            }
        }
    }
}

void AssemblerSprite::fillMeshBuffer(NodeProxy *node, MeshBuffer *buffer, std::size_t index) {
    EntryRange range;
    MeshAllocation at;
    // If no room is reserved, the vertices are not regenerated and the dirty bit stays set for a
    // later call.
    if (!allocateEntry(index, buffer, &range, &at)) {
        return;
    }
    if (needsVertices(node)) {
        generateLocalVertices();
        transformVertices(*node->getWorldMatrix());
    }
    // Has to come last, since it copies the positions that the steps above may just have
    // rewritten.
    copyEntry(range, buffer, at);
}

} // namespace kelvo::renderer
