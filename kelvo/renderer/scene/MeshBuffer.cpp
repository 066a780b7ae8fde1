/*
 * Gathers vertices and 16-bit indices in growing CPU arrays and copies them to GPU buffers.
 * Writers call allocate() first and then write at the offsets it returns. A full vertex page is
 * flushed and uploaded so that its CPU array can serve the next page, while the indices of all
 * pages stay in one array until uploadData(). The range between the start and offset fields is the
 * batcher's open batch, so allocate() flushes it before it changes buffer or page.
 */
#include "kelvo/renderer/scene/MeshBuffer.h"

#include "kelvo/base/Log.h"
#include "kelvo/renderer/scene/ModelBatcher.h"

#include <algorithm>
#include <cstring>

namespace kelvo::renderer {

namespace {
constexpr std::size_t kInitialVertices = 16384;
constexpr std::size_t kInitialIndices = 0x6000;

// Capacity doubles until it fits: 24,576 indices with 30,000 needed become 49,152. The array
// moves, so pointers taken from getVertexData() or getIndexData() before an allocate() may be
// stale after it.
template <class T> void grow(std::unique_ptr<T[]> &data, std::size_t used, std::size_t &capacity, std::size_t needed) {
    std::size_t next = std::max<std::size_t>(capacity, 1);
    while (next < needed) {
        next *= 2;
    }
    auto bigger = std::make_unique<T[]>(next);
    std::memcpy(bigger.get(), data.get(), used * sizeof(T));
    data = std::move(bigger);
    capacity = next;
}
} // namespace

MeshBuffer::MeshBuffer(ModelBatcher *batcher, VertexFormat *format)
    : _format(format), _bytesPerVertex(format != nullptr ? format->getBytes() : 0),
      _vertexCapacityBytes(std::max<std::size_t>(_bytesPerVertex, 1) * kInitialVertices),
      _indexCapacity(kInitialIndices), _batcher(batcher) {
    _vertexBuffers.push_back(makePage());
    _indexBuffer = RefPtr<IndexBuffer>::adopt(new IndexBuffer());
    _indexBuffer->init(batcher->getDevice(), GL_UNSIGNED_SHORT, GL_STATIC_DRAW, nullptr, 0, 0);
    _indexBuffer->setBytes(static_cast<uint32_t>(_indexCapacity * 2));
    _vertexData = std::make_unique<uint8_t[]>(_vertexCapacityBytes);
    _indexData = std::make_unique<uint16_t[]>(_indexCapacity);
}

MeshBuffer::~MeshBuffer() {
    for (auto &page : _vertexBuffers) {
        page->destroy();
    }
    _indexBuffer->destroy();
}

RefPtr<VertexBuffer> MeshBuffer::makePage() {
    auto page = RefPtr<VertexBuffer>::adopt(new VertexBuffer());
    page->init(_batcher->getDevice(), _format, GL_DYNAMIC_DRAW, nullptr, 0, 0);
    page->setBytes(static_cast<uint32_t>(_vertexCapacityBytes));
    return page;
}

bool MeshBuffer::allocate(uint32_t vertexCount, uint32_t indexCount, MeshAllocation *out) {
    // 64 bits keep the product from wrapping. 65,535 vertices of 24 bytes make 1,572,840 bytes and
    // are refused, although their number fits.
    const uint64_t entryBytes = uint64_t{vertexCount} * _bytesPerVertex;
    if (vertexCount > kMaxPageVertices || entryBytes > kMaxPageBytes) {
        log("MeshBuffer: %u vertices exceed one vertex page, skipped", vertexCount);
        return false;
    }
    // flush() works on the batcher's current buffer, so the old buffer's batch is closed before
    // this one takes its place.
    if (_batcher->getCurrentBuffer() != this) {
        _batcher->flush();
        _batcher->setCurrentBuffer(this);
    }
    uint64_t nextBytes = byteOffset + entryBytes;
    // At vertex 65,000, another 600 would end at 65,600, so they start the next page at vertex 0,
    // while indexOffset runs on.
    if (nextBytes > kMaxPageBytes || uint64_t{vertexOffset} + vertexCount > kMaxPageVertices) {
        _batcher->flush();
        uploadVertices();
        ++_page;
        if (_page >= _vertexBuffers.size()) {
            _vertexBuffers.push_back(makePage());
        }
        byteStart = byteOffset = 0;
        vertexStart = vertexOffset = 0;
        nextBytes = entryBytes;
    }
    out->byteOffset = byteOffset;
    out->indexOffset = indexOffset;
    out->vertexOffset = vertexOffset;

    if (_vertexCapacityBytes < nextBytes) {
        grow(_vertexData, byteOffset, _vertexCapacityBytes, nextBytes);
    }
    if (_indexCapacity < uint64_t{indexOffset} + indexCount) {
        grow(_indexData, indexOffset, _indexCapacity, std::size_t{indexOffset} + indexCount);
    }
    vertexOffset += vertexCount;
    indexOffset += indexCount;
    byteOffset = static_cast<uint32_t>(nextBytes);
    _dirty = true;
    return true;
}

void MeshBuffer::uploadVertices() {
    VertexBuffer *page = _vertexBuffers[_page].get();
    // The GL store becomes exactly the written bytes, whatever size the page was made with.
    page->setBytes(byteOffset);
    page->update(0, _vertexData.get(), byteOffset);
}

void MeshBuffer::uploadData() {
    if (!_dirty) {
        return;
    }
    // Only the last page is left to upload; each earlier one went up when allocate() moved past
    // it.
    uploadVertices();
    _indexBuffer->setBytes(indexOffset * 2);
    _indexBuffer->update(0, _indexData.get(), std::size_t{indexOffset} * 2);
    _dirty = false;
}

void MeshBuffer::reset() {
    // Pages and CPU arrays are kept, so later frames reuse them at the size they have reached.
    _page = 0;
    byteStart = byteOffset = 0;
    indexStart = indexOffset = 0;
    vertexStart = vertexOffset = 0;
    _dirty = false;
}

} // namespace kelvo::renderer
