// Middleware textures and sprite frames: the renderer texture's references, the parameter
// callback, and what a frame copies.
#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/editor-support/middleware/SpriteFrame.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/renderer/gfx/Texture2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace kelvo;

namespace {

// A new object starts with one reference, which belongs to the test. setNativeTexture takes a
// second and gives back the one it held on the texture before, so a count of 1 means the wrapper
// has let go.
TEST(MiddlewareTexture, NativeTextureIsRetainedOnceAndReleasedWhenReplaced) {
    auto *texture = new middleware::Texture2D();
    auto *first = new renderer::Texture2D();
    auto *second = new renderer::Texture2D();
    texture->setNativeTexture(first);
    texture->setNativeTexture(first);
    EXPECT_EQ(first->getReferenceCount(), 2u) << "setting the same texture again changes nothing";
    texture->setNativeTexture(second);
    EXPECT_EQ(first->getReferenceCount(), 1u);
    EXPECT_EQ(texture->getNativeTexture(), second);
    texture->setNativeTexture(nullptr);
    EXPECT_EQ(second->getReferenceCount(), 1u);
    texture->setNativeTexture(second);
    texture->release(); // its destructor gives the texture back
    EXPECT_EQ(second->getReferenceCount(), 1u);
    // The test's own references go last; the counts above could not be read from a deleted
    // texture.
    first->release();
    second->release();
}

TEST(MiddlewareTexture, TexParametersReachTheCallbackWithTheIndex) {
    middleware::Texture2D texture;
    texture.setTexParameters({1, 2, 3, 4}); // no callback: nothing
    std::string got;
    // A negative index shows that the value is passed on with its sign.
    texture.setRealTextureIndex(-7);
    texture.setTexParamCallback([&](int32_t index, uint32_t minF, uint32_t magF, uint32_t s, uint32_t t) {
        got = std::to_string(index) + " " + std::to_string(minF) + " " + std::to_string(magF) + " " +
              std::to_string(s) + " " + std::to_string(t);
    });
    // The callback gets the four values in the order given; in decimal they are 9729, 9728, 33071
    // and 10497.
    texture.setTexParameters({0x2601, 0x2600, 0x812F, 0x2901});
    EXPECT_EQ(got, "-7 9729 9728 33071 10497");
    texture.setTexParamCallback(nullptr);
    got.clear();
    texture.setTexParameters({1, 2, 3, 4});
    EXPECT_EQ(got, "");
}

TEST(MiddlewareSpriteFrame, CreateCopiesTheRegionAndLeavesTheAnchorUnset) {
    ReleasePoolStack::getInstance();
    auto *texture = new middleware::Texture2D();
    {
        // The frame belongs to this pool. Leaving the block drains it, which deletes the frame and
        // with it the frame's reference to the texture, so the frame must not be used after the
        // block.
        ReleasePool pool("frame test");
        middleware::SpriteFrame *frame =
            middleware::SpriteFrame::createWithTexture(texture, Rect(1, 2, 30, 40), true, Vec2(3, -4), Size(32, 48));
        EXPECT_EQ(texture->getReferenceCount(), 2u);
        EXPECT_EQ(frame->getTexture(), texture);
        EXPECT_EQ(frame->getRect().origin.y, 2);
        EXPECT_EQ(frame->getRect().size.width, 30);
        EXPECT_TRUE(frame->isRotated());
        EXPECT_EQ(frame->getOffset().y, -4);
        EXPECT_EQ(frame->getOriginalSize().height, 48);
        // NaN marks the anchor as unset and equals nothing, not even itself, so isnan is used
        // rather than a comparison.
        EXPECT_TRUE(std::isnan(frame->getAnchorPoint().x));
        EXPECT_TRUE(std::isnan(frame->getAnchorPoint().y));
    }
    EXPECT_EQ(texture->getReferenceCount(), 1u) << "the drained pool deleted the frame";
    texture->release();
}

} // namespace
