#pragma once
// An assembler that brings its own GPU buffers: per input binding a buffer range and an effect,
// each drawn as a model without copying. Main thread only.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/scene/AssemblerBase.h"
#include "kelvo/renderer/scene/VertexInputBinding.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelvo::renderer {

class Effect;
class IndexBuffer;
class VertexBuffer;

class CustomAssembler : public AssemblerBase {
public:
    CustomAssembler();
    ~CustomAssembler() override;

    void handle(NodeProxy *node, ModelBatcher *batcher, Scene *scene) override;
    // No binding is used any more; the binding objects are kept for reuse.
    void reset() override;

    virtual void updateIARange(std::size_t index, int32_t start, int32_t count);
    virtual void updateIABuffer(std::size_t index, VertexBuffer *vertexBuffer, IndexBuffer *indexBuffer);
    virtual std::size_t getIACount() const { return _count; }
    // Binding i, appended when i is the number of bindings; null (with a log line) beyond.
    virtual VertexInputBinding *adjustIA(std::size_t index);
    // A null effect is stored; its binding is skipped.
    virtual void updateEffect(std::size_t index, Effect *effect);
    virtual void clearEffect();

    // Null at or past the binding count.
    VertexInputBinding *getIA(std::size_t index) const;
    // Null past the end.
    Effect *getEffect(std::size_t index) const;
    std::size_t getEffectCount() const { return _effects.size(); }

private:
    std::vector<std::unique_ptr<VertexInputBinding>> _bindings;
    std::vector<RefPtr<Effect>> _effects;
    std::size_t _count = 0;
};

} // namespace kelvo::renderer
