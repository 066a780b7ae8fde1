#pragma once
// What a frame buffer can attach: a texture or a render buffer. Main thread only.
#include "kelvo/renderer/gfx/GraphicsHandle.h"

namespace kelvo::renderer {

class RenderTarget : public GraphicsHandle {
public:
    RenderTarget() = default;
};

} // namespace kelvo::renderer
