// The generated spine module from scripts: classes against a fixed list, one table per family of
// members driven by the manifest, overloads, the checks before runtime calls, failure lines, and the
// end of wrappers when the runtime frees objects.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/editor-support/spine/Animation.h"
#include "kelvo/editor-support/spine/AnimationState.h"
#include "kelvo/editor-support/spine/AnimationStateData.h"
#include "kelvo/editor-support/spine/Attachment.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/EventData.h"
#include "kelvo/editor-support/spine/IkConstraint.h"
#include "kelvo/editor-support/spine/PathConstraint.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/VertexEffect.h"
#include "kelvo/editor-support/spine-kelvo-support/VertexEffectDelegate.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_spine_conversions.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/spine/SpineTestSupport.h"

namespace {

using kelvo::testing::script::eval;
using kelvo::testing::script::str;
using kelvo::testing::script::withStderr;

// Finds the objects of every class of this half in the fixture: `o.Class` is one of that class.
constexpr const char *kObjects = R"js(
function timeline(anim, cls) {
    return anim.getTimelines().filter(function (t) {
        return Object.getPrototypeOf(t) === spine[cls].prototype; })[0];
}
var o = {
    Animation: bonesAnim, AnimationState: state, AnimationStateData: mixes, Attachment: region,
    AttachmentTimeline: timeline(slotsAnim, 'AttachmentTimeline'), Bone: arm, BoneData: arm.getData(),
    Color: mesh.getColor(), ClippingAttachment: clip, CurveTimeline: timeline(bonesAnim, 'TranslateTimeline'),
    ColorTimeline: timeline(slotsAnim, 'ColorTimeline'), DeformTimeline: timeline(deformAnim, 'DeformTimeline'),
    DrawOrderTimeline: timeline(orderAnim, 'DrawOrderTimeline'), EventTimeline: timeline(onceAnim, 'EventTimeline'),
    IkConstraintTimeline: timeline(constraintsAnim, 'IkConstraintTimeline'), EventData: hit,
    IkConstraintData: reach.getData(), IkConstraint: reach, JitterVertexEffect: jitter, MeshAttachment: mesh,
    RegionAttachment: region, PointAttachment: point, PathAttachment: path, PathConstraint: rail,
    PathConstraintData: rail.getData(),
    PathConstraintMixTimeline: timeline(constraintsAnim, 'PathConstraintMixTimeline'),
    PathConstraintPositionTimeline: timeline(constraintsAnim, 'PathConstraintPositionTimeline'),
    PathConstraintSpacingTimeline: timeline(constraintsAnim, 'PathConstraintSpacingTimeline'),
    RotateTimeline: timeline(bonesAnim, 'RotateTimeline'),
};
o.Event = o.EventTimeline.getEvents()[0];
var skel = arm.getSkeleton(), effects = new spine.VertexEffectDelegate();
effects.initSwirlWithPow(100, 2);
Object.assign(o, {
    Slot: pathSlot, Skin: skel.getData().getDefaultSkin(), Skeleton: skel, TrackEntry: state.setAnimation(0, 'bones', true),
    VertexAttachment: box, BoundingBoxAttachment: box, SkeletonData: skel.getData(), SlotData: pathSlot.getData(),
    TransformConstraint: skel.findTransformConstraint('follow'),
    TransformConstraintData: skel.findTransformConstraint('follow').getData(), Timeline: o.RotateTimeline,
    TranslateTimeline: timeline(bonesAnim, 'TranslateTimeline'), ScaleTimeline: timeline(bonesAnim, 'ScaleTimeline'),
    ShearTimeline: timeline(bonesAnim, 'ShearTimeline'),
    TransformConstraintTimeline: timeline(constraintsAnim, 'TransformConstraintTimeline'),
    TwoColorTimeline: timeline(slotsAnim, 'TwoColorTimeline'), SwirlVertexEffect: effects.getSwirlVertexEffect(),
    VertexEffectDelegate: effects, VertexEffect: jitter,
});
var missing = Object.keys(o).filter(function (k) { return !(o[k] instanceof spine[k]); });
)js";

// Fixture that owns the native Spine objects and publishes them to the script engine as globals.
// SetUp builds the object graph, then give and kObjects turn it into the script variables used by
// the tests. Natives belong to the fixture and not to the scripts, so a test can free one while a
// script still holds its wrapper and look at what the wrapper answers. Anything a test may free
// early has to be left null, because TearDown runs afterwards on the same members.
class SpineBindingsTest : public ::testing::Test {
protected:
    // The order matters: the engine and its spine classes must exist before give can convert a
    // pointer, the natives must exist before they are published, and kObjects reads the published
    // globals. A failed ASSERT here ends SetUp and skips the test body, yet TearDown still runs,
    // so the members it touches may still be null at that point.
    void SetUp() override {
        ASSERT_TRUE(kelvo::testing::script::startEngine({register_all_kelvox_spine}));
        loaded = spinetest::load("full.json", "full.atlas");
        // load stores whatever the JSON reader returns, and a null result would otherwise be
        // dereferenced by the Skeleton constructed from it.
        ASSERT_NE(loaded->data, nullptr);
        skeleton = std::make_unique<spine::Skeleton>(loaded->data.get());
        // Computes the bones' world values once, so the scripts start from a posed skeleton.
        skeleton->updateWorldTransform();
        stateData = std::make_unique<spine::AnimationStateData>(loaded->data.get());
        state = std::make_unique<spine::AnimationState>(stateData.get());
        // The delegate is reference counted and held by a raw pointer. The fixture keeps the
        // reference that comes with new, and gives it up through release, either in TearDown or in
        // a test that then sets the pointer to null.
        effects = new spine::VertexEffectDelegate();
        // The jitter effect has to be created before getJitterVertexEffect is published below. The
        // second number is also an expected value: a later case sets jitter X to 3 and reads back
        // 3 and 2, so Y must still be the 2 given here.
        effects->initJitter(1, 2);
        spine::SkeletonData *data = loaded->data.get();
        give("arm", skeleton->findBone("arm"));
        give("root", skeleton->getRootBone());
        give("hand", skeleton->findBone("hand"));
        // Publishes each animation under its name plus Anim, so "bones" becomes the global
        // bonesAnim. The joined string is a temporary that lives until the end of the full
        // expression, which keeps its c_str() valid for the whole call of give.
        for (const char *name : {"bones", "slots", "deform", "order", "once", "constraints"}) {
            give((std::string(name) + "Anim").c_str(), data->findAnimation(name));
        }
        give("mixes", stateData.get());
        give("state", state.get());
        give("hit", data->findEvent("hit"));
        // The static type of these results is the base Attachment pointer, yet the scripts need
        // the concrete class, for example to call mesh.getColor(). The check of missing at the end
        // of SetUp requires mesh to be an instance of spine.MeshAttachment, so it also covers the
        // conversion picking the class from the object and not from the pointer type.
        give("mesh", skeleton->getAttachment("s_mesh", "plain"));
        give("linked", skeleton->getAttachment("s_mesh", "plainLinked"));
        give("region", skeleton->getAttachment("s_body", "body"));
        give("clip", skeleton->getAttachment("s_clip", "clip"));
        give("point", skeleton->getAttachment("s_point", "tip"));
        give("path", skeleton->getAttachment("s_path", "curve"));
        give("box", skeleton->getAttachment("s_box", "hitbox"));
        give("reach", skeleton->findIkConstraint("reach"));
        give("rail", skeleton->findPathConstraint("rail"));
        give("pathSlot", skeleton->findSlot("s_path"));
        give("jitter", effects->getJitterVertexEffect());
        // Must follow the give calls, since the script names those globals directly. It has a side
        // effect the tests build on: it starts the looping animation bones on track 0 to obtain a
        // TrackEntry. It also creates a second delegate from script for the swirl effect, separate
        // from the fixture's own.
        eval(kObjects);
        // A timeline lookup that finds nothing leaves undefined in o, and undefined is not an
        // instance of a class, so its key lands in missing. The joined text then names each absent
        // or wrongly typed object, where a bare count would not.
        ASSERT_EQ(str("missing.join()"), "");
    }
    // Users go before what they refer to: the state before its state data, both skeletons and the
    // state data before the skeleton data inside loaded. Within loaded, members are destroyed in
    // reverse order, so the data goes first, then the atlas, then the texture loader that the
    // atlas was given. The engine is cleaned up last, so it is still running while the natives
    // that have wrappers are destroyed.
    void TearDown() override {
        // Null when SetUp stopped before creating the delegate, or when a test has already
        // released it; releasing again would drop a reference the fixture no longer holds.
        if (effects != nullptr) {
            effects->release();
        }
        state.reset();
        stateData.reset();
        other.reset();
        skeleton.reset();
        loaded.reset();
        se::ScriptEngine::getInstance()->cleanup();
    }
    // Publishes a native object as a script global of the given name. T is deduced from the
    // argument, which selects the converter for that pointer type. The ASSERT returns from give
    // alone and not from its caller, so after a failed conversion the caller carries on without
    // that global; the streamed name tells which one it was.
    template <typename T> void give(const char *name, T *native) {
        se::Value v;
        ASSERT_TRUE(se::Converter<T *>::toValue(native, &v)) << name;
        se::ScriptEngine::getInstance()->globalObject()->setProperty(name, v);
    }
    // One step of a table: the script to run, the text its value must have, and the error output
    // it must cause. The fields point at string literals, so a Case owns nothing and copies
    // cheaply.
    struct Case {
        const char *script;
        const char *result;
        const char *line; // a regular expression the standard error must match; empty: nothing printed
    };
    // Runs the cases in order in one engine, without resetting anything in between. Later cases
    // rely on this: one declares var a and the next ones call a.setFrame, or one sets a value and
    // a later one reads it. Moving or removing a case can therefore change the result of those
    // after it. Mismatches are EXPECTs, so the rest of the table still runs, and one failure may
    // bring others with it.
    void runCases(std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            auto [result, err] = withStderr(c.script);
            EXPECT_EQ(result, c.result) << c.script;
            if (*c.line != '\0') {
                // A search and not a full match, so an expected line may be just the telling part
                // of the message. The text is a regular expression, so special characters in a new
                // case need escaping.
                EXPECT_TRUE(std::regex_search(err, std::regex(c.line))) << c.script << "\n" << err;
            } else {
                // A case that expects no line fails on any error output, even when its value is
                // right.
                EXPECT_EQ(err, "") << c.script;
            }
        }
    }
    // Runs a family script that fills `problems` and `lines` (the failure lines it caused, in order);
    // the lines must appear on the standard error in that order.
    void runFamily(const std::string &script) {
        // The manifest is pasted into the script as an object literal, and the family scripts walk
        // it to decide which members to call. A binding added to the manifest is thus picked up
        // without a change here, provided its form and types fit the filters of a family.
        std::ifstream in(SPINE_MANIFEST);
        std::stringstream manifest;
        manifest << in.rdbuf();
        // A file that could not be opened reads as empty text, which would turn the statement
        // below into the syntax error "var manifest = ;". Stopping here gives the clearer failure.
        ASSERT_FALSE(manifest.str().empty());
        // Resets the counters and lists for this family and defines the helpers. This runs before
        // the capture, so the error text searched below comes from the family script alone. The
        // helpers read o, which SetUp has filled.
        eval("var manifest = " + manifest.str() + "; var problems = [], lines = [], checked = 0;" + kFamilyHelpers);
        auto [result, err] = withStderr(script);
        EXPECT_EQ(str("problems.join('\\n')"), "");
        // Guards against an empty pass: if the filters of a family rejected every member, problems
        // would be empty too and the test would prove nothing.
        EXPECT_NE(str("checked"), "0");
        const int count = eval("lines.length").toInt32();
        // Search position just past the last line found. Because of it, equal lines must occur as
        // often as they were recorded: a float setter refuses 'x', NaN and true with the same
        // text, and that text has to be found three times in a row. Other output between the lines
        // is tolerated.
        size_t at = 0;
        for (int i = 0; i < count; ++i) {
            const std::string line = str("lines[" + std::to_string(i) + "]");
            const size_t found = err.find(line, at);
            EXPECT_NE(found, std::string::npos) << "line " << i << ": " << line;
            // When a line is missing the position stays where it was, so the following lines are
            // still looked for and reported on their own.
            if (found != std::string::npos) {
                at = found + line.size();
            }
        }
    }

    // Script helpers shared by the families. classes maps a name to its manifest entry, and the
    // later entry wins if a name occurs twice. membersOf lists own members before inherited ones,
    // so find, which takes the first match, returns the override nearest to the class. failsWith
    // requires the call to give undefined and records the expected line at that moment; the order
    // of its calls is thus the order in which runFamily searches the output. half holds the keys
    // of o, the classes for which SetUp has an object.
    static constexpr const char *kFamilyHelpers = R"js(
var classes = {};
manifest.modules[0].classes.forEach(function (c) { classes[c.name] = c; });
// The members a class answers to, own ones first, then its parents'.
function membersOf(name) {
    var list = [];
    for (var c = classes[name]; c; c = c.parent ? classes[c.parent] : null) list = list.concat(c.methods);
    return list;
}
function find(name, member) { return membersOf(name).filter(function (m) { return m.name === member; })[0]; }
function failsWith(call, line, what) {
    var r = call();
    if (r !== undefined) problems.push(what + ': gave ' + r);
    lines.push(line);
}
var half = Object.keys(o);
)js";

    // Declared from the owner down to its users. Members are destroyed in reverse, so even without
    // TearDown the states and skeletons would go before the data they were built from.
    std::unique_ptr<spinetest::Loaded> loaded;
    std::unique_ptr<spine::Skeleton> skeleton;
    // A second skeleton made from the same data, set just by the tests that need bones or slots of
    // a foreign skeleton.
    std::unique_ptr<spine::Skeleton> other;
    std::unique_ptr<spine::AnimationStateData> stateData;
    std::unique_ptr<spine::AnimationState> state;
    // Null means that the fixture holds no reference to release.
    spine::VertexEffectDelegate *effects = nullptr;
};

// Own prototype functions in registration order and parents, against the list of the bound API.
TEST_F(SpineBindingsTest, ClassesHaveTheirFunctionsInOrderAndTheirParents) {
    // Each methods string must equal the names joined by single spaces, so a moved function fails
    // just as a missing or an extra one does. A class lists only what sits on its own prototype:
    // getPropertyId appears both under CurveTimeline and under ColorTimeline because the latter
    // defines it again, while inherited functions are left out. An empty parent stands for a class
    // whose prototype chains straight to Object.prototype.
    static const struct {
        const char *name, *parent, *methods;
    } kClasses[] = {
        {"Animation", "", "getTimelines getName setDuration getDuration"},
        {"AnimationState", "",
         "getData addAnimation setEmptyAnimations getCurrent enableQueue clearTracks update disableQueue "
         "setEmptyAnimation setTimeScale getTracks clearTrack setAnimation addEmptyAnimation getTimeScale"},
        {"AnimationStateData", "", "getMix getDefaultMix setMix setDefaultMix getSkeletonData"},
        {"Attachment", "", "getName"},
        {"AttachmentTimeline", "Timeline",
         "getAttachmentNames setSlotIndex getPropertyId setFrame getSlotIndex getFrameCount getFrames"},
        {"Bone", "",
         "setD setAppliedRotation setAScaleY setAScaleX getB getC getD getWorldScaleY getX getY getChildren setWorldX "
         "setAppliedValid getRotation getAShearX getAShearY getWorldRotationY isAppliedValid getScaleY getScaleX "
         "setToSetupPose getWorldToLocalRotationX getWorldToLocalRotationY getAScaleX getA setRotation getAX getData "
         "setShearX setShearY setScaleY setScaleX setA setB getAScaleY getWorldScaleX getWorldRotationX getShearX "
         "update getShearY setAShearX setAShearY setC setWorldY setX setY setAX setAY getAY rotateWorld getParent "
         "getAppliedRotation updateWorldTransform getWorldY getWorldX getSkeleton"},
        {"BoneData", "",
         "getIndex setShearX setScaleY setScaleX getParent getScaleY getScaleX getLength getName getShearX getShearY "
         "setY getX getY getRotation getTransformMode setRotation setX setLength setShearY setTransformMode"},
        {"Color", "", "clamp"},
        {"ClippingAttachment", "VertexAttachment", "setEndSlot getEndSlot"},
        {"CurveTimeline", "Timeline",
         "setCurve getPropertyId setLinear getFrameCount setStepped getCurvePercent getCurveType"},
        {"ColorTimeline", "CurveTimeline", "setSlotIndex getPropertyId setFrame getSlotIndex getFrames"},
        {"DeformTimeline", "CurveTimeline",
         "setSlotIndex getPropertyId getSlotIndex getAttachment setAttachment getFrames"},
        {"DrawOrderTimeline", "Timeline", "getPropertyId getFrameCount getFrames"},
        {"EventTimeline", "Timeline", "getPropertyId setFrame getFrameCount getFrames getEvents"},
        {"IkConstraintTimeline", "CurveTimeline", "getPropertyId setFrame"},
        {"EventData", "",
         "getAudioPath getIntValue getStringValue getFloatValue getName setFloatValue setIntValue getVolume "
         "setBalance setVolume setStringValue getBalance setAudioPath"},
        {"Event", "",
         "getFloatValue getIntValue getStringValue getTime getBalance setFloatValue setIntValue getVolume setBalance "
         "getData setStringValue setVolume"},
        {"IkConstraintData", "",
         "getMix getBendDirection setUniform setStretch getUniform getBones getName getTarget setCompress setOrder "
         "getOrder getStretch setBendDirection setMix getCompress setTarget"},
        {"IkConstraint", "",
         "getMix getStretch getCompress setStretch getBones setTarget setBendDirection update getTarget setCompress "
         "getBendDirection getOrder setMix getData"},
        {"JitterVertexEffect", "VertexEffect", "setJitterX setJitterY getJitterX getJitterY"},
        {"MeshAttachment", "VertexAttachment",
         "setRegionOriginalHeight setRegionOffsetY setRegionOffsetX setInheritDeform getRegionOriginalWidth getWidth "
         "setParentMesh setWidth setRegionRotate getUVs getRegionHeight getRegionU2 getHeight getPath setRegionV2 "
         "setRegionWidth setRegionV setPath setRegionU applyDeform setHullLength getColor getRegionOriginalHeight "
         "getEdges getRegionUVs getRegionV2 getRegionWidth setHeight setRegionOriginalWidth updateUVs "
         "getInheritDeform setRegionU2 getHullLength setRegionHeight getTriangles getRegionOffsetY getRegionOffsetX "
         "getRegionV getRegionRotate getParentMesh getRegionU"},
        {"RegionAttachment", "Attachment",
         "setRegionOriginalHeight setRegionOffsetY setRegionOffsetX getRegionOriginalWidth setUVs getWidth getY "
         "getRotation setWidth setRegionWidth getUVs getRegionHeight getScaleY getScaleX getHeight getPath "
         "setRotation setPath getRegionWidth setScaleY setScaleX setRegionOriginalWidth getColor setX setY setHeight "
         "getX getOffset setRegionHeight updateOffset getRegionOriginalHeight getRegionOffsetY getRegionOffsetX"},
        {"PointAttachment", "Attachment", "getX getY getRotation setRotation setX setY"},
        {"PathAttachment", "VertexAttachment", "isConstantSpeed isClosed setConstantSpeed setClosed getLengths"},
        {"PathConstraint", "",
         "setSpacing setRotateMix getRotateMix getBones setTarget getTranslateMix update getTarget getSpacing "
         "getOrder apply setPosition getData getPosition setTranslateMix"},
        {"PathConstraintData", "",
         "getOffsetRotation getPositionMode getTarget getSpacingMode setSpacing getName getOrder setRotateMode "
         "setRotateMix getRotateMix setTarget getTranslateMix getSpacing setOffsetRotation setOrder getRotateMode "
         "setPosition getPosition setSpacingMode getBones setPositionMode setTranslateMix"},
        {"PathConstraintMixTimeline", "CurveTimeline", "getPropertyId"},
        {"PathConstraintPositionTimeline", "CurveTimeline", "getPropertyId setFrame"},
        {"PathConstraintSpacingTimeline", "PathConstraintPositionTimeline", "getPropertyId"},
        {"RotateTimeline", "CurveTimeline", "getPropertyId setFrame getFrames setBoneIndex getBoneIndex"},
    };
    for (const auto &c : kClasses) {
        const std::string cls = std::string("spine.") + c.name;
        // Own string keys come back in the order they were created, which is what makes the
        // registration order visible. The filter looks at property descriptors and does not read
        // the properties, because reading an accessor such as r on Color.prototype would run its
        // native getter with the prototype as receiver. An accessor's descriptor has no value, so
        // it drops out, and the row of Color holds clamp alone.
        EXPECT_EQ(str("Object.getOwnPropertyNames(" + cls + ".prototype).filter(function (n) {"
                      "  return n !== 'constructor' && typeof Object.getOwnPropertyDescriptor(" + cls +
                      ".prototype, n).value === 'function'; }).join(' ')"),
                  c.methods)
            << c.name;
        const std::string parent = *c.parent ? std::string("spine.") + c.parent + ".prototype" : "Object.prototype";
        // Compares the direct parent by identity. An instanceof test would also accept a class
        // hung too low or too high in the chain, for instance ColorTimeline placed directly under
        // Timeline where CurveTimeline belongs.
        EXPECT_EQ(str("Object.getPrototypeOf(" + cls + ".prototype) === " + parent), "true") << c.name;
    }
    // Static functions live on the constructor and not on the prototype, so the loop above does
    // not see them. Built-in properties of a function such as length, name and prototype are not
    // functions themselves and are filtered out.
    EXPECT_EQ(str("Object.getOwnPropertyNames(spine.Bone).filter(function (n) {"
                  "  return typeof spine.Bone[n] === 'function'; }).join(' ')"),
              "isYDown setYDown");
    // Covers what the loop leaves out: the four colour components are accessors on the prototype,
    // so each must have a getter in its descriptor.
    EXPECT_EQ(str("['r', 'g', 'b', 'a'].every(function (k) {"
                  "  return typeof Object.getOwnPropertyDescriptor(spine.Color.prototype, k).get === 'function'; })"),
              "true");
    // The class list of the whole module is the manifest's, in its order; a name published twice keeps
    // its first place.
    std::ifstream in(SPINE_MANIFEST);
    // Read again here because this test does not go through runFamily. The filter keeps a name
    // only at its first position, so a list A, B, A becomes A, B. Object.keys behaves alike:
    // assigning an existing key again leaves it in its old place.
    std::stringstream manifest;
    manifest << in.rdbuf();
    EXPECT_EQ(str("var m = " + manifest.str() +
                  "; var names = m.modules[0].classes.map(function (c) { return c.name; });"
                  " Object.keys(spine).join() === names.filter(function (n, i) { return names.indexOf(n) === i; }).join()"),
              "true");
}

// Every getter/setter pair of the half: a round trip, a refused type (value unchanged), the count line
// and a receiver of the wrong class.
TEST_F(SpineBindingsTest, AccessorFamily) {
    // Each sample is a pair of value passed and value read back. Numbers lose their fraction (2.7
    // gives 2), a mode of -1 reads back unsigned as 4294967295, and a bool given 0.5 becomes false
    // while 'yes' and {} become true. A setter is tried if it is plain, takes one argument of a
    // type in samples and has a matching get or is function without arguments. Booleans and
    // strings convert from anything tried, so their refused lists are empty. unlike skips a setter
    // whose getter answers in another unit. The foreign receiver is the Color, or the Bone when
    // the Color itself is under test.
    runFamily(R"js(
var samples = {
    float: [[0.75, 0.75], [-2, -2]], int32: [[2.7, 2], [-3, -3], [true, 1]], long: [[3, 3], [2.9, 2]],
    bool: [['yes', true], [0, false], [0.5, false], [{}, true]], sp_string: [[42, '42'], [undefined, 'undefined']],
    transform_mode: [[-1, 4294967295], [true, 1], [2.9, 2]], position_mode: [[1, 1]], spacing_mode: [[true, 1]],
    rotate_mode: [[-1, 4294967295]], mix_blend: [[true, 1], [2, 2]], blend_mode: [[7, 7], [true, 1]],
};
var unlike = ['SwirlVertexEffect.setAngle']; // degrees in, radians out
var refused = { float: ['x', NaN, true], int32: ['1'], long: ['1', true], transform_mode: ['x'],
    position_mode: ['x'], spacing_mode: ['x'], rotate_mode: ['x'], bool: [], sp_string: [], mix_blend: ['2'],
    blend_mode: ['2'] };
half.forEach(function (cls) {
    classes[cls].methods.forEach(function (setter) {
        if (setter.form !== 'plain' || !/^set/.test(setter.name) || setter.args.length !== 1) return;
        var type = setter.args[0];
        if (!samples[type]) return;
        var key = setter.name.slice(3);
        var getter = find(cls, 'get' + key) || find(cls, 'is' + key);
        if (!getter || getter.args.length !== 0) return;
        var obj = o[cls], what = cls + '.' + setter.name;
        if (unlike.indexOf(what) >= 0) return;
        samples[type].forEach(function (s) {
            obj[setter.name](s[0]);
            var got = obj[getter.name]();
            if (got !== s[1]) problems.push(what + '(' + s[0] + ') read back ' + got);
        });
        refused[type].forEach(function (bad) {
            var before = obj[getter.name]();
            failsWith(function () { return obj[setter.name](bad); }, setter.binding + ' : Error processing arguments',
                      what + '(' + bad + ')');
            if (obj[getter.name]() !== before) problems.push(what + '(' + bad + ') changed the value');
        });
        failsWith(function () { return obj[setter.name](); }, 'wrong number of arguments: 0, was expecting 1', what);
        failsWith(function () { return spine[cls].prototype[getter.name].call(o.Color === obj ? o.Bone : o.Color); },
                  getter.binding + ' : Invalid Native Object', what);
        ++checked;
    });
});
)js");
}

// Pointer results keep one wrapper in the object's own class; pointer arguments refuse other
// classes, plain objects and numbers and take null.
TEST_F(SpineBindingsTest, PointerFamily) {
    // classOf takes the class name out of a manifest type, so ptr<Bone> gives Bone, while a type
    // of another shape gives null and is passed over. Setters are tried only for the ptr form,
    // since null is one of the values passed. The wrong object is a Bone, or a BoneData where a
    // Bone is wanted, so it is a real wrapper that fails on its class alone. Each setter with a
    // getter gets its old target back after the null, because later classes and checks use the
    // same objects.
    runFamily(R"js(
function classOf(token) { var m = /^(?:ptr|byref|nonnull)<(\w+)>$/.exec(token); return m && m[1]; }
half.forEach(function (cls) {
    var obj = o[cls];
    classes[cls].methods.forEach(function (m) {
        if (m.form !== 'plain') return;
        var what = cls + '.' + m.name;
        var result = classOf(m.result);
        if (result && m.args.length === 0) {
            var a = obj[m.name](), b = obj[m.name]();
            if (a !== b) problems.push(what + ' gave two objects');
            if (a !== null && !(a instanceof spine[result])) problems.push(what + ' is no ' + result);
            ++checked;
        }
        var arg = m.args.length === 1 && classOf(m.args[0]);
        if (arg && m.args[0].indexOf('ptr<') === 0 && /^set/.test(m.name)) {
            var getter = find(cls, m.name.replace(/^set/, 'get'));
            var kept = getter ? obj[getter.name]() : undefined;
            var wrong = arg === 'Bone' ? o.BoneData : o.Bone;
            [wrong, {}, 3].forEach(function (bad) {
                failsWith(function () { return obj[m.name](bad); }, m.binding + ' : Error processing arguments',
                          what + '(' + bad + ')');
            });
            if (getter && obj[getter.name]() !== kept) problems.push(what + ' changed on a refused value');
            if (obj[m.name](null) !== undefined) problems.push(what + '(null) failed');
            if (getter && obj[getter.name]() !== null) problems.push(what + '(null) kept a target');
            if (getter) obj[m.name](kept);
            ++checked;
        }
    });
});
)js");
}

// Array results: a new array per call with the same elements, changing one changes nothing.
TEST_F(SpineBindingsTest, ArrayFamily) {
    // Elements are compared with ===, so for arrays of objects both calls must yield the same
    // wrappers even though the arrays differ. The script then empties its copy and pushes a
    // string, and a fresh call must still have the old length. A member that gives no new array is
    // reported and left at once by the return, which ends only that step of the loop. Setting the
    // animation first ensures that the list of tracks has an entry.
    runFamily(R"js(
var arrays = ['timelines', 'bone_datas', 'bones', 'events', 'track_entries', 'floats', 'ushorts', 'strings'];
state.setAnimation(0, 'bones', true);
half.forEach(function (cls) {
    var obj = o[cls];
    classes[cls].methods.forEach(function (m) {
        if (m.form !== 'plain' || arrays.indexOf(m.result) < 0) return;
        var what = cls + '.' + m.name, a = obj[m.name](), b = obj[m.name]();
        if (!Array.isArray(a) || a === b || a.length !== b.length) { problems.push(what + ' is not a new array'); return; }
        if (!a.every(function (x, i) { return x === b[i]; })) problems.push(what + ' elements differ');
        if (m.result === 'ushorts' && !a.every(function (x) { return x >= 0 && x === Math.floor(x); }))
            problems.push(what + ' has no vertex indices');
        var n = a.length;
        a.length = 0; a.push('x');
        if (obj[m.name]().length !== n) problems.push(what + ' followed a change of its array');
        ++checked;
    });
});
)js");
}

// Order counts in this table. The case that puts another event into frame 0 frees the event held
// there, which is the one stored as o.Event, so cases that need o.Event alive stand before it.
// Likewise the cases using a, ct, c or r need the one that declares the variable. Several cases
// check that derived data stays stale until asked for: setRegionU leaves the UVs alone until
// updateUVs, and setX leaves the offsets alone until updateOffset.
TEST_F(SpineBindingsTest, ValuesAsScriptsSeeThem) {
    // A property id holds the kind of timeline above bit 24 and the index below it: kind 4 with
    // slot 3 gives 4 * 16777216 + 3 = 67108867. Integers keep their low 32 bits, so 2^32 + 5
    // arrives as 5. Frames are flat lists: a colour frame takes five floats, so frame 1 is at 5 to
    // 9, and a rotate frame takes two, so frame 1 is at 2 and 3. Setters give undefined, which
    // join prints as nothing, hence results like ",0,,1,,2". Values are single precision, so 0.3
    // is compared through Math.fround.
    runCases({
        {"arm.getData() === arm.getData() && arm.getParent() === hand.getParent().getParent()", "true", ""},
        {"hand.getParent() === arm && arm.getChildren()[0] === hand", "true", ""},
        {"root.getParent() + ',' + hand.getChildren().length", "null,0", ""},
        {"arm.getSkeleton() === hand.getSkeleton() && arm.getSkeleton() instanceof spine.Skeleton", "true", ""},
        {"o.DeformTimeline.getAttachment() instanceof spine.MeshAttachment", "true", ""},
        {"var a = o.AttachmentTimeline; a.getAttachmentNames().length === a.getFrameCount()", "true", ""},
        {"a.getAttachmentNames()[1] + ',' + (a.setFrame(0, 0, '') , a.getAttachmentNames()[0] === '')", "null,true", ""},
        {"a.setFrame(0, 0, undefined); a.getAttachmentNames()[0]", "undefined", ""},
        {"a.setSlotIndex(3); a.getPropertyId() === 4 * (1 << 24) + 3", "true", ""},
        {"a.setSlotIndex(Math.pow(2, 32) + 5); a.getSlotIndex()", "5", ""},
        {"o.IkConstraintData.setOrder(Math.pow(2, 32) + 1); o.IkConstraintData.getOrder()", "1", ""},
        {"o.IkConstraint.getOrder()", "1", ""},
        {"o.PathConstraintData.setOrder(-1); o.PathConstraintData.getOrder()", "-1", ""},
        {"[o.RotateTimeline.setBoneIndex(4), o.RotateTimeline.getBoneIndex(), o.RotateTimeline.getPropertyId()].join()",
         ",4,4", ""},
        {"spine.Timeline.prototype.getPropertyId.call(o.ColorTimeline) === o.ColorTimeline.getPropertyId()",
         "true", ""},
        {"o.PathConstraintSpacingTimeline.getPropertyId() === 12 * (1 << 24)", "true", ""},
        {"var ct = o.CurveTimeline; [ct.setLinear(0), ct.getCurveType(0), ct.setStepped(0), ct.getCurveType(0),"
         " ct.setCurve(0, 0.25, 0, 0.75, 1), ct.getCurveType(0)].join()",
         ",0,,1,,2", ""},
        {"ct.setLinear(0); [ct.getCurvePercent(0, 0.3) === Math.fround(0.3), ct.getCurvePercent(0, 1.5)].join()",
         "true,1", ""},
        {"ct.setStepped(0); ct.getCurvePercent(0, 0.3)", "0", ""},
        {"var c = o.ColorTimeline; c.setFrame(1, 0.5, 1, 0, 0, 1); c.getFrames().slice(5, 10).join()", "0.5,1,0,0,1",
         ""},
        {"c.setFrame(true, 0.25, 1, 1, 1, 1); c.getFrames()[5]", "0.25", ""},
        {"var ik = o.IkConstraintTimeline; ik.setFrame(0, 0.5, 1, -1, 1, 0.5); ik.getPropertyId() >= 0", "true", ""},
        {"var r = o.RotateTimeline, f = r.getFrames(); r.setFrame(1, 0.25, 90); var g = r.getFrames();"
         " [g[2], g[3], g[0] === f[0], g.length === 2 * r.getFrameCount()].join()",
         "0.25,90,true,true", ""},
        {"hit.getStringValue() + ',' + hit.getName() + ',' + o.Event.getData().getName()", "base,hit,hit", ""},
        {"hit.setIntValue(-2.7); hit.setAudioPath(5); hit.getIntValue() + ',' + hit.getAudioPath()", "-2,5", ""},
        {"o.Event.getData() === hit", "true", ""},
        {"var e = o.EventTimeline, ev = e.getEvents()[1]; e.setFrame(0, ev);"
         " (e.getEvents()[0] === ev) + ',' + (e.getFrames()[0] === ev.getTime())",
         "true,true", ""},
        // The event the frame held is freed with it; the one now at two frames is freed once.
        {"o.Event.getTime()", "undefined", "js_kelvox_spine_Event_getTime : Invalid Native Object"},
        {"reach.setMix(0.25); reach.getData().getMix() === reach.getMix()", "false", ""},
        {"reach.getData().getName() + ',' + rail.getData().getName() + ',' + region.getName()", "reach,rail,body", ""},
        {"rail.getTarget() === pathSlot && rail.getData().getPositionMode() === 0", "true", ""},
        {"mesh.setHullLength(-7.9); mesh.getHullLength()", "-7", ""},
        {"var uv = mesh.getUVs(); mesh.setRegionU(0.125);"
         " (mesh.getUVs().join() === uv.join()) + ',' + (mesh.updateUVs(), mesh.getUVs().join() !== uv.join())",
         "true,true", ""},
        {"[mesh.applyDeform(mesh), mesh.applyDeform(path), linked.applyDeform(mesh), linked.getParentMesh() === mesh]"
         ".join()",
         "true,false,true,true", ""},
        {"var tri = mesh.getTriangles(); linked.setParentMesh(null); linked.getParentMesh() + ',' +"
         " (linked.getTriangles().join() === tri.join())",
         "null,true", ""},
        {"mesh.applyDeform(region)", "undefined", "js_kelvox_spine_MeshAttachment_applyDeform : Error processing"},
        {"mesh.setPath(12); mesh.getPath()", "12", ""},
        {"region.setUVs(0, 0, 1, 1, false); region.getUVs().join()", "0,1,0,0,1,0,1,1", ""},
        {"region.setUVs(0, 0, 1, 1, 'yes'); region.getUVs().join()", "1,1,0,1,0,0,1,0", ""},
        {"var off = region.getOffset().join(); region.setX(40); (region.getOffset().join() === off) + ',' +"
         " (region.updateOffset(), region.getOffset().join() !== off) + ',' + region.getOffset().length",
         "true,true,8", ""},
        {"[path.setClosed(1), path.isClosed(), path.setClosed(0.9), path.isClosed(), path.getLengths().join()].join()",
         ",true,,false,100,100", ""},
        {"clip.getEndSlot().constructor === spine.SlotData && clip.getEndSlot() === clip.getEndSlot()", "true", ""},
        {"[jitter.setJitterX(3), jitter.getJitterX(), jitter.getJitterY()].join()", ",3,2", ""},
        {"new spine.JitterVertexEffect().getJitterX()", "undefined", "Invalid Native Object"},
    });
}

TEST_F(SpineBindingsTest, OverloadsAndColour) {
    // The overloads accept an animation by name or as an object. If no overload fits the kinds of
    // the arguments, the message reports the count even when the count is right: setAnimation('0',
    // 'bones', true) fails with "wrong number of arguments: 3" because the track is a string. A
    // cleared track stays in the list as null, so the length remains 2. The colour cases form a
    // chain on c: 1.5 and -0.25 are stored as given and only clamp brings them to 1 and 0, a later
    // 2 is again kept, and the refused '0.5' leaves green at 0.
    runCases({
        {"var t = state.setAnimation(0, 'bones', true); t instanceof spine.TrackEntry && state.getCurrent(0) === t",
         "true", ""},
        {"state.setAnimation(1, onceAnim, false) === state.getCurrent(1)", "true", ""},
        {"state.getTracks().length + ',' + (state.clearTrack(1), state.getTracks()[1])", "2,null", ""},
        {"state.getCurrent(7) + ',' + state.clearTrack(7)", "null,undefined", ""},
        {"state.addAnimation(0, 'once', false, 0.5) instanceof spine.TrackEntry", "true", ""},
        {"state.addAnimation(0, 'once', false, 'x')", "undefined", "wrong number of arguments: 4"},
        {"state.setAnimation(0, 'bones')", "undefined", "wrong number of arguments: 2"},
        {"state.setAnimation('0', 'bones', true)", "undefined", "wrong number of arguments: 3"},
        {"state.setEmptyAnimation(0, 0.2) instanceof spine.TrackEntry && state.addEmptyAnimation(0, 0.2, 0) !== null",
         "true", ""},
        {"mixes.getMix(bonesAnim, onceAnim) === mixes.getDefaultMix()", "true", ""},
        {"mixes.setMix(bonesAnim, onceAnim, 0.3); mixes.getMix(bonesAnim, onceAnim) === Math.fround(0.3)", "true", ""},
        {"mixes.setMix('once', 'bones', 0.5); mixes.getMix(onceAnim, bonesAnim)", "0.5", ""},
        {"mixes.setMix(bonesAnim, onceAnim)", "undefined", "wrong number of arguments: 2"},
        {"mixes.setMix(bonesAnim, onceAnim, 'x')", "undefined", "wrong number of arguments: 3"},
        {"arm.setRotation(30); arm.updateWorldTransform(); arm.getRotation()", "30", ""},
        {"root.updateWorldTransform(0, 0, 0, 1, 1, 0, 0); [root.getA(), root.getWorldScaleX(), root.getWorldX()].join()",
         "1,1,0", ""},
        {"root.updateWorldTransform(0, 0, 0, 1, 'x', 0, 0)", "undefined", "wrong number of arguments: 7"},
        {"arm.updateWorldTransform(1, 2, 3)", "undefined", "wrong number of arguments: 3"},
        {"var c = mesh.getColor(); c === mesh.getColor() && c instanceof spine.Color", "true", ""},
        {"c.r = 1.5; c.g = -0.25; c.b = 0.5; c.a = 1; c.clamp() === c", "true", ""},
        {"[c.r, c.g, c.b, c.a].join()", "1,0,0.5,1", ""},
        {"c.r = 2; c.r", "2", ""},
        {"c.g = '0.5'; c.g", "0", "js_kelvox_spine_Color_set_g : Error processing new value"},
        {"c.clamp(1)", "undefined", "wrong number of arguments: 1, was expecting 0"},
        {"c.a = 0.5; region.getColor() !== c && mesh.getColor().a", "0.5", ""},
    });
}

// What the runtime would take on trust is refused before it runs.
TEST_F(SpineBindingsTest, ChecksBeforeTheRuntime) {
    // Made from the same data, so its bones and slots have the right class and familiar names and
    // differ only in the skeleton they belong to. It stays alive until TearDown; a refused target
    // is therefore refused for its owner and not because its native object has gone.
    other = std::make_unique<spine::Skeleton>(loaded->data.get());
    give("otherBone", other->findBone("target"));
    give("otherSlot", other->findSlot("s_path"));
    // Limits are probed at the edge where it is known: getFrameCount() is the first frame index
    // out of range, and track 1023 is accepted while 1024 is refused. Reading differs from
    // writing, as getCurrent(-1) answers null without a message. An inherited function reports
    // under the class that defines it, so the spacing timeline fails with the position timeline's
    // name. The last case leaves bone index 999 and slot indices -4 and 77 in the timelines and no
    // targets in the constraints, which the native calls after the table depend on.
    runCases({
        // Frame indices of every function that takes one.
        {"o.RotateTimeline.setFrame(o.RotateTimeline.getFrameCount(), 0, 0)", "undefined",
         "js_kelvox_spine_RotateTimeline_setFrame : Error processing arguments"},
        {"o.RotateTimeline.setFrame(-1, 0, 0)", "undefined",
         "js_kelvox_spine_RotateTimeline_setFrame : Error processing arguments"},
        {"o.ColorTimeline.setFrame(99, 0, 1, 1, 1, 1)", "undefined",
         "js_kelvox_spine_ColorTimeline_setFrame : Error processing arguments"},
        {"o.AttachmentTimeline.setFrame(9, 0, 'x')", "undefined",
         "js_kelvox_spine_AttachmentTimeline_setFrame : Error processing arguments"},
        {"o.IkConstraintTimeline.setFrame(5, 0, 1, 1, true, true)", "undefined",
         "js_kelvox_spine_IkConstraintTimeline_setFrame : Error processing arguments"},
        {"o.PathConstraintSpacingTimeline.setFrame(1, 0, 1)", "undefined",
         "js_kelvox_spine_PathConstraintPositionTimeline_setFrame : Error processing arguments"},
        {"o.EventTimeline.setFrame(2, o.Event)", "undefined",
         "js_kelvox_spine_EventTimeline_setFrame : Error processing arguments"},
        {"o.CurveTimeline.setCurve(-1, 0, 0, 1, 1)", "undefined",
         "js_kelvox_spine_CurveTimeline_setCurve : Error processing arguments"},
        {"o.CurveTimeline.setLinear(2)", "undefined", "js_kelvox_spine_CurveTimeline_setLinear : Error processing"},
        {"o.CurveTimeline.setStepped(5e9)", "undefined", "js_kelvox_spine_CurveTimeline_setStepped : Error processing"},
        {"o.CurveTimeline.getCurveType(2)", "undefined", "js_kelvox_spine_CurveTimeline_getCurveType : Error processing"},
        {"o.CurveTimeline.getCurvePercent(-1, 0.5)", "undefined",
         "js_kelvox_spine_CurveTimeline_getCurvePercent : Error processing"},
        // Track indices: -1 arrives as the largest size.
        {"state.setAnimation(-1, 'bones', true)", "undefined",
         "js_kelvox_spine_AnimationState_setAnimation : Error processing arguments"},
        {"state.setAnimation(1024, bonesAnim, true)", "undefined",
         "js_kelvox_spine_AnimationState_setAnimation : Error processing arguments"},
        {"state.setAnimation(1023, bonesAnim, true) !== null", "true", ""},
        {"state.addAnimation(-1, bonesAnim, true, 0)", "undefined",
         "js_kelvox_spine_AnimationState_addAnimation : Error processing arguments"},
        {"state.setEmptyAnimation(-1, 0)", "undefined",
         "js_kelvox_spine_AnimationState_setEmptyAnimation : Error processing arguments"},
        {"state.addEmptyAnimation(5000, 0, 0)", "undefined",
         "js_kelvox_spine_AnimationState_addEmptyAnimation : Error processing arguments"},
        {"state.getCurrent(-1)", "null", ""},
        // Missing objects: unknown names, null animations and events, other classes.
        {"state.setAnimation(0, 'nothing', true)", "undefined",
         "js_kelvox_spine_AnimationState_setAnimation : Error processing arguments"},
        {"state.setAnimation(0, null, true)", "undefined",
         "js_kelvox_spine_AnimationState_setAnimation : Error processing arguments"},
        {"state.addAnimation(0, arm, true, 0)", "undefined",
         "js_kelvox_spine_AnimationState_addAnimation : Error processing arguments"},
        {"mixes.getMix(null, bonesAnim)", "undefined",
         "js_kelvox_spine_AnimationStateData_getMix : Error processing arguments"},
        {"mixes.getMix(arm, bonesAnim)", "undefined",
         "js_kelvox_spine_AnimationStateData_getMix : Error processing arguments"},
        {"mixes.setMix(null, bonesAnim, 1)", "undefined",
         "js_kelvox_spine_AnimationStateData_setMix : Error processing arguments"},
        {"mixes.setMix('bones', 'nothing', 1)", "undefined",
         "js_kelvox_spine_AnimationStateData_setMix : Error processing arguments"},
        {"o.EventTimeline.setFrame(0, null)", "undefined",
         "js_kelvox_spine_EventTimeline_setFrame : Error processing arguments"},
        {"o.EventTimeline.setFrame(0, o.Color)", "undefined",
         "js_kelvox_spine_EventTimeline_setFrame : Error processing arguments"},
        // Targets of another skeleton; none is taken, and updates skip it.
        {"reach.setTarget(otherBone)", "undefined", "js_kelvox_spine_IkConstraint_setTarget : Error processing arguments"},
        {"rail.setTarget(otherSlot)", "undefined", "js_kelvox_spine_PathConstraint_setTarget : Error processing"},
        {"reach.getTarget() !== otherBone && rail.getTarget() === pathSlot", "true", ""},
        {"reach.setTarget(null); rail.setTarget(undefined); reach.update(); rail.update(); rail.apply();"
         " reach.getTarget() + ',' + rail.getTarget()",
         "null,null", ""},
        {"reach.update(1)", "undefined", "wrong number of arguments: 1, was expecting 0"},
        // A timeline whose index names nothing applies as a no-op.
        {"o.RotateTimeline.setBoneIndex(999); o.ColorTimeline.setSlotIndex(-4); o.AttachmentTimeline.setSlotIndex(77);"
         " o.IkConstraintTimeline.getPropertyId() > 0",
         "true", ""},
    });
    // The runtime applies the changed timelines and the target-less constraints without reaching past
    // its lists (the sanitizer build checks it).
    spine::Animation *bones = loaded->data->findAnimation("bones");
    // Holds the colour and attachment timelines whose slot indices the last case has changed,
    // while bones above holds the rotate timeline with the changed bone index.
    spine::Animation *slots = loaded->data->findAnimation("slots");
    // Called directly on the animation, without an AnimationState, so the timelines run at a known
    // time whatever is on the tracks. The null pointer means that no fired events are collected,
    // and weight 1 with replace blending uses the animation's values in full.
    bones->apply(*skeleton, 0, 0.5f, false, nullptr, 1, spine::MixBlend_Replace, spine::MixDirection_In);
    slots->apply(*skeleton, 0, 0.8f, false, nullptr, 1, spine::MixBlend_Replace, spine::MixDirection_In);
    // Updating the world transforms also runs the constraints of the skeleton, which brings in the
    // IK and path constraints left without a target.
    skeleton->updateWorldTransform();
    // Applying and updating must not quietly put a target back.
    EXPECT_EQ(skeleton->findIkConstraint("reach")->getTarget(), nullptr);
}

TEST_F(SpineBindingsTest, SecondHalfValuesOverloadsAndChecks) {
    // Gives the transform constraint a foreign bone to refuse, in the same way as the IK and path
    // constraints are checked elsewhere.
    other = std::make_unique<spine::Skeleton>(loaded->data.get());
    give("otherBone", other->findBone("target"));
    // Some expectations need a closer look. The newline in "arguments: 1\n" shows that an
    // overloaded function names no expected count, unlike the single-form ones. Null joins as
    // empty text, so a skin name and a null skin give "caped,". The find functions of the skin
    // append to the array passed in: one element kept plus three found make 4. Two-colour kind 14
    // with slot 3 gives 14 * 16777216 + 3. An angle of 90 degrees reads back as about 1.570796
    // radians. Starting a swirl replaces the delegate's jitter effect, so j has lost its object by
    // the next case.
    runCases({
        {"spine.Skeleton === skel.constructor && typeof spine.Skeleton.prototype.setSkeletonData", "undefined", ""},
        {"skel.findBone(undefined) + ',' + skel.findBoneIndex('nothing') + ',' + skel.findSlot(3)", "null,-1,null", ""},
        {"skel.getAttachment(0, 'body') === region && skel.getAttachment('s_body', 'body') === region", "true", ""},
        {"skel.getAttachment(true, 'plain') === mesh && skel.getAttachment(99, 'body') === null", "true", ""},
        {"skel.getAttachment('body')", "undefined", "wrong number of arguments: 1\n"},
        {"skel.setSkin('caped'); var caped = skel.getSkin(); skel.setSkin(null); [caped.getName(), skel.getSkin()]"
         ".join() + (skel.setSkin(caped), skel.getSkin() === caped)",
         "caped,true", ""},
        {"skel.getUpdateCacheList().some(function (u) { return u instanceof spine.Bone; }) &&"
         " skel.getUpdateCacheList().some(function (u) { return u instanceof spine.IkConstraint; })",
         "true", ""},
        {"skel.setPosition(1)", "undefined", "wrong number of arguments: 1, was expecting 2"},
        {"skel.getColor() === skel.getColor() && pathSlot.getColor() !== pathSlot.getDarkColor()", "true", ""},
        {"pathSlot.getSkeleton() === skel && pathSlot.getBone() instanceof spine.Bone", "true", ""},
        {"pathSlot.getAttachment() === path && (pathSlot.setAttachment(null), pathSlot.getAttachment())", "null", ""},
        {"var names = ['kept']; o.Skin.findNamesForSlot(1, names); names.join()", "kept,plain,plainLinked,plainStill",
         ""},
        {"var found = [region]; o.Skin.findAttachmentsForSlot(1, found); found.length + ',' + (found[1] === mesh)",
         "4,true", ""},
        {"o.Skin.findNamesForSlot(1, 'x')", "undefined", "js_kelvox_spine_Skin_findNamesForSlot : Error processing"},
        {"o.Skin.addAttachment(70000, 'far', region)", "undefined", "js_kelvox_spine_Skin_addAttachment : Error processing"},
        {"o.Skin.addAttachment(-1, 'far', region)", "undefined", "js_kelvox_spine_Skin_addAttachment : Error processing"},
        {"o.Skin.addAttachment(0, 'extra', region); o.Skin.getAttachment(0, 'extra') === region", "true", ""},
        {"box.setWorldVerticesLength(-1)", "undefined", "js_kelvox_spine_VertexAttachment_setWorldVerticesLength : Error"},
        {"box.setWorldVerticesLength(999)", "undefined", "js_kelvox_spine_VertexAttachment_setWorldVerticesLength : Error"},
        {"[box.applyDeform(box), box.applyDeform(null), box.getVertices().length].join()", "true,false,8", ""},
        {"o.ScaleTimeline.setFrame(0, 0, 2, 2); o.ScaleTimeline.getPropertyId() === 2 * (1 << 24) + skel.findBoneIndex('hip')",
         "true", ""},
        {"o.TranslateTimeline.setFrame(5, 0, 0, 0)", "undefined",
         "js_kelvox_spine_TranslateTimeline_setFrame : Error processing arguments"},
        {"o.TransformConstraintTimeline.setFrame(-1, 0, 1, 1, 1, 1)", "undefined",
         "js_kelvox_spine_TransformConstraintTimeline_setFrame : Error processing arguments"},
        {"o.TwoColorTimeline.setSlotIndex(3); o.TwoColorTimeline.getPropertyId() === 14 * (1 << 24) + 3", "true", ""},
        {"o.TransformConstraint.setTarget(otherBone)", "undefined",
         "js_kelvox_spine_TransformConstraint_setTarget : Error processing arguments"},
        {"o.TransformConstraint.getData() === o.SkeletonData.findTransformConstraint('follow')", "true", ""},
        {"o.TransformConstraintData.getName() + ',' + o.TransformConstraintData.getOrder() + ',' +"
         " o.TransformConstraintData.isLocal()",
         "follow,1,true", ""},
        {"o.SkeletonData.setDefaultSkin({})", "undefined", "js_kelvox_spine_SkeletonData_setDefaultSkin : Error processing"},
        {"o.SkeletonData.findSkin('caped').getName() + ',' + o.SkeletonData.findBone(12)", "caped,null", ""},
        {"o.SlotData.setBlendMode('2')", "undefined", "js_kelvox_spine_SlotData_setBlendMode : Error processing"},
        {"var te = o.TrackEntry; [te.getNext(), te.getAnimation() === bonesAnim, te.getTrackIndex()].join()",
         ",true,0", ""},
        {"te.getTrackIndex(1)", "undefined", "wrong number of arguments: 1, was expecting 0"},
        {"var d = new spine.VertexEffectDelegate(); [d.getEffectType(), d.getVertexEffect(), d.getJitterVertexEffect()]"
         ".join()",
         "none,,", ""},
        {"var j = d.initJitter(5, 5); [d.getEffectType(), d.getVertexEffect() === j, d.getSwirlVertexEffect()].join()",
         "jitter,true,", ""},
        {"var sw = d.initSwirlWithPowOut(100, true); sw instanceof spine.SwirlVertexEffect && d.getVertexEffect() === sw",
         "true", ""},
        {"j.getJitterX()", "undefined", "js_kelvox_spine_JitterVertexEffect_getJitterX : Invalid Native Object"},
        {"sw.setAngle(90); Math.round(sw.getAngle() * 1e6)", "1570796", ""},
        {"d.clear(); d.clear(); d.getEffectType()", "none", ""},
        {"d.initJitter('x', 1)", "undefined", "js_kelvox_spine_VertexEffectDelegate_initJitter : Error processing"},
        {"typeof spine.SkeletonBounds.prototype.containsPoint + typeof spine.Polygon", "functionfunction", ""},
        {"spine.SkeletonBounds.prototype.containsPoint.call(skel, 1, 2)", "undefined",
         "js_kelvox_spine_SkeletonBounds_containsPoint : Invalid Native Object"},
    });
}

// A wrapper kept after the runtime freed its object answers with the missing-object line, whether
// the collector ran in between or not; an embedded colour ends with its owner.
TEST_F(SpineBindingsTest, WrappersEndWhenTheRuntimeFreesTheirObject) {
    // The wrappers are stored in globals while their objects are alive, so they stay reachable
    // from script and no collection can remove them. They are chosen from different owners: the
    // delegate, the skeleton and its slot, and the skeleton data.
    eval("var keptBone = arm; var keptTimeline = bonesAnim.getTimelines()[0]; var keptColour = mesh.getColor();"
         "var keptJitter = jitter; var keptSlotColour = pathSlot.getColor(); var keptSkelColour = skel.getColor();"
         "var keptDataColour = pathSlot.getData().getColor();");
    // Frees the jitter effect while the delegate that owned it lives on.
    effects->clear();
    runCases({{"keptJitter.getJitterX()", "undefined", "js_kelvox_spine_JitterVertexEffect_getJitterX : Invalid Native"}});
    // The new effect may be allocated at the address of the one just freed. The case after it
    // requires a wrapper different from keptJitter, so a stale link from address to wrapper would
    // show up here.
    effects->initJitter(4, 5);
    give("jitter2", effects->getJitterVertexEffect());
    runCases({{"jitter2 !== keptJitter && jitter2.getJitterY()", "5", ""}});
    // Drops the fixture's reference, and the effect must end together with the delegate, which the
    // next case checks through jitter2.
    effects->release();
    // Tells TearDown that there is nothing left to release.
    effects = nullptr;
    runCases({{"jitter2.getJitterX()", "undefined", "Invalid Native Object"}});
    state.reset();
    // Ends the bones, the slots and the colours embedded in the skeleton and its slots.
    // Animations, timelines and the slot data's colour belong to the skeleton data, so the cases
    // below expect the former to refuse and the latter to answer as before, with the timeline
    // still represented by the same wrapper.
    skeleton.reset();
    runCases({
        {"keptBone.getX()", "undefined", "js_kelvox_spine_Bone_getX : Invalid Native Object"},
        {"keptSlotColour.r", "undefined", "js_kelvox_spine_Color_get_r : Invalid Native Object"},
        {"keptSkelColour.clamp()", "undefined", "js_kelvox_spine_Color_clamp : Invalid Native Object"},
        {"bonesAnim.getTimelines()[0] === keptTimeline", "true", ""},
        {"keptDataColour.a", "1", ""},
    });
    // A real collection between the two rounds of freeing: the wrappers whose objects still live
    // must keep their link, so that freeing the data later still ends them.
    se::ScriptEngine::getInstance()->garbageCollect();
    // The state data was built from the skeleton data and goes first.
    stateData.reset();
    // Frees only the skeleton data. The atlas and the texture loader in loaded stay until
    // TearDown.
    loaded->data.reset();
    // The last case touches the dead colour twice, and the setter may report as well; the search
    // looks for the line of clamp anywhere in the output.
    runCases({
        {"bonesAnim.getName()", "undefined", "js_kelvox_spine_Animation_getName : Invalid Native Object"},
        {"keptTimeline.getPropertyId()", "undefined", "js_kelvox_spine_RotateTimeline_getPropertyId : Invalid Native"},
        {"keptColour.r", "undefined", "js_kelvox_spine_Color_get_r : Invalid Native Object"},
        {"keptDataColour.b", "undefined", "js_kelvox_spine_Color_get_b : Invalid Native Object"},
        {"keptColour.r = 1; keptColour.clamp()", "undefined", "js_kelvox_spine_Color_clamp : Invalid Native Object"},
    });
    // Collects once more now that the objects behind the kept wrappers have gone.
    se::ScriptEngine::getInstance()->garbageCollect();
    // The wrappers themselves remain ordinary script objects: the bone still finds getX on its
    // prototype and the colour is still an object, so "function" and "object" join into the
    // expected text.
    EXPECT_EQ(str("typeof keptBone.getX + typeof keptColour"), "functionobject");
}

// Objects freed while the collector runs end their wrappers at the next drain of the pool; until
// then their wrappers already refuse every call.
TEST_F(SpineBindingsTest, WrappersFreedDuringACollectionEndAtTheNextDrain) {
    // One wrapper for an object owned by the skeleton and one for a colour embedded in an
    // attachment of the skeleton data, so that both of the frees below have a witness.
    eval("var keptBone = hand; var keptColour = mesh.getColor();");
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // The states are freed before the flag is set, so only the skeleton and the data are destroyed
    // under it.
    state.reset();
    stateData.reset();
    // Puts the engine into the state it has during a collection without running one, which makes
    // the timing of the frees exact and repeatable.
    engine->setInGarbageCollection(true);
    skeleton.reset();
    loaded->data.reset();
    // The flag has to be cleared before scripts run again. The pool has not been drained yet, so
    // the next cases look at the wrappers in the time between the free and the drain.
    engine->setInGarbageCollection(false);
    runCases({
        {"keptBone.getWorldX()", "undefined", "js_kelvox_spine_Bone_getWorldX : Invalid Native Object"},
        {"keptColour.g = 1; keptColour.g", "undefined", "js_kelvox_spine_Color_get_g : Invalid Native Object"},
    });
    // Clearing the current pool is the drain that carries out the postponed end of the wrappers.
    // The collection after it runs with that work done, and the final case checks that the answer
    // to the script has not changed.
    kelvo::ReleasePoolStack::getInstance()->currentPool()->clear();
    engine->garbageCollect();
    runCases({{"keptBone.getWorldX()", "undefined", "js_kelvox_spine_Bone_getWorldX : Invalid Native Object"}});
}

} // namespace
