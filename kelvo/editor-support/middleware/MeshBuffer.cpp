/*
 * Collects geometry in two CPU buffers and uploads it page by page. A writer's checkSpace on the
 * vertex buffer triggers onPageFull when the page limit is passed; the last, partly filled page
 * needs explicit uploadVB and uploadIB calls. _bufferPos selects the GPU pair for both uploads,
 * and reset returns it to 0 without freeing pages, so later frames fill the same GPU buffers
 * again.
 */
#include "kelvo/editor-support/middleware/MeshBuffer.h"

#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/IndexBuffer.h"
#include "kelvo/renderer/gfx/VertexBuffer.h"
#include "kelvo/renderer/gfx/VertexFormat.h"

namespace kelvo::middleware {

using renderer::VertexFormat;

renderer::VertexFormat *const VF_XYUVC = new VertexFormat({
    {"a_position", 2, GL_FLOAT, false},
    {"a_uv0", 2, GL_FLOAT, false},
    {"a_color", 4, GL_UNSIGNED_BYTE, true},
});

renderer::VertexFormat *const VF_XYUVCC = new VertexFormat({
    {"a_position", 2, GL_FLOAT, false},
    {"a_uv0", 2, GL_FLOAT, false},
    {"a_color", 4, GL_UNSIGNED_BYTE, true},
    {"a_color0", 4, GL_UNSIGNED_BYTE, true},
});

renderer::VertexFormat *vertexFormatOf(int floatCount) {
    switch (floatCount) {
    case 5:
        return VF_XYUVC;
    case 6:
        return VF_XYUVCC;
    default:
        return nullptr;
    }
}

MeshBuffer::MeshBuffer(int vertexFormat)
    : _vb(static_cast<std::size_t>(vertexFormat) * kMaxPageVertices * sizeof(float)), _ib(kIndexBytes),
      _vertexFormat(vertexFormat) {
    // The limit is the starting capacity: for format 5, 5 * 65535 * 4 = 1310700 bytes. Only the
    // vertex buffer has one, so indices change page together with the vertices.
    _vb.setMaxSize(_vb.getCapacity());
    _vb.setFullCallback([this] { onPageFull(); });
    addPage();
}

MeshBuffer::~MeshBuffer() {
    // Released, not deleted: assemblers that drew a page still hold it until they are reset.
    for (renderer::IndexBuffer *ib : _ibArr) {
        ib->release();
    }
    for (renderer::VertexBuffer *vb : _vbArr) {
        vb->release();
    }
}

void MeshBuffer::addPage() {
    renderer::DeviceGraphics *device = renderer::DeviceGraphics::getInstance();
    // A page made in an earlier frame is still in the array and is reused; only a position past
    // the end creates one.
    if (_ibArr.size() <= _bufferPos) {
        auto *ib = new renderer::IndexBuffer();
        ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0,
                 static_cast<uint32_t>(_ib.getCapacity() / sizeof(uint16_t)));
        _ibArr.push_back(ib);
    }
    if (_vbArr.size() <= _bufferPos) {
        VertexFormat *format = vertexFormatOf(_vertexFormat);
        // An unknown float count has no format object, so the stride falls back to four bytes per
        // float.
        const std::size_t stride = format != nullptr ? format->getBytes() : sizeof(float) * _vertexFormat;
        auto *vb = new renderer::VertexBuffer();
        vb->init(device, format, GL_DYNAMIC_DRAW, nullptr, 0, static_cast<uint32_t>(_vb.getCapacity() / stride));
        _vbArr.push_back(vb);
    }
}

void MeshBuffer::onPageFull() {
    // Uploading comes first because it reads the written lengths, which reset clears, and the
    // current page, which next changes.
    uploadVB();
    uploadIB();
    _vb.reset();
    _ib.reset();
    next();
}

namespace {
// The written bytes become the whole GL store of the page's buffer.
template <class Buffer> void uploadWritten(const IOBuffer &bytes, Buffer *buffer) {
    // An empty page is skipped, so its GPU buffer keeps what it held before.
    if (bytes.length() == 0) {
        return;
    }
    buffer->setBytes(static_cast<uint32_t>(bytes.length()));
    buffer->update(0, bytes.getBuffer(), bytes.length());
}
} // namespace

void MeshBuffer::uploadVB() {
    uploadWritten(_vb, _vbArr[_bufferPos]);
}

void MeshBuffer::uploadIB() {
    uploadWritten(_ib, _ibArr[_bufferPos]);
}

void MeshBuffer::next() {
    ++_bufferPos;
    addPage();
}

void MeshBuffer::reset() {
    _bufferPos = 0;
    _vb.reset();
    _ib.reset();
}

} // namespace kelvo::middleware
