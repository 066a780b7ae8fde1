#pragma once
// The base of every device object that owns a GL object: it holds the GL name. Main thread only.
#include "kelvo/base/Ref.h"

#include <GL/gl.h>

namespace kelvo::renderer {

class GraphicsHandle : public Ref {
public:
    GraphicsHandle() = default;
    // Each subclass deletes its own GL object; the base never touches GL.
    ~GraphicsHandle() override = default;

    GLuint getHandle() const { return _glID; }

protected:
    GLuint _glID = 0; // 0 while there is no GL object
};

} // namespace kelvo::renderer
