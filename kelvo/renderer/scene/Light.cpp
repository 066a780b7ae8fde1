/*
 * Keeps a light's derived values in step with its settings and builds what its shadow pass needs.
 * The setters refresh the color and spot uniforms at once, while direction and position wait for
 * update, which reads the world transform and replaces the shadow targets. extractView has to
 * follow update in the same frame, because it hands the new frame buffer to the view. It also
 * stores the view-projection matrix that the renderer later uploads for the surfaces receiving the
 * shadow.
 */
#include "kelvo/renderer/scene/Light.h"

#include "kelvo/renderer/gfx/RendererLog.h"
#include "kelvo/renderer/scene/View.h"

#include <cmath>

namespace kelvo::renderer {

void Light::setColor(float r, float g, float b) {
    _color = Vec3(r, g, b);
    updateLightColor();
}

void Light::setIntensity(float intensity) {
    _intensity = intensity;
    updateLightColor();
}

// The product is not clamped: color (1, 0.5, 0) at intensity 2 gives (2, 1, 0).
void Light::updateLightColor() {
    _colorUniform = Vec3(_color.x * _intensity, _color.y * _intensity, _color.z * _intensity);
}

void Light::setSpotAngle(float angle) {
    _spotAngle = angle;
    _spotUniform = std::cos(angle * 0.5f);
}

void Light::setSpotExp(float exponent) {
    _spotExp = exponent;
    _spotExpUniform = exponent;
}

void Light::setShadowType(int32_t type) {
    // Going from off to on raises the flag; switching between two nonzero types does not. update
    // makes new targets whether or not it is set.
    if (_shadowType == 0 && type != 0) {
        _shadowMapDirty = true;
    }
    _shadowType = type;
}

void Light::setShadowResolution(uint32_t resolution) {
    if (_shadowResolution != resolution) {
        _shadowMapDirty = true;
        _shadowResolution = resolution;
    }
}

float Light::getShadowMinDepth() const {
    return _type == DIRECTIONAL ? 1.0f : _shadowMinDepth;
}

float Light::getShadowMaxDepth() const {
    return _type == DIRECTIONAL ? 1.0f : _shadowMaxDepth;
}

// The node's matrix wins whenever it exists. The result is a reference, so it follows later
// changes of the matrix behind it.
const Mat4 &Light::getWorldMatrix() const {
    if (_node && _node->getWorldMatrix() != nullptr) {
        return *_node->getWorldMatrix();
    }
    return _worldMatrix;
}

void Light::setWorldMatrix(const Mat4 &world) {
    _worldMatrix = world;
    Quaternion rotation;
    Vec3 translation;
    world.decompose(nullptr, &rotation, &translation);
    Mat4::createTranslation(translation, &_worldRT);
    _worldRT.rotate(rotation);
}

void Light::update(DeviceGraphics *device) {
    _worldMatrix = getWorldMatrix();
    // The fourth component 0 keeps the translation out, so moving a light never changes its
    // direction. An identity matrix gives (0, 0, -1).
    _worldMatrix.transformVector(_forward.x, _forward.y, _forward.z, 0.0f, &_directionUniform);
    _worldMatrix.getTranslation(&_positionUniform);

    destroyShadowMap();
    if (_shadowType != 0) {
        generateShadowMap(device);
        _shadowMapDirty = false;
    }
}

void Light::destroyShadowMap() {
    // The three targets are assigned together in generateShadowMap, so testing the map answers for
    // all of them.
    if (!_shadowMap) {
        return;
    }
    _shadowMap = nullptr;
    _shadowDepthBuffer = nullptr;
    _shadowFrameBuffer = nullptr;
}

void Light::generateShadowMap(DeviceGraphics *device) {
    // Sizes are 16-bit in the device objects.
    const auto size = static_cast<uint16_t>(_shadowResolution > 0xFFFF ? 0xFFFF : _shadowResolution);
    Texture::Options options;
    options.width = size;
    options.height = size;
    options.wrapS = GL_CLAMP_TO_EDGE;
    options.wrapT = GL_CLAMP_TO_EDGE;
    auto map = RefPtr<Texture2D>::adopt(new Texture2D());
    if (!map->init(device, options)) {
        return;
    }
    RefPtr<RenderBuffer> depth = RenderBuffer::create(device, GL_DEPTH_COMPONENT16, size, size);
    auto frameBuffer = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    if (!depth || !frameBuffer->init(device, size, size)) {
        return;
    }
    frameBuffer->setColorBuffer(map.get(), 0);
    frameBuffer->setDepthBuffer(depth.get());
    // The members are set only after every object has been made. Since update has already dropped
    // the old targets, a failure on the way leaves all three null.
    _shadowMap = std::move(map);
    _shadowDepthBuffer = std::move(depth);
    _shadowFrameBuffer = std::move(frameBuffer);
}

void Light::extractView(View *view, const std::vector<std::string> &stages) {
    view->shadowLight = this;
    const auto size = static_cast<float>(_shadowResolution);
    view->rect = Rect(0, 0, size, size);
    view->color = Color4F(1, 1, 1, 1);
    view->depth = 1;
    view->stencil = 1;
    view->clearFlags = 3;
    view->stages = stages;
    view->frameBuffer = _shadowFrameBuffer.get();

    Mat4 worldRT = _worldRT;
    if (_node) {
        _node->computeWorldRotTrans(&worldRT);
    }
    switch (_type) {
    case DIRECTIONAL: {
        view->matView = worldRT.getInversed();
        // Half the frustum size on each side: the default 50 gives a volume from -25 to 25 in x
        // and y.
        const float x = _shadowFrustumSize * 0.5f;
        // The stored depths: the getters report 1 for both, which would make an empty volume.
        Mat4::createOrthographicOffCenter(-x, x, -x, x, _shadowMinDepth, _shadowMaxDepth, &view->matProj);
        break;
    }
    case SPOT:
        view->matView = worldRT.getInversed();
        // The angle is stored in radians but passed in degrees, so the default 1.0471976 becomes
        // about 60. The aspect is 1 because the map is square.
        Mat4::createPerspective(_spotAngle * 180.0f / 3.1415926f, 1.0f, _shadowMinDepth, _shadowMaxDepth,
                                &view->matProj);
        break;
    case POINT:
    case AMBIENT:
        break;
    default:
        rendererLog("W/renderer (167): Shadow of this light type is not supported");
        break;
    }
    Mat4::multiply(view->matProj, view->matView, &view->matViewProj);
    view->matInvViewProj = view->matViewProj.getInversed();
    _viewProjMatrix = view->matViewProj;
    // -1 has every bit set, so the mask excludes no group of nodes.
    view->cullingMask = -1;
    // As on a new view: a pooled view may have been a camera's, and shadows must not depend on that.
    view->cullingByID = false;
}

} // namespace kelvo::renderer
