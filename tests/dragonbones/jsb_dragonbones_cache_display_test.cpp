// The engine's DragonBones classes from scripts, over the factory singleton and the stub GL: slots
// and their textures and displays, atlases and their render textures, and cache displays (their
// events, their schedule and what is left of them after dispose).
#include <gtest/gtest.h>

#include <string>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/editor-support/dragonbones-integration/ArmatureCache.h"
#include "kelvo/editor-support/dragonbones-integration/KLArmatureCacheDisplay.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_dragonbones_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_editor_support_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_manual.h"
#include "tests/dragonbones/DragonBonesEngineSupport.h"
#include "tests/scripting/ScriptEval.h"

namespace {

using kelvo::testing::script::eval;
using kelvo::testing::script::give;
using kelvo::testing::script::runCases;
using kelvo::testing::script::str;
using namespace dragonBones;

void drainAutoreleasePool() {
    kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
}

class DragonBonesCacheDisplayBindingsTest : public dbtest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(kelvo::testing::script::startEngine(
            {register_all_gfx, register_all_renderer, register_all_kelvox_editor_support,
             register_all_kelvox_dragonbones, register_all_dragonbones_manual}));
        atlas = load("mecha_1406");
        armature = factory->buildArmature("mecha_1406");
        ASSERT_NE(armature, nullptr);
        armature->advanceTime(0.0f);
        give("atlas", static_cast<TextureAtlasData *>(atlas));
        give("armature", armature);
        give("node", node.node.get());
        give("effect", node.effect.get());
        eval("var slot = armature.getSlot('calf_l'), bone = armature.getBone('root');");
    }
    void TearDown() override {
        ArmatureCacheMgr::destroyInstance();
        drainAutoreleasePool();
        // The engine's cleanup ends the wrappers, then gives the runtime's objects back.
        const std::string report = dbtest::cleanupEngine();
        EXPECT_NE(report.find("dragonbones object remained count: 0\n"), std::string::npos) << report;
        drainAutoreleasePool();
        EngineFixture::TearDown();
    }

    KLTextureAtlasData *atlas = nullptr;
    Armature *armature = nullptr;
};

TEST_F(DragonBonesCacheDisplayBindingsTest, SlotsAndAtlasesOfTheEngine) {
    kelvo::middleware::Texture2D *texture = textures.front().get();
    const unsigned held = texture->getReferenceCount();
    runCases({
        {"slot instanceof dragonBones.KLSlot && atlas instanceof dragonBones.KLTextureAtlasData &&"
         " atlas.getTexture('mecha_1406_folder/calf_l') instanceof dragonBones.KLTextureData",
         "true", ""},
        {"var t = atlas.getRenderTexture(); t instanceof middleware.Texture2D && slot.getTexture() === t &&"
         " slot.getTexture() === t",
         "true", ""},
        {"slot.updateWorldMatrix(); slot.updateWorldMatrix(1)", "undefined",
         "wrong number of arguments: 1, was expecting 0"},
    });
    // A new wrapper of the reference-counted texture holds one reference.
    EXPECT_EQ(texture->getReferenceCount(), held + 1);

    runCases({
        // A texture replaced by another is given back; regions keep the frames they have.
        {"var other = new middleware.Texture2D(); atlas.setRenderTexture(other);"
         "atlas.getRenderTexture() === other && slot.getTexture() === t",
         "true", ""},
        {"atlas.setRenderTexture(other); atlas.getRenderTexture() === other", "true", ""},
    });
    EXPECT_EQ(texture->getReferenceCount(), held) << "the atlas gave its reference back";
    runCases({
        {"atlas.setRenderTexture(null); [atlas.getRenderTexture(), slot.getTexture()].join()", ",", ""},
        {"atlas.setRenderTexture(t); slot.getTexture() === t", "true", ""},
        {"atlas.setRenderTexture(bone)", "undefined",
         "js_kelvox_dragonbones_KLTextureAtlasData_setRenderTexture : Error processing arguments"},
        {"slot.displayIndex = -1; slot.getTexture()", "null", ""},
        {"dragonBones.KLSlot.prototype.getTexture.call(bone)", "undefined",
         "js_kelvox_dragonbones_KLSlot_getTexture : Invalid Native Object"},
    });
}

// An image slot shows itself; a child armature shows through its display; nothing that the runtime
// would take for an armature when it is none, and no armature that would hold itself.
TEST_F(DragonBonesCacheDisplayBindingsTest, SlotDisplays) {
    Armature *child = factory->buildArmature("mecha_1406");
    ASSERT_NE(child, nullptr);
    give("child", child);
    runCases({
        {"slot.getDisplay() === slot", "true", ""},
        {"slot.setDisplay(null, 0); [slot.getDisplay(), slot.getChildArmature()].join()", ",", ""},
        {"slot.setDisplay(slot, 0); slot.getDisplay() === slot", "true", ""},
        {"slot.setDisplay(child, 1); slot.getChildArmature() === child && child.getParent() === slot", "true", ""},
        {"armature.getSlot('thigh_l').setDisplay(child, 1)", "undefined",
         "Convert se::Value to dragonBones::DBKLSprite failed!"},
        {"child.getSlot('calf_l').setDisplay(armature, 1)", "undefined",
         "Convert se::Value to dragonBones::DBKLSprite failed!"},
        {"child.getSlot('calf_l').setChildArmature(armature)", "undefined",
         "js_kelvox_dragonbones_Slot_setChildArmature : Error processing arguments"},
        {"slot.setDisplay(armature, 1)", "undefined", "DBKLSprite failed!"},
        {"slot.setDisplay(slot, 1)", "undefined", "DBKLSprite failed!"},
        {"slot.setDisplay(child, 0)", "undefined", "DBKLSprite failed!"},
        {"slot.setDisplay(bone, 0)", "undefined", "DBKLSprite failed!"},
        {"slot.setDisplay(armature.getSlot('thigh_l'), 0)", "undefined", "DBKLSprite failed!"},
        {"slot.setDisplay(slot, 'x')", "undefined", "Convert se::Value to dragonBones::DisplayType failed!"},
        {"slot.setDisplay(slot)", "undefined", "wrong number of arguments: 1, was expecting 2"},
        {"slot.setDisplay(slot, 0); slot.getChildArmature() === null && slot.getDisplay() === slot", "true", ""},
    });
    // A disposed armature goes back to its pool at the runtime's next advance.
    eval("child.dispose();");
    frame();
    runCases({{"child.getName()", "undefined", "Invalid Native Object"}});
}

// A cache display over mecha_1406's private cache, with a script callback counting its events.
const char *kCountingDisplay =
    "var display = new dragonBones.KLArmatureCacheDisplay('mecha_1406', 'mecha_1406', 'mecha_1406', false);"
    "var counts = {start: 0, complete: 0, loopComplete: 0}, events = [], receivers = [];"
    "display.setDBEventCallback(function (e) {"
    "  if (e === null) { counts.none = (counts.none || 0) + 1; return; }"
    "  counts[e.type]++; events.push(e); receivers.push(this);"
    "});"
    "['start', 'complete', 'loopComplete'].forEach(function (t) { display.addDBEventListener(t); });"
    "function run(n) { for (var i = 0; i < n; ++i) display.update(1 / 60); }"
    "function tally() { return counts.start + ',' + counts.complete + ',' + counts.loopComplete; }";

TEST_F(DragonBonesCacheDisplayBindingsTest, CacheDisplayEvents) {
    eval(kCountingDisplay);
    runCases({
        {"display.getTimeScale() + ',' + (display.armature() instanceof dragonBones.Armature) + ',' +"
         " (display.getAnimation() === display.armature().getAnimation())",
         "1,true,true", ""},
        {"display.setTimeScale(2); display.getTimeScale()", "2", ""},
        {"display.setTimeScale(1); display.playAnimation('walk', 1); var loop = 0;"
         "while (counts.complete === 0 && loop < 10000) { display.update(1 / 60); ++loop; }"
         "tally() + ',' + (loop > 1)",
         "1,1,1,true", ""},
        // One more loop's worth after the last play: nothing more.
        {"run(loop); tally()", "1,1,1", ""},
        {"display.playAnimation('walk', 2); run(3 * loop); tally()", "2,3,3", ""},
        // Endless: a complete and a loopComplete per loop, one start.
        {"display.playAnimation('walk', 0); run(3 * loop + 1); tally()", "3,6,6", ""},
        // Every event is the display's own event object, the callback called on the display.
        {"events.every(function (e) { return e === events[0]; }) &&"
         " receivers.every(function (r) { return r === display; })",
         "true", ""},
        {"display.removeDBEventListener('start'); display.playAnimation('walk', 1); run(loop + 1); tally()", "3,7,7",
         ""},
        {"display.playAnimation('walk', true); run(3 * loop); tally()", "3,8,8", ""},
        {"display.playAnimation('walk', 'x')", "undefined",
         "js_kelvox_dragonbones_KLArmatureCacheDisplay_playAnimation : Error processing arguments"},
        {"display.addDBEventListener('start', 'complete')", "undefined",
         "wrong number of arguments: 2, was expecting 1"},
        {"display.dispatchDBEvent('complete', null); display.dispatchDBEvent('start', events[0]);"
         "display.dispatchDBEvent('complete', bone)",
         "undefined", "js_kelvox_dragonbones_KLArmatureCacheDisplay_dispatchDBEvent : Error processing arguments"},
        {"counts.none + ',' + tally()", "1,3,8,8", ""},
        {"display.setColor({r: 255, g: 0, b: 0, a: 255}); display.setColor(5)", "undefined",
         "js_kelvox_dragonbones_KLArmatureCacheDisplay_setColor : Error processing arguments"},
        {"new dragonBones.KLArmatureCacheDisplay('mecha_1406', 'mecha_1406', 'mecha_1406').getTimeScale()",
         "undefined", "wrong number of arguments: 3, was expecting 4"},
    });
}

// The middleware manager drives a display while it is on the update list; it draws into a bound
// node; two displays of one shared cache play the same armature.
TEST_F(DragonBonesCacheDisplayBindingsTest, CacheDisplaySchedule) {
    eval(kCountingDisplay);
    eval("display.playAnimation('walk', 0); display.bindNodeProxy(node); display.setEffect(effect);");
    frame(1.0f / 60);
    EXPECT_EQ(str("tally()"), "1,0,0");
    EXPECT_GT(node.assembler->getIACount(), 0u);
    eval("display.stopSchedule(); display.playAnimation('walk', 0);");
    frame(1.0f / 60);
    EXPECT_EQ(str("tally()"), "1,0,0");
    eval("display.onEnable();");
    frame(1.0f / 60);
    EXPECT_EQ(str("tally()"), "2,0,0");
    eval("display.onDisable(); display.beginSchedule(); display.playAnimation('walk', 0);");
    frame(1.0f / 60);
    EXPECT_EQ(str("tally()"), "3,0,0");
    runCases({
        {"var shared = [0, 1].map(function () {"
         "  return new dragonBones.KLArmatureCacheDisplay('mecha_1406', 'mecha_1406', 'mecha_1406', true); });"
         "shared[0].armature() === shared[1].armature() && shared[0].armature() !== display.armature()",
         "true", ""},
        {"display.bindNodeProxy(armature)", "undefined",
         "js_kelvox_dragonbones_KLArmatureCacheDisplay_bindNodeProxy : Error processing arguments"},
    });
}

// After dispose the display has no cache: its armature and animation are null, its other members do
// nothing, and what scripts kept of its armature and its event object is refused, not reached.
TEST_F(DragonBonesCacheDisplayBindingsTest, CacheDisplayAfterDispose) {
    eval(kCountingDisplay);
    eval("display.playAnimation('walk', 0); run(2);"
         "var kept = {armature: display.armature(), animation: display.getAnimation(),"
         "  bone: display.armature().getBone('root'), slot: display.armature().getSlot('calf_l'),"
         "  matrix: display.armature().getBone('root').getGlobalTransformMatrix(), event: events[0]};"
         "display.dispose();");
    // The private cache goes with the pool's reference, and its armature with it at the next advance.
    drainAutoreleasePool();
    frame();
    runCases({
        {"[display.armature(), display.getAnimation()].join()", ",", ""},
        {"display.playAnimation('walk', 1); run(120); display.updateAnimationCache('walk');"
         "display.updateAllAnimationCache(); display.render(0); display.dispose(); tally()",
         "1,0,0", ""},
        {"kept.armature.getName()", "undefined", "js_kelvox_dragonbones_Armature_getName : Invalid Native Object"},
        {"kept.animation.play('walk')", "undefined", "Invalid Native Object"},
        {"kept.bone.getName()", "undefined", "js_kelvox_dragonbones_Bone_getName : Invalid Native Object"},
        {"kept.slot.getTexture()", "undefined", "js_kelvox_dragonbones_KLSlot_getTexture : Invalid Native Object"},
        {"kept.event.type", "undefined", "js_kelvox_dragonbones_EventObject_get_type : Invalid Native Object"},
    });
    // The pooled bone's matrix still serves the pool; deleted with it, it is refused too.
    BaseObject::clearPool();
    runCases({{"kept.matrix.a", "undefined", "js_kelvox_dragonbones_Matrix_get_a : Invalid Native Object"}});

    // A callback that disposes and drops its display in the middle of an update.
    runCases({
        {"var holder = {d: new dragonBones.KLArmatureCacheDisplay('mecha_1406', 'mecha_1406', 'mecha_1406', false)};"
         "var seen = [];"
         "holder.d.setDBEventCallback(function (e) { seen.push(e.type);"
         "  if (e.type === 'complete') { this.dispose(); holder.d = null; forceGC(); } });"
         "holder.d.addDBEventListener('complete'); holder.d.addDBEventListener('loopComplete');"
         "holder.d.playAnimation('walk', 0);"
         "for (var i = 0; i < 10000 && holder.d !== null; ++i) holder.d.update(1 / 60);"
         "forceGC(); seen.join()",
         "complete", ""},
    });
    drainAutoreleasePool();
}

} // namespace
