#pragma once
// A sprite of sixteen vertices of a nine-slice grid, in rows, at z 0, moved into world space
// when it changed. Main thread only.
#include "kelvo/renderer/scene/AssemblerSprite.h"

namespace kelvo::renderer {

class SlicedSprite3D : public AssemblerSprite {
public:
    void generateLocalVertices() override { writeCorners(4, 4, true); }
};

} // namespace kelvo::renderer
