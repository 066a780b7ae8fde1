/*
 * Keeps a list of entries, each naming a range of a mesh and an effect, and copies those ranges
 * into a shared mesh buffer. handle only submits the assembler to the batcher; fillMeshBuffer does
 * the copying, by resolving the entry against its mesh, reserving room, copying with re-based
 * indices and then moving the copied positions into world space. setVertexFormat caches the stride
 * and the attribute offsets that these steps and writeOpacity depend on, so without a format no
 * entry resolves to a mesh.
 */
#include "kelvo/renderer/scene/Assembler.h"

#include "kelvo/base/Log.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/MeshBuffer.h"
#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/VertexMath.h"

#include <algorithm>
#include <cstring>

namespace kelvo::renderer {

Assembler::Assembler() = default;
Assembler::~Assembler() = default;

void Assembler::handle(NodeProxy *node, ModelBatcher *batcher, Scene *) {
    batcher->submit(node, this, node->getCullingMaskValue());
}

// Drops the entries only; the render data list, the vertex format and the values cached from it
// stay.
void Assembler::reset() {
    _entries.clear();
}

void Assembler::beforeIA(std::size_t) {}

// Grows the list on demand, so entries may be set in any order: index 2 on an empty list creates
// entries 0 to 2, and those not yet set have no effect. The returned pointer is good only until
// the next growth, which can move the entries.
AssemblerEntry *Assembler::entryAt(std::size_t index) {
    if (index >= kMaxEntries) {
        log("Assembler: entry index:%zu is out of range", index);
        return nullptr;
    }
    if (index >= _entries.size()) {
        _entries.resize(index + 1);
    }
    return &_entries[index];
}

void Assembler::updateMeshIndex(std::size_t index, int32_t meshIndex) {
    if (AssemblerEntry *entry = entryAt(index)) {
        entry->meshIndex = meshIndex;
    }
}

void Assembler::updateIndicesRange(std::size_t index, int32_t start, int32_t count) {
    if (AssemblerEntry *entry = entryAt(index)) {
        entry->indicesStart = start;
        entry->indicesCount = count;
    }
}

void Assembler::updateVerticesRange(std::size_t index, int32_t start, int32_t count) {
    if (AssemblerEntry *entry = entryAt(index)) {
        entry->verticesStart = start;
        entry->verticesCount = count;
        // A new vertex range also asks for the alpha bytes to be written again; without a dirty
        // word this does nothing.
        enableDirty(kOpacityDirty);
    }
}

void Assembler::updateEffect(std::size_t index, Effect *effect) {
    if (AssemblerEntry *entry = entryAt(index)) {
        entry->effect = effect;
    }
}

Effect *Assembler::getEffect(std::size_t index) const {
    return index < _entries.size() ? _entries[index].effect.get() : nullptr;
}

void Assembler::setRenderDataList(RenderDataList *list) {
    _renderDataList = list;
}

void Assembler::setVertexFormat(VertexFormat *format) {
    if (format == _vertexFormat.get()) {
        return;
    }
    _vertexFormat = format;
    // The cached values are cleared first, so a format without a position or a colour does not
    // inherit those of the format before it.
    _bytesPerVertex = 0;
    _posComponents = 0;
    _hasColor = false;
    if (format == nullptr) {
        return;
    }
    _bytesPerVertex = format->getBytes();
    if (const VertexFormat::Element *position = format->getElement("a_position")) {
        _posOffset = static_cast<uint32_t>(position->offset / 4);
        _posComponents = position->num;
    }
    // The alpha is taken as the fourth byte of the colour. With two floats of position, two more
    // floats and then the colour, the colour starts at byte 16 and _alphaOffset is 19.
    if (const VertexFormat::Element *color = format->getElement("a_color")) {
        _hasColor = true;
        _alphaOffset = static_cast<uint32_t>(color->offset + 3);
    }
}

// Both the attribute and the stride must have room: a position of 2 floats fails a request for 3,
// while 3 floats at offset 0 need a stride of at least 12 bytes.
bool Assembler::positionFits(uint32_t components) const {
    return _posComponents >= components && (_posOffset + components) * 4 <= _bytesPerVertex;
}

RenderData *Assembler::meshOf(std::size_t index) const {
    if (!_renderDataList || index >= _entries.size()) {
        return nullptr;
    }
    const int32_t meshIndex = _entries[index].meshIndex;
    return _renderDataList->getRenderData(meshIndex < 0 ? index : static_cast<std::size_t>(meshIndex));
}

// Ranges set by callers are not checked when they are stored, so they are cut to the mesh here, on
// each call, against its current size. A result with a mesh can still have counts of 0.
EntryRange Assembler::resolveEntry(std::size_t index) const {
    EntryRange range;
    RenderData *mesh = meshOf(index);
    if (mesh == nullptr || !_vertexFormat || _bytesPerVertex == 0) {
        return range;
    }
    const AssemblerEntry &entry = _entries[index];
    const std::size_t vertices = mesh->getVerticesBytes() / _bytesPerVertex;
    const std::size_t indices = mesh->getIndicesCount();
    // The start is limited to the total before the subtraction, so available cannot go below 0. In
    // a mesh of 20 vertices, start 16 with count 8 gives 4 vertices, start 30 gives none, and a
    // negative count takes all that follow the start.
    const auto clampRange = [](int32_t start, int32_t count, std::size_t total, uint32_t *outStart,
                               uint32_t *outCount) {
        const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(std::max(start, 0)), total);
        const std::size_t available = total - first;
        *outStart = static_cast<uint32_t>(first);
        *outCount = static_cast<uint32_t>(count < 0 ? available
                                                    : std::min<std::size_t>(static_cast<std::size_t>(count), available));
    };
    clampRange(entry.verticesStart, entry.verticesCount, vertices, &range.verticesStart, &range.verticesCount);
    clampRange(entry.indicesStart, entry.indicesCount, indices, &range.indicesStart, &range.indicesCount);
    range.mesh = mesh;
    return range;
}

// Needs a range with a mesh and an allocation made for that range's counts, as allocateEntry
// provides. byteOffset counts bytes, while indexOffset counts 16-bit indices.
void Assembler::copyEntry(const EntryRange &range, MeshBuffer *buffer, const MeshAllocation &at) const {
    std::memcpy(buffer->getVertexData() + at.byteOffset,
                range.mesh->getVertices() + std::size_t{range.verticesStart} * _bytesPerVertex,
                std::size_t{range.verticesCount} * _bytesPerVertex);
    const uint8_t *source = range.mesh->getIndices() + std::size_t{range.indicesStart} * 2;
    uint16_t *target = buffer->getIndexData() + at.indexOffset;
    const uint32_t first = range.verticesStart;
    const uint32_t end = range.verticesStart + range.verticesCount;
    for (uint32_t a = 0; a < range.indicesCount; ++a) {
        uint32_t vertex = vertex_math::loadIndex(source + std::size_t{a} * 2);
        // An index outside the entry's vertices would read another entry's (or no) vertex.
        if (vertex < first || vertex >= end) {
            vertex = first;
        }
        // Moves the index from the mesh's numbering to the buffer's: with first at 4 and
        // vertexOffset at 100, index 6 becomes 102.
        target[a] = static_cast<uint16_t>(at.vertexOffset + vertex - first);
    }
}

bool Assembler::allocateEntry(std::size_t index, MeshBuffer *buffer, EntryRange *range, MeshAllocation *at) const {
    *range = resolveEntry(index);
    // The range has to be resolved first, since its counts size the allocation; without a mesh
    // nothing is reserved.
    return range->mesh != nullptr && buffer->allocate(range->verticesCount, range->indicesCount, at);
}

void Assembler::fillMeshBuffer(NodeProxy *node, MeshBuffer *buffer, std::size_t index) {
    EntryRange range;
    MeshAllocation at;
    if (!allocateEntry(index, buffer, &range, &at)) {
        return;
    }
    copyEntry(range, buffer, at);
    // The matrix is applied to the copy in the buffer, so the mesh keeps its own positions and can
    // be copied again under another matrix. With _useModel or _ignoreWorldMatrix set, the
    // positions go out as the mesh holds them.
    if (!_useModel && !_ignoreWorldMatrix && positionFits(_posComponents)) {
        vertex_math::transformPositions(buffer->getVertexData() + at.byteOffset, range.verticesCount,
                                        _bytesPerVertex, std::size_t{_posOffset} * 4, _posComponents,
                                        *node->getWorldMatrix());
    }
}

// Writes the alpha of every whole vertex in the entry's mesh, not only of the entry's range. When
// it returns early the opacity bit stays set, so the request is not lost.
void Assembler::writeOpacity(std::size_t index, uint8_t opacity) {
    if (!_hasColor || !_vertexFormat || _bytesPerVertex == 0 || _alphaOffset >= _bytesPerVertex) {
        return;
    }
    RenderData *mesh = meshOf(index);
    if (mesh == nullptr) {
        return;
    }
    const std::size_t vertices = mesh->getVerticesBytes() / _bytesPerVertex;
    // With a stride of 20 and _alphaOffset 19, the bytes written are 19, 39, 59 and so on.
    uint8_t *alpha = mesh->getVertices() + _alphaOffset;
    for (std::size_t i = 0; i < vertices; ++i, alpha += _bytesPerVertex) {
        *alpha = opacity;
    }
    disableDirty(kOpacityDirty);
}

} // namespace kelvo::renderer
