#pragma once
// The vertices and indices of one vertex format that the batcher gathers in a frame, uploaded once
// per frame into GPU pages. Main thread only.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/IndexBuffer.h"
#include "kelvo/renderer/gfx/VertexBuffer.h"
#include "kelvo/renderer/gfx/VertexFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvo::renderer {

class ModelBatcher;

// Where an allocation starts: bytes into the vertex data, indices into the index data, and the
// vertex number within the current page that every written index is counted from.
struct MeshAllocation {
    uint32_t byteOffset = 0;
    uint32_t indexOffset = 0;
    uint32_t vertexOffset = 0;
};

class MeshBuffer {
public:
    // 16-bit indices reach 65,535 vertices of a page; the byte limit holds 65,535 vertices of 20 bytes.
    static constexpr uint32_t kMaxPageVertices = 65535;
    static constexpr uint32_t kMaxPageBytes = 1310700;

    MeshBuffer(ModelBatcher *batcher, VertexFormat *format);
    ~MeshBuffer();
    MeshBuffer(const MeshBuffer &) = delete;
    MeshBuffer &operator=(const MeshBuffer &) = delete;

    // Reserves room for the vertices and indices; the current page is flushed and uploaded first
    // when they do not fit it. False, with a log line and nothing reserved, for more vertices than
    // one page holds.
    [[nodiscard]] bool allocate(uint32_t vertexCount, uint32_t indexCount, MeshAllocation *out);
    // The written vertex bytes into the current page and the written indices into the index buffer.
    void uploadData();
    // Back to page 0 with nothing written.
    void reset();

    uint8_t *getVertexData() { return _vertexData.get(); }
    uint16_t *getIndexData() { return _indexData.get(); }
    VertexFormat *getVertexFormat() const { return _format; }
    uint32_t getBytesPerVertex() const { return _bytesPerVertex; }
    VertexBuffer *getVertexBuffer() const { return _vertexBuffers[_page].get(); }
    IndexBuffer *getIndexBuffer() const { return _indexBuffer.get(); }
    std::size_t getPageCount() const { return _vertexBuffers.size(); }
    uint32_t getPage() const { return _page; }

    // The range already batched into models and the range written.
    uint32_t byteStart = 0, byteOffset = 0;
    uint32_t indexStart = 0, indexOffset = 0;
    uint32_t vertexStart = 0, vertexOffset = 0;

private:
    RefPtr<VertexBuffer> makePage();
    void uploadVertices();

    std::unique_ptr<uint8_t[]> _vertexData;
    std::unique_ptr<uint16_t[]> _indexData;
    VertexFormat *_format; // not retained: the batcher's map key keeps it alive
    uint32_t _bytesPerVertex;
    std::size_t _vertexCapacityBytes;
    std::size_t _indexCapacity;
    bool _dirty = false;
    ModelBatcher *_batcher;
    uint32_t _page = 0;
    std::vector<RefPtr<VertexBuffer>> _vertexBuffers;
    RefPtr<IndexBuffer> _indexBuffer;
};

} // namespace kelvo::renderer
