#pragma once
// The shared geometry sink of the animation integrations for one vertex format: vertices and 16-bit
// indices of the current page, one GPU vertex and index buffer per page. A page holds at most 65,535
// vertices; when a writer's vertex bytes would pass that, the page is uploaded and writing goes on
// from vertex 0 of the next page. Main thread only.
#include "kelvo/editor-support/middleware/IOBuffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::renderer {
class IndexBuffer;
class VertexBuffer;
class VertexFormat;
} // namespace kelvo::renderer

namespace kelvo::middleware {

// One vertex of the single-colour format: position, texture coordinates, colour bytes (20 bytes).
struct V2F_T2F_C4B {
    float x, y, u, v;
    uint8_t r, g, b, a;
};
static_assert(sizeof(V2F_T2F_C4B) == 20);

// Vertex formats by float count: 5 = position, uv, colour (20 bytes); 6 = the same plus the dark
// colour "a_color0" of two-colour tinting (24 bytes). Made before main, never freed.
extern renderer::VertexFormat *const VF_XYUVC;
extern renderer::VertexFormat *const VF_XYUVCC;
// The format of a float count, or null for another count.
renderer::VertexFormat *vertexFormatOf(int floatCount);

class MeshBuffer {
public:
    static constexpr std::size_t kMaxPageVertices = 65535;
    static constexpr std::size_t kIndexBytes = 1024000;

    explicit MeshBuffer(int vertexFormat);
    virtual ~MeshBuffer();
    MeshBuffer(const MeshBuffer &) = delete;
    MeshBuffer &operator=(const MeshBuffer &) = delete;

    IOBuffer &getVB() { return _vb; }
    IOBuffer &getIB() { return _ib; }
    std::size_t getBufferPos() const { return _bufferPos; }
    const std::vector<renderer::VertexBuffer *> &getVBArr() const { return _vbArr; }
    const std::vector<renderer::IndexBuffer *> &getIBArr() const { return _ibArr; }
    renderer::VertexBuffer *getGLVB() const { return _vbArr[_bufferPos]; }
    renderer::IndexBuffer *getGLIB() const { return _ibArr[_bufferPos]; }
    int getVertexFormat() const { return _vertexFormat; }

    // Upload the written part of the current page (nothing when it is empty).
    void uploadVB();
    void uploadIB();
    // The next page, made on first use and kept for later frames.
    void next();
    // A new frame: page 0, both positions 0.
    void reset();

private:
    void addPage();
    void onPageFull();

    // One reference each; a page outlives the mesh buffer while an assembler still holds it.
    std::vector<renderer::IndexBuffer *> _ibArr;
    std::vector<renderer::VertexBuffer *> _vbArr;
    std::size_t _bufferPos = 0;
    IOBuffer _vb;
    IOBuffer _ib;
    int _vertexFormat;
};

} // namespace kelvo::middleware
