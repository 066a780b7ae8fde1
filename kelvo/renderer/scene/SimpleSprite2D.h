#pragma once
// A quad sprite: its four corners go straight from the local data through the node's world matrix
// into render data 0, without touching the entry list. Main thread only.
#include "kelvo/renderer/scene/AssemblerSprite.h"

namespace kelvo::renderer {

class SimpleSprite2D : public AssemblerSprite {
public:
    // Always render data 0, 4 vertices and 6 indices; a mesh shorter than that writes nothing.
    void fillMeshBuffer(NodeProxy *node, MeshBuffer *buffer, std::size_t index) override;
};

} // namespace kelvo::renderer
