#pragma once
// The general mesh assembler: entries that say which range of which mesh draws with which effect,
// copied into the batcher's buffers in world space. Main thread only.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/VertexFormat.h"
#include "kelvo/renderer/scene/AssemblerBase.h"
#include "kelvo/renderer/scene/RenderDataList.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Owned.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::renderer {

class CustomProperties;
class Effect;
class MeshBuffer;
struct MeshAllocation;

struct AssemblerEntry {
    RefPtr<Effect> effect;    // null: the entry is skipped
    int32_t meshIndex = -1;   // -1: the entry's own index
    int32_t verticesStart = 0;
    int32_t verticesCount = -1; // -1: all vertices of the mesh
    int32_t indicesStart = 0;
    int32_t indicesCount = -1; // -1: all indices of the mesh
};

// An entry's ranges clamped to its mesh.
struct EntryRange {
    RenderData *mesh = nullptr;
    uint32_t verticesStart = 0;
    uint32_t verticesCount = 0;
    uint32_t indicesStart = 0;
    uint32_t indicesCount = 0;
};

class Assembler : public AssemblerBase {
public:
    // Entry indices from scripts beyond this are refused with a log line.
    static constexpr std::size_t kMaxEntries = 65536;

    Assembler();
    ~Assembler() override;

    void handle(NodeProxy *node, ModelBatcher *batcher, Scene *scene) override;
    void reset() override;

    // Called before entry i is batched; it may batch other nodes itself.
    virtual void beforeIA(std::size_t index);
    virtual void fillMeshBuffer(NodeProxy *node, MeshBuffer *buffer, std::size_t index);
    virtual void setRenderDataList(RenderDataList *list);
    virtual void setVertexFormat(VertexFormat *format);
    virtual void writeOpacity(std::size_t index, uint8_t opacity);
    virtual void updateEffect(std::size_t index, Effect *effect);

    void updateMeshIndex(std::size_t index, int32_t meshIndex);
    void updateIndicesRange(std::size_t index, int32_t start, int32_t count);
    void updateVerticesRange(std::size_t index, int32_t start, int32_t count);

    void ignoreWorldMatrix() { _ignoreWorldMatrix = true; }
    bool isIgnoreWorldMatrix() const { return _ignoreWorldMatrix; }
    void ignoreOpacityFlag() { _ignoreOpacityFlag = true; }
    bool isIgnoreOpacityFlag() const { return _ignoreOpacityFlag; }
    // Not owned: native callers keep the properties alive. From scripts the owner comes along and is
    // kept alive while the assembler points at it.
    void setCustomProperties(CustomProperties *properties) {
        _customPropertiesOwner.clear();
        _customProperties = properties;
    }
    void setCustomProperties(const se::Owned<CustomProperties> &properties) {
        _customPropertiesOwner.attach(properties.owner);
        _customProperties = properties.native;
    }
    CustomProperties *getCustomProperties() const { return _customProperties; }

    std::size_t getIACount() const { return _entries.size(); }
    // Null past the end or for an entry without an effect.
    Effect *getEffect(std::size_t index) const;
    RenderDataList *getRenderDataList() const { return _renderDataList.get(); }
    VertexFormat *getVertexFormat() const { return _vertexFormat.get(); }
    uint32_t getBytesPerVertex() const { return _bytesPerVertex; }

    // The mesh and clamped ranges of entry i, with mesh null when the entry draws nothing.
    EntryRange resolveEntry(std::size_t index) const;

protected:
    AssemblerEntry *entryAt(std::size_t index);
    RenderData *meshOf(std::size_t index) const;
    // Whether the position attribute of `components` floats fits the stride.
    bool positionFits(uint32_t components) const;
    // Resolves entry i and reserves its room in the buffer; false when it draws nothing.
    bool allocateEntry(std::size_t index, MeshBuffer *buffer, EntryRange *range, MeshAllocation *at) const;
    // Copies the entry's vertices and its indices, re-based on the allocation and clamped to the
    // entry's vertices.
    void copyEntry(const EntryRange &range, MeshBuffer *buffer, const MeshAllocation &at) const;

    RefPtr<RenderDataList> _renderDataList;
    std::vector<AssemblerEntry> _entries;
    uint32_t _bytesPerVertex = 0;
    uint32_t _posOffset = 0;        // in floats
    uint32_t _posComponents = 0;    // 0 without "a_position"
    uint32_t _alphaOffset = 0;      // byte of the "a_color" alpha
    bool _hasColor = false;
    RefPtr<VertexFormat> _vertexFormat;
    bool _ignoreWorldMatrix = false;
    bool _ignoreOpacityFlag = false;
    CustomProperties *_customProperties = nullptr; // not owned
    ArraySlot _customPropertiesOwner;              // the script object of _customProperties, pinned
};

} // namespace kelvo::renderer
