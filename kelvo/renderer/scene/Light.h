#pragma once
// A light that follows a scene node: the direction, position and colour values the renderer uploads,
// and, while it casts shadows, its shadow map and the view that renders it. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/Vec3.h"
#include "kelvo/renderer/gfx/FrameBuffer.h"
#include "kelvo/renderer/gfx/RenderBuffer.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::renderer {

class DeviceGraphics;
class View;

class Light : public Ref {
public:
    enum LightType : int32_t { DIRECTIONAL = 0, POINT = 1, SPOT = 2, AMBIENT = 3 };

    Light() = default;

    int32_t getType() const { return _type; }
    void setType(int32_t type) { _type = type; }
    const Vec3 &getColor() const { return _color; }
    // Colour and intensity also set the colour uniform, colour × intensity.
    void setColor(float r, float g, float b);
    float getIntensity() const { return _intensity; }
    void setIntensity(float intensity);
    float getRange() const { return _range; }
    void setRange(float range) { _range = range; }
    float getSpotAngle() const { return _spotAngle; }
    // Radians, the full cone; the spot uniform is cos(angle / 2).
    void setSpotAngle(float angle);
    float getSpotExp() const { return _spotExp; }
    void setSpotExp(float exponent);
    int32_t getShadowType() const { return _shadowType; }
    void setShadowType(int32_t type);
    uint32_t getShadowResolution() const { return _shadowResolution; }
    void setShadowResolution(uint32_t resolution);
    float getShadowBias() const { return _shadowBias; }
    void setShadowBias(float bias) { _shadowBias = bias; }
    float getShadowDarkness() const { return _shadowDarkness; }
    void setShadowDarkness(float darkness) { _shadowDarkness = darkness; }
    // Directional lights always report 1 for both.
    float getShadowMinDepth() const;
    void setShadowMinDepth(float depth) { _shadowMinDepth = depth; }
    float getShadowMaxDepth() const;
    void setShadowMaxDepth(float depth) { _shadowMaxDepth = depth; }
    float getShadowDepthScale() const { return _shadowDepthScale; }
    void setShadowDepthScale(float scale) { _shadowDepthScale = scale; }
    uint32_t getFrustumEdgeFalloff() const { return _frustumEdgeFalloff; }
    void setFrustumEdgeFalloff(uint32_t falloff) { _frustumEdgeFalloff = falloff; }
    float getShadowFrustumSize() const { return _shadowFrustumSize; }
    void setShadowFrustumSize(float size) { _shadowFrustumSize = size; }

    Texture2D *getShadowMap() const { return _shadowMap.get(); }
    FrameBuffer *getShadowFrameBuffer() const { return _shadowFrameBuffer.get(); }
    const Mat4 &getViewProjMatrix() const { return _viewProjMatrix; }
    // A copy of the view-projection matrix, under the name scripts know.
    Mat4 getViewPorjMatrix() const { return _viewProjMatrix; }
    const Vec3 &getColorUniform() const { return _colorUniform; }
    const Vec3 &getDirectionUniform() const { return _directionUniform; }
    const Vec3 &getPositionUniform() const { return _positionUniform; }
    float getSpotUniform() const { return _spotUniform; }
    float getSpotExpUniform() const { return _spotExpUniform; }
    bool needsShadowRebuild() const { return _shadowMapDirty; }

    // The node's world matrix, or the one set here for a light without a node.
    const Mat4 &getWorldMatrix() const;
    // For a light without a node: the world matrix, and its rotation and translation (scale dropped).
    void setWorldMatrix(const Mat4 &world);
    NodeProxy *getNode() const { return _node.get(); }
    void setNode(NodeProxy *node) { _node = node; }

    // Once per frame: the uniforms from the world transform; shadow targets made anew while shadows are on.
    void update(DeviceGraphics *device);
    // Fills the shadow view of this light for the given stages.
    void extractView(View *view, const std::vector<std::string> &stages);

private:
    void updateLightColor();
    void generateShadowMap(DeviceGraphics *device);
    void destroyShadowMap();

    RefPtr<NodeProxy> _node;
    int32_t _type = DIRECTIONAL;
    Vec3 _color{1, 1, 1};
    float _intensity = 1.0f;
    float _range = 1.0f;
    float _spotAngle = 1.0471976f;
    float _spotUniform = 0.8660254f; // cos(spot angle / 2)
    float _spotExp = 1.0f;
    float _spotExpUniform = 1.0f;
    Vec3 _directionUniform;
    Vec3 _positionUniform;
    Vec3 _colorUniform{1, 1, 1};
    int32_t _shadowType = 0;
    RefPtr<FrameBuffer> _shadowFrameBuffer;
    RefPtr<Texture2D> _shadowMap;
    RefPtr<RenderBuffer> _shadowDepthBuffer;
    bool _shadowMapDirty = false;
    uint32_t _shadowResolution = 1024;
    float _shadowBias = 0.0005f;
    float _shadowDarkness = 1.0f;
    float _shadowMinDepth = 1.0f;
    float _shadowMaxDepth = 1000.0f;
    float _shadowDepthScale = 50.0f;
    uint32_t _frustumEdgeFalloff = 0;
    Mat4 _viewProjMatrix;
    float _shadowFrustumSize = 50.0f;
    Mat4 _worldMatrix;
    Mat4 _worldRT;
    Vec3 _forward{0, 0, -1};
};

} // namespace kelvo::renderer
