#pragma once
// A mesh drawn with another node's world matrix and the culling mask of the node it is attached to.
// Main thread only.
#include "kelvo/renderer/scene/Assembler.h"

namespace kelvo::renderer {

class MeshAssembler : public Assembler {
public:
    MeshAssembler();
    ~MeshAssembler() override;

    void handle(NodeProxy *node, ModelBatcher *batcher, Scene *scene) override;
    void setNode(NodeProxy *node);

private:
    NodeProxy *_node = nullptr; // retained
};

} // namespace kelvo::renderer
