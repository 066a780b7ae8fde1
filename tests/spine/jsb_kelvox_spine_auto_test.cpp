// The generated spine module from scripts: classes against the manifest, the runtime's value
// conversions, overloads, failure lines and the end of wrappers when the runtime frees objects.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/EventData.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_spine_conversions.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/spine/SpineTestSupport.h"

namespace {

using kelvo::testing::script::eval;
using kelvo::testing::script::str;
using kelvo::testing::script::withStderr;

class SpineBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->onBeforeInit([] { ClassTypeRegistry::init(); });
        engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
        engine->queueRegisterCallback(register_all_kelvox_spine);
        ASSERT_TRUE(engine->start());
        loaded = spinetest::load("full.json", "full.atlas");
        ASSERT_NE(loaded->data, nullptr);
        skeleton = std::make_unique<spine::Skeleton>(loaded->data.get());
        skeleton->updateWorldTransform();
        stateData = std::make_unique<spine::AnimationStateData>(loaded->data.get());
        give("arm", skeleton->findBone("arm"));
        give("root", skeleton->getRootBone());
        give("anim", loaded->data->findAnimation("bones"));
        give("other", loaded->data->findAnimation("once"));
        give("mixes", stateData.get());
        give("hit", loaded->data->findEvent("hit"));
    }
    void TearDown() override {
        stateData.reset();
        skeleton.reset();
        loaded.reset();
        se::ScriptEngine::getInstance()->cleanup();
    }
    template <typename T> void give(const char *name, T *native) {
        se::Value v;
        ASSERT_TRUE(se::Converter<T *>::toValue(native, &v)) << name;
        se::ScriptEngine::getInstance()->globalObject()->setProperty(name, v);
    }
    struct Case {
        const char *script;
        const char *result;
        const char *line; // on the standard error; empty for none
    };
    void runCases(std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            auto [result, err] = withStderr(c.script);
            EXPECT_EQ(result, c.result) << c.script;
            if (*c.line != '\0') {
                EXPECT_NE(err.find(c.line), std::string::npos) << c.script << "\n" << err;
            } else {
                EXPECT_EQ(err, "") << c.script;
            }
        }
    }

    std::unique_ptr<spinetest::Loaded> loaded;
    std::unique_ptr<spine::Skeleton> skeleton;
    std::unique_ptr<spine::AnimationStateData> stateData;
};

// Every class of the manifest is on the namespace with its parent and own functions in order.
TEST_F(SpineBindingsTest, ClassesFollowTheManifest) {
    std::ifstream in(SPINE_MANIFEST);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    EXPECT_EQ(str("var manifest = " + text.str() + "; var problems = [];"
                  "var classes = manifest.modules[0].classes;"
                  "if (Object.keys(spine).join() !== classes.map(function (c) { return c.name; }).join())"
                  "  problems.push('order ' + Object.keys(spine));"
                  "classes.forEach(function (c) {"
                  "  var cls = spine[c.name], parent = Object.getPrototypeOf(cls.prototype);"
                  "  if (parent !== (c.parent ? spine[c.parent].prototype : Object.prototype)) problems.push(c.name);"
                  "  var own = Object.getOwnPropertyNames(cls.prototype).filter(function (n) {"
                  "    return n !== 'constructor' && typeof Object.getOwnPropertyDescriptor(cls.prototype, n).value"
                  "      === 'function'; });"
                  "  if (own.join() !== c.methods.map(function (m) { return m.name; }).join())"
                  "    problems.push(c.name + ': ' + own);"
                  "  c.statics.forEach(function (m) { if (typeof cls[m.name] !== 'function') problems.push(m.binding); });"
                  "});"
                  "problems.join()"),
              "");
}

// Parents of the runtime classes as the runtime's own hierarchy has them.
TEST_F(SpineBindingsTest, ParentsOfTheRuntimeClasses) {
    EXPECT_EQ(str("["
                  "['Animation', null], ['AnimationState', null], ['AnimationStateData', null],"
                  "['Attachment', null], ['AttachmentTimeline', 'Timeline'], ['Bone', null], ['BoneData', null],"
                  "['Color', null], ['ClippingAttachment', 'VertexAttachment'], ['CurveTimeline', 'Timeline'],"
                  "['ColorTimeline', 'CurveTimeline'], ['DeformTimeline', 'CurveTimeline'],"
                  "['DrawOrderTimeline', 'Timeline'], ['EventTimeline', 'Timeline'],"
                  "['IkConstraintTimeline', 'CurveTimeline'], ['EventData', null], ['Event', null],"
                  "['IkConstraintData', null], ['IkConstraint', null], ['JitterVertexEffect', 'VertexEffect'],"
                  "['MeshAttachment', 'VertexAttachment'], ['RegionAttachment', 'Attachment'],"
                  "['PointAttachment', 'Attachment'], ['PathAttachment', 'VertexAttachment'],"
                  "['PathConstraint', null], ['PathConstraintData', null],"
                  "['PathConstraintMixTimeline', 'CurveTimeline'], ['PathConstraintPositionTimeline', 'CurveTimeline'],"
                  "['PathConstraintSpacingTimeline', 'PathConstraintPositionTimeline'],"
                  "['RotateTimeline', 'CurveTimeline']].filter(function (p) {"
                  "  var proto = Object.getPrototypeOf(spine[p[0]].prototype);"
                  "  return proto !== (p[1] ? spine[p[1]].prototype : Object.prototype); }).join(';')"),
              "");
}

TEST_F(SpineBindingsTest, ObjectsKeepOneWrapperAndTheirDerivedClass) {
    runCases({
        {"arm.getData() === arm.getData()", "true", ""},
        {"arm.getParent() === arm.getParent() && arm.getParent() instanceof spine.Bone", "true", ""},
        {"root.getParent()", "null", ""},
        {"var t = anim.getTimelines(); (t !== anim.getTimelines()) + ',' + (t[0] === anim.getTimelines()[0])", "true,true",
         ""},
        {"anim.getTimelines().every(function (t) { return t instanceof spine.Timeline; })", "true", ""},
        {"anim.getTimelines().some(function (t) { return t instanceof spine.RotateTimeline; })", "true", ""},
        {"var n = anim.getTimelines().length; anim.getTimelines().length = 0; anim.getTimelines().length === n", "true",
         ""},
        {"anim.getName()", "bones", ""},
        {"arm.getData().getName()", "arm", ""},
        {"mixes.getMix(arm, anim)", "undefined", "js_kelvox_spine_AnimationStateData_getMix : Error processing arguments"},
        {"mixes.getMix(null, anim)", "undefined", "js_kelvox_spine_AnimationStateData_getMix : Error processing arguments"},
        {"mixes.getMix({}, anim)", "undefined", "js_kelvox_spine_AnimationStateData_getMix : Error processing arguments"},
    });
}

TEST_F(SpineBindingsTest, ScalarsStringsAndEnumerations) {
    runCases({
        {"anim.setDuration(2.5); anim.getDuration()", "2.5", ""},
        {"anim.setDuration('x')", "undefined", "js_kelvox_spine_Animation_setDuration : Error processing arguments"},
        {"anim.setDuration(NaN)", "undefined", "js_kelvox_spine_Animation_setDuration : Error processing arguments"},
        {"anim.setDuration()", "undefined", "wrong number of arguments: 0, was expecting 1"},
        {"var d = arm.getData(); d.setTransformMode(-1); d.getTransformMode()", "4294967295", ""},
        {"d.setTransformMode(2); d.getTransformMode()", "2", ""},
        {"d.setTransformMode('x')", "undefined", "js_kelvox_spine_BoneData_setTransformMode : Error processing arguments"},
        {"hit.setStringValue(undefined); hit.getStringValue()", "undefined", ""},
        {"hit.setStringValue(0.1); hit.getStringValue()", "0.10000000000000001", ""},
        {"hit.setStringValue(''); hit.getStringValue() === ''", "true", ""},
        {"hit.setIntValue(true); hit.getIntValue()", "1", ""},
        {"arm.setAppliedValid('yes'); arm.isAppliedValid()", "true", ""},
        {"spine.Bone.setYDown(true); var y = spine.Bone.isYDown(); spine.Bone.setYDown(false); y + ',' + "
         "spine.Bone.isYDown()",
         "true,false", ""},
    });
}

TEST_F(SpineBindingsTest, OverloadsAndColour) {
    runCases({
        {"mixes.getMix(anim, other) === mixes.getDefaultMix()", "true", ""},
        {"mixes.setMix(anim, other, 0.3); mixes.getMix(anim, other) === Math.fround(0.3)", "true", ""},
        {"mixes.setMix('once', 'bones', 0.5); mixes.getMix(other, anim)", "0.5", ""},
        {"mixes.setMix(anim, other)", "undefined", "wrong number of arguments: 2"},
        {"mixes.setMix(anim, other, 'x')", "undefined", "wrong number of arguments: 3"},
        {"arm.setRotation(30); arm.updateWorldTransform(); arm.getRotation()", "30", ""},
        {"root.updateWorldTransform(0, 0, 0, 1, 1, 0, 0); [root.getA(), Math.round(root.getB() * 1e6), root.getWorldX()].join()", "1,0,0",
         ""},
        {"arm.updateWorldTransform(1, 2, 3)", "undefined", "wrong number of arguments: 3"},
        {"var c = arm.getData().getColor(); c === arm.getData().getColor() && c instanceof spine.Color", "true", ""},
        {"c.r = 2; c.g = -1; c.b = 0.5; c.clamp() === c", "true", ""},
        {"[c.r, c.g, c.b, c.a].join()", "1,0,0.5,1", ""},
    });
}

// A wrapper kept after the runtime freed its object answers with the missing-object line.
TEST_F(SpineBindingsTest, WrappersEndWhenTheRuntimeFreesTheirObject) {
    eval("var keptBone = arm; var keptTimeline = anim.getTimelines()[0]; var keptColour = arm.getData().getColor();");
    skeleton.reset();
    runCases({
        {"keptBone.getX()", "undefined", "js_kelvox_spine_Bone_getX : Invalid Native Object"},
        {"anim.getTimelines()[0] === keptTimeline", "true", ""},
    });
    se::ScriptEngine::getInstance()->garbageCollect();
    stateData.reset();
    loaded->data.reset();
    runCases({
        {"anim.getName()", "undefined", "js_kelvox_spine_Animation_getName : Invalid Native Object"},
        {"mixes.getDefaultMix()", "undefined", "js_kelvox_spine_AnimationStateData_getDefaultMix : Invalid Native Object"},
        {"keptColour.r", "undefined", "Invalid Native Object"},
        {"keptColour.clamp()", "undefined", "js_kelvox_spine_Color_clamp : Invalid Native Object"},
        {"keptTimeline.constructor === spine.RotateTimeline || keptTimeline instanceof spine.Timeline", "true", ""},
    });
    se::ScriptEngine::getInstance()->garbageCollect();
    EXPECT_EQ(str("typeof keptBone.getX"), "function");
}

} // namespace
