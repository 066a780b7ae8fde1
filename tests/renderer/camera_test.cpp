// Cameras and views: projection, screen conversions and view extraction, with a node and without.
#include "NodeUnit.h"

#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/scene/Camera.h"
#include "kelvo/renderer/scene/View.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvo;
using namespace kelvo::renderer;

namespace {

constexpr float kPi = 3.14159265f;

RefPtr<Camera> makeCamera() {
    return RefPtr<Camera>::adopt(new Camera());
}

// Points go to the screen and back on a 960 × 540 target. Screen y grows upwards, and screen z
// runs from 0 at the near plane to 1 at the far plane.
TEST(CameraTest, ScreenConversionsOfAPerspectiveCamera) {
    auto camera = makeCamera(); // at the origin, looking down -z, fov a quarter of pi
    Vec3 screen;
    camera->worldToScreen(&screen, Vec3(0, 0, -10), 960, 540);
    // A point on the view axis lands in the middle at whatever distance: 960 / 2 and 540 / 2.
    EXPECT_NEAR(screen.x, 480, 1e-3);
    EXPECT_NEAR(screen.y, 270, 1e-3);

    // The top edge of the view at distance 10 is tan(fov / 2) × 10 up.
    camera->worldToScreen(&screen, Vec3(0, 10 * std::tan(kPi / 8), -10), 960, 540);
    // Half the field of view is pi / 8, so the edge is about 4.14 up at distance 10 and maps to
    // the full height.
    EXPECT_NEAR(screen.y, 540, 1e-2);

    Vec3 world;
    camera->screenToWorld(&world, Vec3(480, 270, 0), 960, 540);
    // The camera looks down -z, so points in front of it have negative z.
    EXPECT_NEAR(world.z, -camera->getNear(), 1e-4);
    EXPECT_NEAR(world.x, 0, 1e-4);
    camera->screenToWorld(&world, Vec3(480, 270, 1), 960, 540);
    EXPECT_NEAR(world.z, -camera->getFar(), 1.0); // single precision at a 1e5 depth ratio
    // A round trip through the screen returns to the point.
    camera->worldToScreen(&screen, Vec3(3, -2, -40), 960, 540);
    // The depth 0.5 is not the depth the point was projected to, so the result is another point on
    // the same line of sight.
    camera->screenToWorld(&world, Vec3(screen.x, screen.y, 0.5f), 960, 540);
    // The camera is at the origin, so points on that line are multiples of (3, -2, -40). The ratio
    // of the z values gives the factor for x and y.
    const float t = world.z / -40.0f;
    EXPECT_NEAR(world.x, 3 * t, 1e-2);
    EXPECT_NEAR(world.y, -2 * t, 1e-2);
}

TEST(CameraTest, OrthographicVolumeSpansTheAspectTimesTheHeight) {
    auto camera = makeCamera();
    // 0x101 keeps 0x01 after the cut to 8 bits.
    camera->setType(0x101); // only the low 8 bits count
    EXPECT_EQ(camera->getType(), 1);
    // The height is measured from the centre. At 200 × 100 the aspect is 2, so the volume reaches
    // 10 up and 2 × 10 = 20 sideways, and (20, 10) is the top right corner.
    camera->setOrthoHeight(10);
    Vec3 screen;
    camera->worldToScreen(&screen, Vec3(20, 10, -1), 200, 100);
    EXPECT_NEAR(screen.x, 200, 1e-3);
    EXPECT_NEAR(screen.y, 100, 1e-3);
    Vec3 world;
    camera->screenToWorld(&world, Vec3(0, 50, 0), 200, 100);
    EXPECT_NEAR(world.x, -20, 1e-3);
    EXPECT_NEAR(world.z, -camera->getNear(), 1e-3);
}

TEST(CameraTest, ExtractedViewsTakeRectClearValuesAndTargetSize) {
    // The stub backend stands in for a GL context. It is created before the device and so also
    // outlives it.
    GLRecorder recorder(GLRecorder::Backend::Stub);
    gl_cache_reset();
    auto device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
    auto frameBuffer = RefPtr<FrameBuffer>::adopt(new FrameBuffer());
    ASSERT_TRUE(frameBuffer->init(device.get(), 512, 256));

    // The camera's rect is in fractions of the target. The 960 × 540 passed in applies when no
    // frame buffer is set; otherwise the frame buffer's 512 × 256 does, as in 0.25 × 512 = 128 and
    // 0.5 × 256 = 128.
    const struct {
        const char *what;
        Rect rect;
        bool withFrameBuffer;
        Rect expected;
    } cases[] = {
        {"whole target", {0, 0, 1, 1}, false, {0, 0, 960, 540}},
        {"right half", {0.5f, 0, 0.5f, 1}, false, {480, 0, 480, 540}},
        {"frame buffer size wins", {0, 0, 1, 1}, true, {0, 0, 512, 256}},
        {"fractions of the frame buffer", {0.25f, 0.5f, 0.5f, 0.5f}, true, {128, 128, 256, 128}},
    };
    for (const auto &c : cases) {
        auto camera = makeCamera();
        camera->setRect(c.rect.origin.x, c.rect.origin.y, c.rect.size.width, c.rect.size.height);
        if (c.withFrameBuffer) {
            camera->setFrameBuffer(frameBuffer.get());
        }
        auto view = RefPtr<View>::adopt(new View());
        camera->extractView(view.get(), 960, 540);
        EXPECT_EQ(view->rect.origin.x, c.expected.origin.x) << c.what;
        EXPECT_EQ(view->rect.origin.y, c.expected.origin.y) << c.what;
        EXPECT_EQ(view->rect.size.width, c.expected.size.width) << c.what;
        EXPECT_EQ(view->rect.size.height, c.expected.size.height) << c.what;
        EXPECT_EQ(view->frameBuffer, c.withFrameBuffer ? frameBuffer.get() : nullptr) << c.what;
    }

    auto camera = makeCamera();
    camera->setDepth(0.5f);
    camera->setStencil(7);
    camera->setClearFlags(5);
    camera->setColor(0.1f, 0.2f, 0.3f, 0.4f);
    camera->setCullingMask(6);
    camera->setStages({"opaque", "transparent"});
    auto view = RefPtr<View>::adopt(new View());
    // Extraction switches this on; a new view has it off.
    EXPECT_FALSE(view->cullingByID);
    camera->extractView(view.get(), 100, 100);
    EXPECT_EQ(view->depth, 0) << "the clear depth is truncated";
    EXPECT_EQ(view->stencil, 7);
    EXPECT_EQ(view->clearFlags, 5);
    EXPECT_EQ(view->color.b, 0.3f);
    EXPECT_EQ(view->cullingMask, 6);
    EXPECT_TRUE(view->cullingByID);
    EXPECT_EQ(view->stages, (std::vector<std::string>{"opaque", "transparent"}));
}

// The camera's pose comes from the world matrix it was given until a node is set, and from the
// node afterwards. In both cases scale has no part in the view.
TEST(CameraTest, ANodeDecidesTheViewAndWithoutOneTheSetWorldMatrixDoes) {
    auto camera = makeCamera();
    Mat4 world;
    Mat4::createTranslation(Vec3(0, 0, 10), &world);
    world.scale(2, 2, 2); // dropped
    camera->setWorldMatrix(world);
    EXPECT_EQ(camera->getPosition().z, 10);
    auto view = RefPtr<View>::adopt(new View());
    camera->extractView(view.get(), 100, 100);
    // The view matrix is the inverse of the pose, so z 10 turns into -10. Had the scale of 2 been
    // kept, m[0] would be 0.5.
    EXPECT_NEAR(view->matView.m[14], -10, 1e-5);
    EXPECT_NEAR(view->matView.m[0], 1, 1e-5);
    Vec3 position;
    view->getPosition(&position);
    EXPECT_NEAR(position.z, 10, 1e-5);

    NodeMemPool pool;
    // The unit registers its memory with the pool, so the pool must exist first.
    kelvo::testing::NodeUnit unit(pool, 0, 1);
    // The sine and cosine of 45 degrees, half of the quarter turn below.
    const float h = std::sqrt(0.5f);
    unit.setTRS(0, {0, 0, 5}, {0, h, 0, h}, {3, 3, 3}); // turned 90 degrees about y: looks down -x
    // The temporary reference ends with this statement, so the calls below rely on the camera
    // holding the node itself.
    camera->setNode(kelvo::testing::makeNode(0, 0).get());
    camera->extractView(view.get(), 100, 100);
    view->getPosition(&position);
    // The node's 5 replaces the 10 of the world matrix set earlier.
    EXPECT_NEAR(position.z, 5, 1e-5);
    Vec3 forward;
    view->getForward(&forward);
    EXPECT_NEAR(forward.x, 1, 1e-5) << "the view's z axis points back along the look direction";
    EXPECT_NEAR(forward.z, 0, 1e-5);
    Vec3 screen;
    // Ten units ahead of the node at (0, 0, 5) along -x, so the point is on the view axis and
    // lands at the middle, 50.
    camera->worldToScreen(&screen, Vec3(-10, 0, 5), 100, 100);
    EXPECT_NEAR(screen.x, 50, 1e-3);
    Vec3 nearPoint;
    camera->screenToWorld(&nearPoint, Vec3(50, 50, 0), 100, 100);
    // The near plane lies along -x now, and z stays at the node's 5.
    EXPECT_NEAR(nearPoint.x, -camera->getNear(), 1e-4);
    EXPECT_NEAR(nearPoint.z, 5, 1e-4);
}

// Identifiers come from a counter shared by the views of the whole process, so the test compares
// two in a row and not fixed numbers.
TEST(ViewTest, IdentifiersCountUpAndNewViewsHaveTheirDefaults) {
    auto a = RefPtr<View>::adopt(new View());
    auto b = RefPtr<View>::adopt(new View());
    EXPECT_EQ(b->getID(), a->getID() + 1);
    EXPECT_EQ(a->rect.size.width, 1);
    EXPECT_EQ(a->color.r, 0.3f);
    EXPECT_EQ(a->clearFlags, 3);
    EXPECT_EQ(a->shadowLight, nullptr);
}

} // namespace
