#pragma once
// A sprite of sixteen vertices of a nine-slice grid, in rows, moved into world space
// when it changed. Main thread only.
#include "kelvo/renderer/scene/AssemblerSprite.h"

namespace kelvo::renderer {

class SlicedSprite2D : public AssemblerSprite {
public:
    void generateLocalVertices() override { writeCorners(4, 4, false); }
};

} // namespace kelvo::renderer
