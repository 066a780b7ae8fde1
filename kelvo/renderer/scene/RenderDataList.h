#pragma once
// The meshes of an assembler: per mesh, the vertex bytes and 16-bit indices that scripts fill in
// typed arrays. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/renderer/scene/MemPool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace se {
class Object;
}

namespace kelvo::renderer {

class RenderData {
public:
    uint8_t *getVertices() const { return _vertices.getData(); }
    std::size_t getVerticesBytes() const { return _vertices.getLength(); }
    // 16-bit indices; read them with vertex_math::loadIndex.
    uint8_t *getIndices() const { return _indices.getData(); }
    std::size_t getIndicesCount() const { return _indices.getLength() / 2; }

    // A null array leaves that side as it is.
    void setVertices(se::Object *array);
    void setIndices(se::Object *array);
    void setVerticesMemory(void *data, std::size_t bytes) { _vertices.attach(ArrayMemory{static_cast<uint8_t *>(data), bytes}); }
    void setIndicesMemory(void *data, std::size_t bytes) { _indices.attach(ArrayMemory{static_cast<uint8_t *>(data), bytes}); }

private:
    ArraySlot _vertices;
    ArraySlot _indices;
};

class RenderDataList : public Ref {
public:
    // Mesh indices from scripts beyond this are refused with a log line.
    static constexpr std::size_t kMaxMeshes = 65536;

    // Grows the list to the index and attaches the arrays there (a null array changes nothing).
    void updateMesh(std::size_t index, se::Object *vertices, se::Object *indices);
    // The same over caller-owned memory.
    void updateMeshMemory(std::size_t index, void *vertices, std::size_t vertexBytes, void *indices,
                          std::size_t indexBytes);
    void clear() { _datas.clear(); }

    // Null past the end.
    RenderData *getRenderData(std::size_t index);
    std::size_t getMeshCount() const { return _datas.size(); }

private:
    RenderData *slot(std::size_t index);

    std::vector<std::unique_ptr<RenderData>> _datas; // slots hold rooted arrays: never moved
};

} // namespace kelvo::renderer
