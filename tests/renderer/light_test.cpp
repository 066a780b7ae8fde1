// Lights: colour, spot and shadow settings, the uniforms from the world transform and shadow views.
#include "NodeUnit.h"

#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/Light.h"
#include "kelvo/renderer/scene/View.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// Sets properties on a Light and checks what it derives from them. Colour and spot values follow
// their setters at once, while the transform uniforms and the shadow targets wait for update. With
// a shadow type set, update makes a shadow map and frame buffer on the device, and extractView
// then fills a View that renders into them. GL is a stub here, so no context is needed, and each
// test starts with a reset cache and a new device.
constexpr float kPi = 3.14159265f;

class LightTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl_cache_reset();
        device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
    }
    // adopt takes over the reference a new object starts with, so the returned pointer is its only
    // owner.
    static RefPtr<Light> makeLight() { return RefPtr<Light>::adopt(new Light()); }
    // Declared before the device on purpose: members are destroyed in reverse order, so the device
    // lets go of its GL objects while the recorder still exists.
    GLRecorder recorder{GLRecorder::Backend::Stub};
    RefPtr<DeviceGraphics> device;
};

TEST_F(LightTest, ColourUniformIsColourTimesIntensity) {
    auto light = makeLight();
    // No colour has been set, so the 2 in the uniform comes from a default of 1 per channel times
    // the intensity.
    light->setIntensity(2);
    EXPECT_EQ(light->getColorUniform().x, 2);
    EXPECT_EQ(light->getColorUniform().z, 2);
    // The intensity of 2 still applies: 0.5, 1, 0 becomes 1, 2, 0.
    light->setColor(0.5f, 1, 0);
    EXPECT_EQ(light->getColorUniform().x, 1);
    EXPECT_EQ(light->getColorUniform().y, 2);
    EXPECT_EQ(light->getColorUniform().z, 0);
    light->setSpotAngle(kPi / 2);
    // The uniform is the cosine of half the cone angle: 90 degrees gives cos 45, about 0.707.
    EXPECT_NEAR(light->getSpotUniform(), std::cos(kPi / 4), 1e-6);
    light->setSpotExp(3);
    EXPECT_EQ(light->getSpotExpUniform(), 3);
}

TEST_F(LightTest, ShadowDepthsAndRebuildMark) {
    auto light = makeLight();
    // A new light is directional. The depths are stored all the same and show up once the type
    // becomes SPOT.
    light->setShadowMinDepth(2);
    light->setShadowMaxDepth(20);
    EXPECT_EQ(light->getShadowMinDepth(), 1) << "directional lights report 1";
    EXPECT_EQ(light->getShadowMaxDepth(), 1);
    light->setType(Light::SPOT);
    EXPECT_EQ(light->getShadowMinDepth(), 2);
    EXPECT_EQ(light->getShadowMaxDepth(), 20);

    EXPECT_FALSE(light->needsShadowRebuild());
    // 1024 is what a new light already has, so this call must not set the mark.
    light->setShadowResolution(1024);
    EXPECT_FALSE(light->needsShadowRebuild()) << "the same resolution changes nothing";
    light->setShadowResolution(256);
    EXPECT_TRUE(light->needsShadowRebuild());
    light->update(device.get());
    EXPECT_TRUE(light->needsShadowRebuild()) << "only a shadow map made clears the mark";
    light->setShadowType(1);
    light->update(device.get());
    EXPECT_FALSE(light->needsShadowRebuild());
    // Going from 0 to a shadow type marks the light even though no update ran in between to drop
    // the old targets.
    light->setShadowType(0);
    light->setShadowType(2);
    EXPECT_TRUE(light->needsShadowRebuild()) << "shadows switched on";
}

TEST_F(LightTest, UniformsFollowTheNodeOrTheSetWorldMatrix) {
    auto light = makeLight();
    light->update(device.get());
    EXPECT_EQ(light->getDirectionUniform().z, -1) << "no node: identity";

    NodeMemPool pool;
    kelvo::testing::NodeUnit unit(pool, 0, 1);
    auto node = kelvo::testing::makeNode(0, 0);
    Mat4 world; // turned 90 degrees about y, at (1, 2, 3): forward becomes -x
    Mat4::createTranslation(Vec3(1, 2, 3), &world);
    // Sine and cosine of half the 90 degree turn are both sqrt(0.5), about 0.707, which makes (0,
    // h, 0, h) a unit quaternion.
    const float h = std::sqrt(0.5f);
    world.rotate(Quaternion(0, h, 0, h));
    *node->getWorldMatrix() = world;
    light->setNode(node.get());
    light->setWorldMatrix(Mat4()); // a node's matrix wins
    light->update(device.get());
    EXPECT_NEAR(light->getDirectionUniform().x, -1, 1e-6);
    EXPECT_NEAR(light->getDirectionUniform().z, 0, 1e-6);
    EXPECT_EQ(light->getPositionUniform().y, 2);

    // Without a node the matrix handed to setWorldMatrix is used, so the same transform gives the
    // same direction.
    auto free = makeLight();
    free->setWorldMatrix(world);
    free->update(device.get());
    EXPECT_NEAR(free->getDirectionUniform().x, -1, 1e-6);
    EXPECT_EQ(free->getPositionUniform().z, 3);
}

TEST_F(LightTest, ShadowViewsProjectByLightType) {
    auto light = makeLight();
    light->setType(Light::SPOT);
    light->setShadowType(1);
    light->setShadowResolution(256);
    light->setShadowMinDepth(1);
    light->setShadowMaxDepth(100);
    // update has to come before extractView, because the view takes over the frame buffer made
    // here.
    light->update(device.get());
    ASSERT_NE(light->getShadowFrameBuffer(), nullptr);
    EXPECT_EQ(light->getShadowMap()->getWidth(), 256);

    auto view = RefPtr<View>::adopt(new View());
    light->extractView(view.get(), {"shadowcast"});
    EXPECT_EQ(view->shadowLight, light.get());
    EXPECT_EQ(view->frameBuffer, light->getShadowFrameBuffer());
    EXPECT_EQ(view->rect.size.width, 256);
    EXPECT_EQ(view->clearFlags, 3);
    EXPECT_EQ(view->cullingMask, -1);
    EXPECT_FALSE(view->cullingByID) << "shadow views take only models every view sees";
    Mat4 expected;
    // No spot angle is set, and the projection is expected at 60 degrees. The aspect is 1 because
    // the shadow map is square, and near and far are the depths 1 and 100 set above.
    Mat4::createPerspective(60, 1, 1, 100, &expected);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(view->matProj.m[i], expected.m[i], 1e-4) << i;
    }
    EXPECT_EQ(light->getViewProjMatrix().m[0], view->matViewProj.m[0]);

    // No update is needed after this change: extractView works from the current settings. The
    // frustum size is the full width, so 20 spans -10 to 10. Far is the stored 100, although
    // getShadowMaxDepth reports 1 for a directional light.
    light->setType(Light::DIRECTIONAL);
    light->setShadowFrustumSize(20);
    light->extractView(view.get(), {"shadowcast"});
    Mat4::createOrthographicOffCenter(-10, 10, -10, 10, 1, 100, &expected);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(view->matProj.m[i], expected.m[i], 1e-5) << i;
    }

    // Unsupported types keep the view's matrices and say so.
    light->setType(5);
    const Mat4 before = view->matProj;
    ::testing::internal::CaptureStdout();
    light->extractView(view.get(), {"shadowcast"});
    // The whole captured text is compared, including the number and the missing line break, so a
    // change to the log format breaks this check.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "W/renderer (167): Shadow of this light type is not supported");
    EXPECT_EQ(view->matProj.m[0], before.m[0]);
}

TEST_F(LightTest, ShadowTargetsAreMadeAnewEachUpdateAndGoWithTheShadows) {
    auto light = makeLight();
    light->setShadowType(1);
    light->update(device.get());
    // Holding the first frame buffer keeps its address in use, so the new one cannot land there
    // and make the pointer comparison below meaningless.
    RefPtr<FrameBuffer> first = light->getShadowFrameBuffer();
    light->update(device.get());
    EXPECT_NE(light->getShadowFrameBuffer(), first.get());
    EXPECT_EQ(first->getReferenceCount(), 1u) << "the old targets are let go";
    light->setShadowType(0);
    // The targets go in update, not in setShadowType.
    light->update(device.get());
    EXPECT_EQ(light->getShadowMap(), nullptr);
    EXPECT_EQ(light->getShadowFrameBuffer(), nullptr);
}

} // namespace
