/*
 * Brackets a node's children with stencil states: handle pushes a mask, clears it, draws its shape
 * and enables testing, and postHandle leaves the mask once the children are done. Each handle
 * therefore needs its postHandle.
 */
#include "kelvo/renderer/scene/MaskAssembler.h"

#include "kelvo/renderer/scene/ModelBatcher.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/StencilManager.h"

namespace kelvo::renderer {

void MaskAssembler::handle(NodeProxy *node, ModelBatcher *batcher, Scene *scene) {
    batcher->flush();
    batcher->flushVertexInputs();
    StencilManager *stencil = StencilManager::getInstance();
    stencil->pushMask(_inverted);
    stencil->startClear();
    if (_clearSubHandle) {
        batcher->submit(node, _clearSubHandle.get(), node->getCullingMaskValue());
    }
    // Queued geometry must be drawn before the stencil state moves on, or the clear shape would be
    // drawn with the level state.
    batcher->flush();
    stencil->startLevel();
    if (_imageStencil) {
        batcher->submit(node, this, node->getCullingMaskValue());
    } else if (_renderSubHandle) {
        _renderSubHandle->handle(node, batcher, scene);
    }
    batcher->flush();
    stencil->startEnabled();
}

void MaskAssembler::postHandle(NodeProxy *, ModelBatcher *batcher, Scene *) {
    batcher->flush();
    batcher->flushVertexInputs();
    batcher->setCurrentEffect(getEffect(0));
    StencilManager::getInstance()->exitMask();
}

} // namespace kelvo::renderer
