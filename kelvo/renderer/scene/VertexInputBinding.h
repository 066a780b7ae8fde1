#pragma once
// The range of vertex and index data one model draws: the buffers (retained), the primitive type and
// a start and count. A plain value; copies share the buffers. Main thread only.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/IndexBuffer.h"
#include "kelvo/renderer/gfx/VertexBuffer.h"

#include <GL/gl.h>

#include <cstdint>

namespace kelvo::renderer {

class VertexInputBinding {
public:
    VertexInputBinding() = default;
    VertexInputBinding(VertexBuffer *vertexBuffer, IndexBuffer *indexBuffer, uint16_t primitiveType = GL_TRIANGLES,
                       int32_t start = 0, int32_t count = -1)
        : _vertexBuffer(vertexBuffer), _indexBuffer(indexBuffer), _primitiveType(primitiveType), _start(start),
          _count(count) {}

    VertexBuffer *getVertexBuffer() const { return _vertexBuffer.get(); }
    void setVertexBuffer(VertexBuffer *buffer) { _vertexBuffer = buffer; }
    IndexBuffer *getIndexBuffer() const { return _indexBuffer.get(); }
    void setIndexBuffer(IndexBuffer *buffer) { _indexBuffer = buffer; }
    uint16_t getPrimitiveType() const { return _primitiveType; }
    void setPrimitiveType(uint16_t type) { _primitiveType = type; }
    int32_t getStart() const { return _start; }
    void setStart(int32_t start) { _start = start; }
    int32_t getCount() const { return _count; }
    void setCount(int32_t count) { _count = count; }

    // The count when set, else every index of the index buffer, else every vertex of the vertex buffer.
    uint32_t getPrimitiveCount() const {
        if (_count != -1) {
            return static_cast<uint32_t>(_count);
        }
        if (_indexBuffer) {
            return _indexBuffer->getCount();
        }
        return _vertexBuffer ? _vertexBuffer->getCount() : 0;
    }

    // The same buffers, and this range ends where the other begins.
    bool isMergeable(const VertexInputBinding &other) const {
        return _vertexBuffer == other._vertexBuffer && _indexBuffer == other._indexBuffer &&
               _start + _count == other._start;
    }

    // Releases both buffers and restores the defaults.
    void clear() { *this = VertexInputBinding(); }

private:
    RefPtr<VertexBuffer> _vertexBuffer;
    RefPtr<IndexBuffer> _indexBuffer;
    uint16_t _primitiveType = GL_TRIANGLES;
    int32_t _start = 0;
    int32_t _count = -1;
};

} // namespace kelvo::renderer
