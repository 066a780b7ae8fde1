#pragma once
// A sprite of four corners (x0, y0, 0) to (x1, y1, 0), moved into world space
// when it changed. Main thread only.
#include "kelvo/renderer/scene/AssemblerSprite.h"

namespace kelvo::renderer {

class SimpleSprite3D : public AssemblerSprite {
public:
    void generateLocalVertices() override { writeCorners(2, 2, true); }
};

} // namespace kelvo::renderer
