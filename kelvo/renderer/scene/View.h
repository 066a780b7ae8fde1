#pragma once
// One render pass over the scene as the renderer runs it: target, pixel rectangle, clear values,
// matrices and the stages to draw. Cameras and shadow-casting lights fill views each frame. Main
// thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/base/math/Geometry.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/Vec3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::renderer {

class FrameBuffer;
class Light;

class View : public Ref {
public:
    // Takes the next identifier of a process-wide counter.
    View();

    // The view's z axis in world space: (m[2], m[6], m[10]) of the view matrix.
    void getForward(Vec3 *out) const;
    // The translation of the inverse view matrix.
    void getPosition(Vec3 *out) const;

    uint32_t getID() const { return _id; }

    Rect rect{0, 0, 1, 1}; // pixels
    Color4F color{0.3f, 0.3f, 0.3f, 1.0f};
    int32_t depth = 1;
    int32_t stencil = 1;
    int32_t cullingMask = 1;
    uint8_t clearFlags = 3; // 1 colour, 2 depth, 4 stencil
    Mat4 matView;
    Mat4 matProj;
    Mat4 matViewProj;
    Mat4 matInvViewProj;
    std::vector<std::string> stages;
    bool cullingByID = false;           // models are selected by culling mask
    FrameBuffer *frameBuffer = nullptr; // not retained
    Light *shadowLight = nullptr;       // not retained: the light of a shadow view

private:
    uint32_t _id;
};

} // namespace kelvo::renderer
