#pragma once
// A stencil mask: its shape (its own quad, or what a render sub-handle draws) is drawn into a
// stencil bit, and the node's children draw only where all open masks' bits are set. Main thread only.
#include "kelvo/renderer/scene/SimpleSprite2D.h"

namespace kelvo::renderer {

class MaskAssembler : public SimpleSprite2D {
public:
    void handle(NodeProxy *node, ModelBatcher *batcher, Scene *scene) override;
    void postHandle(NodeProxy *node, ModelBatcher *batcher, Scene *scene) override;

    void setMaskInverted(bool inverted) { _inverted = inverted; }
    bool getMaskInverted() const { return _inverted; }
    // Draw the mask's own quad into the stencil instead of the render sub-handle.
    void setImageStencil(bool imageStencil) { _imageStencil = imageStencil; }
    // A mask is never its own sub-handle (it would draw itself from its own draw, and hold itself).
    void setRenderSubHandle(Assembler *handle) {
        if (handle != this) {
            _renderSubHandle = handle;
        }
    }
    void setClearSubHandle(Assembler *handle) {
        if (handle != this) {
            _clearSubHandle = handle;
        }
    }

private:
    bool _inverted = false;
    bool _imageStencil = false;
    RefPtr<Assembler> _renderSubHandle;
    RefPtr<Assembler> _clearSubHandle;
};

} // namespace kelvo::renderer
