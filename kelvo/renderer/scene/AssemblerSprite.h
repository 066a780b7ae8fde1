#pragma once
// Sprite assemblers keep their corners in a small local-data array shared with scripts and write
// world-space positions into the render data only when the assembler or the node changed.
// Main thread only.
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/scene/Assembler.h"
#include "kelvo/renderer/scene/MemPool.h"

namespace kelvo::renderer {

class AssemblerSprite : public Assembler {
public:
    void fillMeshBuffer(NodeProxy *node, MeshBuffer *buffer, std::size_t index) override;

    // Null or the array already attached: nothing.
    virtual void setLocalData(se::Object *localData);
    void setLocalDataMemory(void *data, std::size_t bytes) { _localData.attach(ArrayMemory{static_cast<uint8_t *>(data), bytes}); }
    // Every entry's positions in place by the matrix; clears the vertices-dirty bit.
    virtual void transformVertices(const Mat4 &matrix);
    // Writes the local corner positions into render data 0.
    virtual void generateLocalVertices() {}

protected:
    // Whether the vertices are generated again this frame: the assembler asks, or the node's world
    // matrix or real opacity changed in this frame.
    bool needsVertices(const NodeProxy *node) const;
    // The local corners as floats, or null when the array holds fewer.
    const uint8_t *localFloats(std::size_t count) const;
    // Writes a grid of corner positions into render data 0 from the local data's corners; nothing
    // when the local data or the mesh is too short.
    void writeCorners(std::size_t columns, std::size_t rows, bool withZ);

    ArraySlot _localData;
};

} // namespace kelvo::renderer
