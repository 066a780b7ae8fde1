/*
 * Keeps numbered slots, each pairing an input binding with an effect, and hands the node and
 * itself to the batcher instead of copying vertices. The update calls fill the slots. Both lists
 * grow by one entry at a time, so new indexes have to arrive in order. reset empties the bindings,
 * while effects stay until clearEffect.
 */
#include "kelvo/renderer/scene/CustomAssembler.h"

#include "kelvo/base/Log.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/NodeProxy.h"

namespace kelvo::renderer {

CustomAssembler::CustomAssembler() = default;
CustomAssembler::~CustomAssembler() = default;

void CustomAssembler::handle(NodeProxy *node, ModelBatcher *batcher, Scene *) {
    batcher->submitVertexInput(node, this, node->getCullingMaskValue());
}

void CustomAssembler::reset() {
    _count = 0;
    for (auto &binding : _bindings) {
        binding->clear();
    }
}

// Objects kept from before a reset count as existing: with three kept, index 2 is accepted at once
// and _count jumps from 0 to 3, which exposes slots 0 and 1 in their cleared state.
VertexInputBinding *CustomAssembler::adjustIA(std::size_t index) {
    if (index == _bindings.size()) {
        _bindings.push_back(std::make_unique<VertexInputBinding>());
    } else if (index > _bindings.size()) {
        log("CustomAssembler:updateIA index:%lu is out of range", static_cast<unsigned long>(index));
        return nullptr;
    }
    // The count only rises here, so updating slot 0 after slot 2 leaves it at 3.
    if (_count < index + 1) {
        _count = index + 1;
    }
    return _bindings[index].get();
}

void CustomAssembler::updateIARange(std::size_t index, int32_t start, int32_t count) {
    if (VertexInputBinding *binding = adjustIA(index)) {
        binding->setStart(start);
        binding->setCount(count);
    }
}

void CustomAssembler::updateIABuffer(std::size_t index, VertexBuffer *vertexBuffer, IndexBuffer *indexBuffer) {
    if (VertexInputBinding *binding = adjustIA(index)) {
        binding->setVertexBuffer(vertexBuffer);
        binding->setIndexBuffer(indexBuffer);
    }
}

void CustomAssembler::updateEffect(std::size_t index, Effect *effect) {
    if (index == _effects.size()) {
        _effects.emplace_back(effect);
    } else if (index > _effects.size()) {
        log("CustomAssembler:updateEffect index:%lu out of range", static_cast<unsigned long>(index));
    } else {
        _effects[index] = effect;
    }
}

void CustomAssembler::clearEffect() {
    _effects.clear();
}

VertexInputBinding *CustomAssembler::getIA(std::size_t index) const {
    // Tests _count rather than the list's size, so bindings kept for reuse stay hidden until they
    // are updated again.
    return index < _count ? _bindings[index].get() : nullptr;
}

Effect *CustomAssembler::getEffect(std::size_t index) const {
    return index < _effects.size() ? _effects[index].get() : nullptr;
}

} // namespace kelvo::renderer
