#pragma once
// The root of the assemblers that turn a node's render data into geometry for the model batcher,
// with the dirty word it shares with scripts. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/renderer/scene/MemPool.h"

#include <cstdint>

namespace se {
class Object;
}

namespace kelvo::renderer {

class ModelBatcher;
class NodeProxy;
class Scene;

class AssemblerBase : public Ref {
public:
    // Bits of the dirty word.
    static constexpr uint32_t kOpacityDirty = 0x1;  // the vertex alpha bytes are written again
    static constexpr uint32_t kVerticesDirty = 0x2; // sprite vertices are generated again

    ~AssemblerBase() override = default;

    // The node's render step, and the step after its children.
    virtual void handle(NodeProxy *node, ModelBatcher *batcher, Scene *scene);
    virtual void postHandle(NodeProxy *node, ModelBatcher *batcher, Scene *scene);
    virtual void reset() {}

    // The first 32-bit word of the array is the dirty word; an array under 4 bytes counts as none.
    void setDirty(se::Object *dirtyArray) { _dirty.attach(dirtyArray); }
    void setDirtyMemory(void *data, std::size_t bytes) { _dirty.attach(ArrayMemory{static_cast<uint8_t *>(data), bytes}); }
    bool isDirty(uint32_t flag) const;
    void enableDirty(uint32_t flag);
    void disableDirty(uint32_t flag);
    bool hasDirtyWord() const { return _dirty.getLength() >= 4; }

    void setUseModel(bool useModel) { _useModel = useModel; }
    bool getUseModel() const { return _useModel; }

protected:
    ArraySlot _dirty;
    bool _useModel = false;
};

} // namespace kelvo::renderer
