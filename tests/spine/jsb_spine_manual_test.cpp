// The hand-written spine functions from scripts: skeleton data built from texts and middleware
// textures, shared by UUID and counted, the page filters handed to the texture's callback once per
// parse, and the refusals (textures, scale, counts, renderer) that register nothing.
#include "kelvo/scripting/js-bindings/manual/jsb_spine_manual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonAnimation.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonDataMgr.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/spine/SpineScripts.h"

namespace {

using kelvo::testing::script::str;
using kelvo::testing::script::withStderr;

// Gives a test its own script engine and records the texture indices reported when skeleton data
// is destroyed. Scripts collect the texture callback's calls in params; the one page texture has
// index 4, so a 4 in params or destroyed is that texture.
class SpineManualTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(spinetest::startScripts());
        destroyed.clear();
        // The lambda keeps a pointer to this fixture inside a singleton, so TearDown has to unset
        // it before the fixture ends.
        spine::SkeletonDataMgr::getInstance()->setDestroyCallback([this](int32_t i) { destroyed.push_back(i); });
        str("var params = [];"
            "function page(index) { var t = new middleware.Texture2D(); t.setRealTextureIndex(index);"
            "  t.setPixelsWide(64); t.setPixelsHigh(64);"
            "  t.setTexParamCallback(function (i, min, mag, s, t) { params.push([i, min, mag, s, t].join(' ')); });"
            "  return t; }"
            "var pages = { 'minimal.png': page(4) };");
    }
    void TearDown() override {
        spine::SkeletonDataMgr::getInstance()->setDestroyCallback(nullptr);
        se::ScriptEngine::getInstance()->cleanup();
        kelvo::middleware::MiddlewareManager::destroyInstance();
    }

    std::vector<int32_t> destroyed;
};

TEST_F(SpineManualTest, DataIsParsedOncePerUuidAndCountedByItsUsers) {
    // The second call passes unusable texts, textures and scale and still returns the first
    // object: a known UUID is answered without reading the other arguments, yet counts as one more
    // user. params[0] holds index, min, mag, s and t.
    EXPECT_EQ(str("var a = spine.initSkeletonData('u1', minimalJson, minimalAtlas, pages, 1);"
                  "var b = spine.initSkeletonData('u1', 'not read', 'not read', 0, 'not read');"
                  "[a instanceof spine.SkeletonData, a === b, params.length, params[0]].join()"),
              "true,true,1,4 9729 9729 33071 33071");
    EXPECT_TRUE(spine::SkeletonDataMgr::getInstance()->hasSkeletonData("u1"));
    EXPECT_EQ(str("spine.retainSkeletonData('u1') === a"), "true");
    // Three users are counted by now, two from the init calls and one from retain, so two releases
    // leave one and the third destroys the data.
    str("spine.disposeSkeletonData('u1'); spine.disposeSkeletonData('u1');");
    EXPECT_TRUE(destroyed.empty()) << "one user is left";
    str("spine.disposeSkeletonData('u1')");
    EXPECT_EQ(destroyed, std::vector<int32_t>{4});
    EXPECT_FALSE(spine::SkeletonDataMgr::getInstance()->hasSkeletonData("u1"));
    EXPECT_EQ(str("spine.initSkeletonData('u1', minimalJson, minimalAtlas, pages, 1) instanceof spine.SkeletonData;"
                  "params.length"),
              "2")
        << "parsed again after the last release, filters again";
    str("spine.disposeSkeletonData('u1')");
}

TEST_F(SpineManualTest, RefusalsRegisterNothing) {
    struct Case {
        const char *script;
        const char *line; // on the standard error
    };
    // Textures are refused as a number, as an object with no native texture behind it, and when
    // the page name the atlas uses is missing. The scale '1' fails because text is not converted
    // to a number.
    const Case cases[] = {
        {"spine.initSkeletonData('u2', minimalJson, minimalAtlas, { 'minimal.png': 3 }, 1)", "Invalid textures!"},
        {"spine.initSkeletonData('u2', minimalJson, minimalAtlas, { 'minimal.png': {} }, 1)", "Invalid textures!"},
        {"spine.initSkeletonData('u2', minimalJson, minimalAtlas, { 'other.png': pages['minimal.png'] }, 1)",
         "Invalid textures!"},
        {"spine.initSkeletonData('u2', minimalJson, minimalAtlas, pages, '1')", "Invalid scale!"},
        {"spine.initSkeletonData('u2', minimalJson, minimalAtlas, pages)", "wrong number of arguments: 4, was expecting 5"},
        {"spine.disposeSkeletonData('u2', 1)", "wrong number of arguments: 2, was expecting 1"},
        {"spine.retainSkeletonData()", "wrong number of arguments: 0, was expecting 1"},
        {"spine.initSkeletonRenderer(3, 'u2')", "Failed to invoke js_register_spine_initSkeletonRenderer"},
    };
    for (const Case &c : cases) {
        auto [result, err] = withStderr(c.script);
        EXPECT_EQ(result, "undefined") << c.script;
        EXPECT_NE(err.find(c.line), std::string::npos) << c.script << "\n" << err;
        EXPECT_NE(err.find("[ERROR] Failed to invoke"), std::string::npos) << c.script;
        EXPECT_FALSE(spine::SkeletonDataMgr::getInstance()->hasSkeletonData("u2")) << c.script;
    }

    // Text the reader refuses: undefined without a failed call, and nothing registered.
    testing::internal::CaptureStdout();
    // Well-formed JSON with a number where the bones belong: the arguments pass and the failure
    // comes from the reader, which reports on standard output, hence the second capture.
    auto [result, err] = withStderr("spine.initSkeletonData('u2', '{\"bones\": 7}', minimalAtlas, pages, 1)");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "undefined");
    EXPECT_EQ(err, "");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "the reader's one line: " << out;
    EXPECT_FALSE(spine::SkeletonDataMgr::getInstance()->hasSkeletonData("u2"));
    // join turns undefined and null into empty text, so two bare commas mean that none of the
    // three calls returned a value for an unregistered UUID.
    EXPECT_EQ(str("[spine.retainSkeletonData('u2'), spine.disposeSkeletonData('u2'),"
                  " spine.initSkeletonRenderer(null, 'u2')].join()"),
              ",,");
}

TEST_F(SpineManualTest, ARendererTakesRegisteredData) {
    str("spine.initSkeletonData('u3', minimalJson, minimalAtlas, pages, 0.5)");
    auto renderer = kelvo::RefPtr<spine::SkeletonAnimation>::adopt(new spine::SkeletonAnimation());
    se::Value wrapped;
    // A script's node: its wrapper holds a reference of its own, which its collection gives back.
    ASSERT_TRUE(native_pointer_to_seval<spine::SkeletonRenderer>(renderer.get(), &wrapped));
    se::ScriptEngine::getInstance()->globalObject()->setProperty("node", wrapped);
    // An unknown UUID and a null node are both quiet no-ops that must leave the renderer without a
    // skeleton.
    EXPECT_EQ(str("spine.initSkeletonRenderer(node, 'nobody'); spine.initSkeletonRenderer(null, 'u3');"), "undefined");
    EXPECT_EQ(renderer->getSkeleton(), nullptr);
    str("spine.initSkeletonRenderer(node, 'u3')");
    ASSERT_NE(renderer->getSkeleton(), nullptr);
    EXPECT_EQ(renderer->getUUID(), "u3");
    EXPECT_NE(renderer->getState(), nullptr) << "the animation's own initialisation ran";
    // Gives back the use taken by the init call at the top; from here the renderer's own use keeps
    // the data alive.
    str("spine.disposeSkeletonData('u3')");
    EXPECT_TRUE(destroyed.empty()) << "the renderer still uses the data";
    // The node is held by this pointer, by the wrapper value and by the script global. All three
    // have to go before the collection can end the renderer, and with it the last use of the data.
    renderer = nullptr;
    wrapped.setUndefined();
    str("node = null;");
    se::ScriptEngine::getInstance()->garbageCollect();
    EXPECT_EQ(destroyed, std::vector<int32_t>{4});
}

} // namespace
