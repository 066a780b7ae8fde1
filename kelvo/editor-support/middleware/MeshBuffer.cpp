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
    _vb.setMaxSize(_vb.getCapacity());
    _vb.setFullCallback([this] { onPageFull(); });
    addPage();
}

MeshBuffer::~MeshBuffer() {
    for (renderer::IndexBuffer *ib : _ibArr) {
        delete ib;
    }
    for (renderer::VertexBuffer *vb : _vbArr) {
        delete vb;
    }
}

void MeshBuffer::addPage() {
    renderer::DeviceGraphics *device = renderer::DeviceGraphics::getInstance();
    if (_ibArr.size() <= _bufferPos) {
        auto *ib = new renderer::IndexBuffer();
        ib->init(device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0,
                 static_cast<uint32_t>(_ib.getCapacity() / sizeof(uint16_t)));
        _ibArr.push_back(ib);
    }
    if (_vbArr.size() <= _bufferPos) {
        VertexFormat *format = vertexFormatOf(_vertexFormat);
        const std::size_t stride = format != nullptr ? format->getBytes() : sizeof(float) * _vertexFormat;
        auto *vb = new renderer::VertexBuffer();
        vb->init(device, format, GL_DYNAMIC_DRAW, nullptr, 0, static_cast<uint32_t>(_vb.getCapacity() / stride));
        _vbArr.push_back(vb);
    }
}

void MeshBuffer::onPageFull() {
    uploadVB();
    uploadIB();
    _vb.reset();
    _ib.reset();
    next();
}

void MeshBuffer::uploadVB() {
    const std::size_t bytes = _vb.length();
    if (bytes == 0) {
        return;
    }
    renderer::VertexBuffer *vb = _vbArr[_bufferPos];
    vb->setBytes(static_cast<uint32_t>(bytes));
    vb->update(0, _vb.getBuffer(), bytes);
}

void MeshBuffer::uploadIB() {
    const std::size_t bytes = _ib.length();
    if (bytes == 0) {
        return;
    }
    renderer::IndexBuffer *ib = _ibArr[_bufferPos];
    ib->setBytes(static_cast<uint32_t>(bytes));
    ib->update(0, _ib.getBuffer(), bytes);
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
