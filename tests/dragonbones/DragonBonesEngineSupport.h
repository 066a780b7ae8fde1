#pragma once
// Shared helpers of the DragonBones engine-side tests: the factory singleton over the stub GL, a
// node with a custom assembler and an effect, middleware textures with native textures, and the
// engine's teardown of the runtime.
#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/dragonbones-integration/KLArmatureDisplay.h"
#include "kelvo/editor-support/dragonbones-integration/KLFactory.h"
#include "kelvo/editor-support/dragonbones-integration/KLSlot.h"
#include "kelvo/editor-support/dragonbones-integration/KLTextureAtlasData.h"
#include "kelvo/editor-support/dragonbones-integration/RuntimeTeardown.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "tests/dragonbones/DragonBonesTestSupport.h"
#include "tests/editor-support/ParticleNode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace dbtest {

// A middleware texture of the given size over a native texture of the device (a GL name of its own).
inline kelvo::RefPtr<kelvo::middleware::Texture2D> makeTexture(int width, int height) {
    auto texture = kelvo::RefPtr<kelvo::middleware::Texture2D>::adopt(new kelvo::middleware::Texture2D());
    texture->setPixelsWide(width);
    texture->setPixelsHigh(height);
    auto native = kelvo::RefPtr<kelvo::renderer::Texture2D>::adopt(new kelvo::renderer::Texture2D());
    kelvo::renderer::Texture::Options options;
    options.width = static_cast<uint16_t>(width);
    options.height = static_cast<uint16_t>(height);
    EXPECT_TRUE(native->init(kelvo::renderer::DeviceGraphics::getInstance(), options));
    texture->setNativeTexture(native.get());
    return texture;
}

// The engine's teardown of the runtime, its report kept off the test output; the objects left.
inline std::size_t tearDownRuntime() {
    ::testing::internal::CaptureStdout();
    const std::size_t leaks = dragonBones::cleanupDragonBonesRuntime();
    const std::string report = ::testing::internal::GetCapturedStdout();
    if (leaks != 0)
        std::fputs(report.c_str(), stderr);
    return leaks;
}

// The script engine's cleanup, which ends the wrappers and then tears the runtime down; what that
// teardown printed (the objects it counted and any it could not give back).
inline std::string cleanupEngine() {
    ::testing::internal::CaptureStdout();
    se::ScriptEngine::getInstance()->cleanup();
    return ::testing::internal::GetCapturedStdout();
}

// The factory over the stub GL with a bound node; the engine's teardown after each test.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.setLogging(false);
        kelvo::renderer::gl_cache_reset();
        ::testing::internal::CaptureStdout();
        kelvo::renderer::DeviceGraphics::getInstance();
        ::testing::internal::GetCapturedStdout();
        factory = dragonBones::KLFactory::getFactory();
    }
    void TearDown() override {
        EXPECT_EQ(tearDownRuntime(), 0u) << "runtime objects leaked";
        kelvo::middleware::MiddlewareManager::destroyInstance();
    }

    // Parses the named skeleton and atlas of tests/dragonbones/data with a texture of the atlas's size.
    dragonBones::KLTextureAtlasData *load(const std::string &prefix) {
        const std::string ske = readFile(prefix + "_ske.json");
        const std::string tex = readFile(prefix + "_tex.json");
        EXPECT_NE(factory->parseDragonBonesData(ske.c_str(), prefix), nullptr);
        auto *atlas = static_cast<dragonBones::KLTextureAtlasData *>(
            factory->parseTextureAtlasData(tex.c_str(), nullptr, prefix));
        EXPECT_NE(atlas, nullptr);
        textures.push_back(makeTexture(static_cast<int>(atlas->width), static_cast<int>(atlas->height)));
        atlas->setRenderTexture(textures.back().get());
        return atlas;
    }

    // One update and one render pass of the middleware manager.
    void frame(float dt = 0.0f) {
        kelvo::middleware::MiddlewareManager::getInstance()->update(dt);
        kelvo::middleware::MiddlewareManager::getInstance()->render(dt);
    }

    kelvo::renderer::GLRecorder recorder;
    dragonBones::KLFactory *factory = nullptr;
    std::vector<kelvo::RefPtr<kelvo::middleware::Texture2D>> textures;
    kelvo::testing::ParticleNode node;
};

} // namespace dbtest
