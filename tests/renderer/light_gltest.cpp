// Shadow targets of a light on a real GL context: every update makes a complete frame buffer.
#include "tests/renderer/GLContextFixture.h"

#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/Light.h"

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// Runs a light's shadow setup on a real GL context: each update's frame buffer is bound through
// the device and GL is asked whether it is complete. Stdout is captured from before the device is
// made, so an error line from the renderer fails the test too.
class LightGLTest : public kelvo::testing::GLContextFixture {};

TEST_F(LightGLTest, ShadowFrameBufferIsCompleteAfterEveryUpdate) {
    // Bindings remembered from earlier work could make the cache skip a call that this context
    // still needs.
    gl_cache_reset();
    ::testing::internal::CaptureStdout();
    auto device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
    auto light = RefPtr<Light>::adopt(new Light());
    light->setShadowType(1);
    light->setShadowResolution(128);
    // Updating repeatedly also covers replacing the targets of the previous round, not just making
    // the first ones.
    for (int frame = 0; frame < 3; ++frame) {
        light->update(device.get());
        ASSERT_NE(light->getShadowFrameBuffer(), nullptr);
        device->setFrameBuffer(light->getShadowFrameBuffer());
        EXPECT_EQ(gl.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE)) << frame;
        device->setFrameBuffer(nullptr);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("E/renderer"), std::string::npos) << out;
    EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
