/*
 * Lets the base walk call back into beforeIA, which draws the children listed for the entry about
 * to come. handle keeps the node and batcher only for the span of that walk, and beforeIA depends
 * on them.
 */
#include "kelvo/renderer/scene/TiledMapAssembler.h"

#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/RenderFlow.h"

namespace kelvo::renderer {

void TiledMapAssembler::handle(NodeProxy *node, ModelBatcher *batcher, Scene *scene) {
    _node = node;
    _batcher = batcher;
    Assembler::handle(node, batcher, scene);
    // Cleared so that a beforeIA outside handle returns at once instead of using an old node.
    _node = nullptr;
    _batcher = nullptr;
}

void TiledMapAssembler::beforeIA(std::size_t index) {
    auto found = _nodes.find(index);
    if (found == _nodes.end() || _node == nullptr) {
        return;
    }
    RenderFlow *flow = RenderFlow::getInstance();
    // Without a RenderFlow, the batcher given to handle serves and the scene is null.
    ModelBatcher *batcher = flow != nullptr ? flow->getModelBatcher() : _batcher;
    Scene *scene = flow != nullptr ? flow->getScene() : nullptr;
    for (const std::string &id : found->second) {
        NodeProxy *child = _node->findChildById(id);
        if (child == nullptr) {
            continue;
        }
        child->visitEnabled = 1;
        child->worldRefreshEnabled = 0;
        child->refreshLocalMatrix();
        child->applyParentMatrix(*_node->getWorldMatrix());
        child->visit(batcher, scene);
        // The regular walk skips it now that it is drawn.
        child->visitEnabled = 0;
        child->worldRefreshEnabled = 1;
    }
}

} // namespace kelvo::renderer
