// Scene lists: cameras, lights and views held by reference, priority order, the frame's models.
#include "kelvo/renderer/scene/Model.h"
#include "kelvo/renderer/scene/Scene.h"

#include <gtest/gtest.h>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

// Checks by reference counts what a scene keeps alive. Each object starts with the one reference
// of its handle, and every list entry adds another, so a count shows exactly how many entries
// exist. Closing an inner block shows what a destroyed scene or copied list gives back.
TEST(SceneTest, CamerasSortByPriorityAndRemovalTakesOneEntry) {
    auto a = RefPtr<Camera>::adopt(new Camera());
    auto b = RefPtr<Camera>::adopt(new Camera());
    auto c = RefPtr<Camera>::adopt(new Camera());
    a->setPriority(3);
    b->setPriority(1);
    c->setPriority(2);
    {
        Scene scene;
        scene.addCamera(a.get());
        scene.addCamera(b.get());
        scene.addCamera(c.get());
        scene.sortCameras();
        EXPECT_EQ(scene.getCamera(0), b.get());
        EXPECT_EQ(scene.getCamera(1), c.get());
        EXPECT_EQ(scene.getCamera(2), a.get());
        EXPECT_EQ(scene.getCamera(3), nullptr);

        scene.addCamera(a.get());
        // One for the handle and two for the list entries; a camera may be listed twice.
        EXPECT_EQ(a->getReferenceCount(), 3u);
        scene.removeCamera(a.get());
        EXPECT_EQ(scene.getCameraCount(), 3u);
        EXPECT_EQ(a->getReferenceCount(), 2u);
        scene.removeCamera(a.get());
        // No entry is left, so this second removal must change nothing.
        scene.removeCamera(a.get());
        EXPECT_EQ(scene.getCameraCount(), 2u);
        scene.setDebugCamera(c.get());
        scene.setDebugCamera(c.get());
        // Handle, list entry and debug camera make 3; setting the same debug camera again must not
        // make it 4.
        EXPECT_EQ(c->getReferenceCount(), 3u);
    }
    EXPECT_EQ(b->getReferenceCount(), 1u);
    EXPECT_EQ(c->getReferenceCount(), 1u);
}

TEST(SceneTest, LightsAndViewsAreHeldAndCopiesHoldTheirOwn) {
    auto light = RefPtr<Light>::adopt(new Light());
    auto view = RefPtr<View>::adopt(new View());
    Scene scene;
    scene.addLight(light.get());
    scene.addView(view.get());
    EXPECT_EQ(scene.getLight(0), light.get());
    EXPECT_EQ(scene.getLight(1), nullptr);
    {
        auto copy = scene.getLights();
        // Handle, scene and copied list; the copy's share ends with the block.
        EXPECT_EQ(light->getReferenceCount(), 3u);
    }
    EXPECT_EQ(light->getReferenceCount(), 2u);
    scene.removeLight(light.get());
    scene.removeView(view.get());
    EXPECT_EQ(scene.getLightCount(), 0u);
    EXPECT_EQ(view->getReferenceCount(), 1u);
}

TEST(SceneTest, ModelsAreListedForOneFrameAndResetMakesThemVisible) {
    Model first, second;
    first.setCullingMask(4);
    second.setCullingMask(0);
    Scene scene;
    scene.addModel(&first);
    scene.addModel(&second);
    scene.reset();
    // -1 has all bits set, so even the model whose mask was 0 becomes visible.
    EXPECT_EQ(first.getCullingMask(), -1);
    EXPECT_EQ(second.getCullingMask(), -1);
    scene.removeModels();
    EXPECT_TRUE(scene.getModels().empty());
}

} // namespace
