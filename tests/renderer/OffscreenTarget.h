#pragma once
// What the GL render tests draw into and look through: a frame buffer of a colour texture and a
// depth (or depth and stencil) render buffer, and an orthographic camera over it at one unit per
// pixel.
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/FrameBuffer.h"
#include "kelvo/renderer/gfx/RenderBuffer.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/Camera.h"

namespace kelvo::renderer::testing {

// Null when the device refuses the texture or the frame buffer.
inline RefPtr<FrameBuffer> makeFrameBuffer(DeviceGraphics *device, int width, int height,
                                           GLenum depthFormat = GL_DEPTH24_STENCIL8) {
    Texture::Options options;
    options.width = static_cast<uint16_t>(width);
    options.height = static_cast<uint16_t>(height);
    auto color = RefPtr<Texture2D>::adopt(new Texture2D());
    auto target = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    if (!color->init(device, options) || !target->init(device, width, height)) {
        return nullptr;
    }
    RefPtr<RenderBuffer> depth = RenderBuffer::create(device, depthFormat, options.width, options.height);
    target->setColorBuffer(color.get(), 0);
    if (depthFormat == GL_DEPTH24_STENCIL8) {
        target->setDepthStencilBuffer(depth.get());
    } else {
        target->setDepthBuffer(depth.get());
    }
    return target;
}

// At z 10 looking down -z over a target `height` pixels high, the point (x, y) at its centre.
inline RefPtr<Camera> orthoCamera(FrameBuffer *target, int height, float x = 0, float y = 0) {
    auto camera = RefPtr<Camera>::adopt(new Camera());
    camera->setType(1);
    camera->setOrthoHeight(height / 2.0f);
    camera->setNear(1);
    camera->setFar(100);
    Mat4 world;
    Mat4::createTranslation(Vec3(x, y, 10), &world);
    camera->setWorldMatrix(world);
    camera->setFrameBuffer(target);
    return camera;
}

} // namespace kelvo::renderer::testing
