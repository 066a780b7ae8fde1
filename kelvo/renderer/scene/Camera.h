#pragma once
// A camera that follows a scene node and becomes a view once per frame; it also converts between
// screen and world coordinates. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/base/math/Geometry.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/Vec3.h"
#include "kelvo/renderer/gfx/FrameBuffer.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::renderer {

class View;

class Camera : public Ref {
public:
    Camera() = default;

    uint8_t getType() const { return _projection; }
    // 0 perspective, any other value orthographic; only the low 8 bits are kept.
    void setType(uint32_t type) { _projection = static_cast<uint8_t>(type); }
    float getFov() const { return _fov; }
    void setFov(float radians) { _fov = radians; }
    float getNear() const { return _near; }
    void setNear(float value) { _near = value; }
    float getFar() const { return _far; }
    void setFar(float value) { _far = value; }
    float getOrthoHeight() const { return _orthoHeight; }
    void setOrthoHeight(float value) { _orthoHeight = value; }
    const Color4F &getColor() const { return _color; }
    void setColor(float r, float g, float b, float a) { _color.set(r, g, b, a); }
    float getDepth() const { return _depth; }
    void setDepth(float value) { _depth = value; }
    int32_t getStencil() const { return _stencil; }
    void setStencil(int32_t value) { _stencil = value; }
    uint8_t getClearFlags() const { return _clearFlags; }
    void setClearFlags(uint8_t flags) { _clearFlags = flags; }
    const Rect &getRect() const { return _rect; }
    void setRect(float x, float y, float w, float h) { _rect = Rect(x, y, w, h); }
    const std::vector<std::string> &getStages() const { return _stages; }
    void setStages(const std::vector<std::string> &stages) { _stages = stages; }
    int32_t getCullingMask() const { return _cullingMask; }
    void setCullingMask(int32_t mask) { _cullingMask = mask; }
    int32_t getPriority() const { return _priority; }
    void setPriority(int32_t priority) { _priority = priority; }
    FrameBuffer *getFrameBuffer() const { return _frameBuffer.get(); }
    void setFrameBuffer(FrameBuffer *frameBuffer) { _frameBuffer = frameBuffer; }
    NodeProxy *getNode() const { return _node.get(); }
    void setNode(NodeProxy *node) { _node = node; }

    // The world transform of a camera without a node (scale dropped); a node's transform wins.
    void setWorldMatrix(const Mat4 &world);
    const Vec3 &getPosition() const { return _position; }

    // Fills the view for a target of width × height (the frame buffer's size when there is one).
    void extractView(View *view, int width, int height);
    // s.z 0 is the near plane, 1 the far plane.
    void screenToWorld(Vec3 *out, const Vec3 &screen, int width, int height);
    void worldToScreen(Vec3 *out, const Vec3 &world, int width, int height);

    const Mat4 &getViewMatrix() const { return _matView; }
    const Mat4 &getProjectionMatrix() const { return _matProj; }
    const Mat4 &getViewProjMatrix() const { return _matViewProj; }
    const Mat4 &getInvViewProjMatrix() const { return _matInvViewProj; }

private:
    void computeMatrices(int width, int height);
    void updatePosition();

    RefPtr<NodeProxy> _node;
    uint8_t _projection = 0;
    Color4F _color{0.2f, 0.3f, 0.47f, 1.0f};
    float _depth = 1.0f;
    int32_t _stencil = 1;
    int32_t _cullingMask = 1;
    uint8_t _clearFlags = 3;
    std::vector<std::string> _stages;
    RefPtr<FrameBuffer> _frameBuffer;
    float _near = 0.01f;
    float _far = 1000.0f;
    float _fov = 0.7853982f;
    Rect _rect{0, 0, 1, 1};
    float _orthoHeight = 10.0f;
    Mat4 _worldRT; // world rotation-translation, used without a node
    Vec3 _position;
    Mat4 _matView;
    Mat4 _matProj;
    Mat4 _matViewProj;
    Mat4 _matInvViewProj;
    int32_t _priority = 0;
};

} // namespace kelvo::renderer
