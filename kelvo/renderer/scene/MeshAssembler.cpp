/*
 * Submits a mesh under a second node's transform, and falls back to the attached node while that
 * second node is unset or unbound.
 */
#include "kelvo/renderer/scene/MeshAssembler.h"

#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/NodeProxy.h"

namespace kelvo::renderer {

MeshAssembler::MeshAssembler() = default;

MeshAssembler::~MeshAssembler() {
    setNode(nullptr);
}

void MeshAssembler::setNode(NodeProxy *node) {
    if (node == _node) {
        return;
    }
    // The new node is retained first, because releasing the old one could drop the last reference
    // to it.
    if (node != nullptr) {
        node->retain();
    }
    if (_node != nullptr) {
        _node->release();
    }
    _node = node;
}

void MeshAssembler::handle(NodeProxy *node, ModelBatcher *batcher, Scene *) {
    batcher->submit(_node != nullptr && _node->isBound() ? _node : node, this, node->getCullingMaskValue());
}

} // namespace kelvo::renderer
