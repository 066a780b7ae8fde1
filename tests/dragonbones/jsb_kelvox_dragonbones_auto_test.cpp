// The generated dragonBones module from scripts, over a built mecha_1406 armature: the classes against
// the manifest, family tables of properties, default ranges and pointer arguments, results without a
// script class, the runtime-side refusals, and the end of wrappers when the runtime recycles or
// destroys what they wrap.
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_dragonbones_auto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "kelvo/editor-support/dragonbones-integration/KLSlot.h"
#include "kelvo/editor-support/dragonbones-integration/KLTextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_conversions.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_manual.h"
#include "kelvo/scripting/js-bindings/manual/jsb_module_register.h"
#include "tests/dragonbones/DragonBonesTestSupport.h"
#include "tests/scripting/ScriptEval.h"

namespace {

using kelvo::testing::script::eval;
using kelvo::testing::script::give;
using kelvo::testing::script::runCases;
using kelvo::testing::script::str;
using kelvo::testing::script::withStderr;
using namespace dragonBones;

// The JSON text is pasted into scripts as an object literal, so no parser is needed. A file that
// can't be opened gives an empty string.
std::string readManifest() {
    std::ifstream in(DRAGONBONES_MANIFEST);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own engine life and a freshly built armature, known to scripts by global
// names such as armature, data and clock. Those globals are wrappers of objects that C++ still
// owns, so tests can change or dispose the native side and see what scripts get afterwards.
class DragonBonesBindingsTest : public ::testing::Test {
protected:
    // Hooks and register callbacks serve one engine life each.
    static bool startEngine() {
        // The generated registration comes first because the hand-written one adds members to the
        // prototypes it creates.
        return kelvo::testing::script::startEngine({register_all_kelvox_dragonbones, register_all_dragonbones_manual});
    }
    void SetUp() override {
        ASSERT_TRUE(startEngine());
        factory = std::make_unique<dbtest::TestFactory>();
        // Skeleton data and atlas both have to be in the factory before buildArmature, which looks
        // the armature up by name.
        data = dbtest::parseFile(*factory, "mecha_1406_ske.json");
        ASSERT_NE(data, nullptr);
        const std::string atlas = dbtest::readFile("mecha_1406_tex.json");
        // The factory's atlas hook ignores the texture argument, so null is enough: nothing is
        // drawn here.
        atlasData = factory->parseTextureAtlasData(atlas.c_str(), nullptr);
        ASSERT_NE(atlasData, nullptr);
        armature = factory->buildArmature("mecha_1406");
        ASSERT_NE(armature, nullptr);
        // Advancing by zero seconds runs one update without moving an animation on, so scripts
        // find bones and slots that have been through an update.
        armature->advanceTime(0.0f);
        // Membership of the factory's clock is what AnimatablesAreTheirObjects checks through
        // clock.contains(armature) and armature.getClock().
        factory->getClock()->add(armature);
        // Handed over as BaseFactory, the script class whose members the tables call; TestFactory
        // exists only in C++.
        give("factory", static_cast<BaseFactory *>(factory.get()));
        give("data", data);
        give("atlas", atlasData);
        give("armature", armature);
        give("clock", factory->getClock());
        // The engine's own kinds, loose: the tables below only need their receivers.
        klSlot = BaseObject::borrowObject<KLSlot>();
        klAtlas = BaseObject::borrowObject<KLTextureAtlasData>();
        // Created by the atlas but not added to it, so the texture has no owner and TearDown must
        // give it back by itself.
        klTexture = klAtlas->createTexture();
        give("klSlot", static_cast<Slot *>(klSlot));
        give("klAtlas", static_cast<TextureAtlasData *>(klAtlas));
        give("klTexture", klTexture);
    }
    // Also runs after tests that have already ended the factory themselves; resetting the empty
    // pointer then does nothing.
    void TearDown() override {
        for (BaseObject *loose : {static_cast<BaseObject *>(klSlot), static_cast<BaseObject *>(klAtlas),
                                  static_cast<BaseObject *>(klTexture)}) {
            // An object that already lies in the pool is skipped, so none is given back twice.
            if (!loose->isInPool()) {
                loose->returnToPool();
            }
        }
        // The factory ends while the engine is still up, so the wrappers of its objects can be
        // ended along with them. The engine's cleanup comes last.
        factory.reset();
        se::ScriptEngine::getInstance()->cleanup();
    }
    // Runs the calls a script lists as [code, expected line] pairs (an empty line: none expected).
    void runListed(const std::string &script) {
        // The body runs inside a function, so its own variables don't become globals. The
        // resulting table stays in the global `listed`, from which the loop fetches one pair at a
        // time.
        eval("var listed = (function () {" + script + "})();");
        const int count = std::stoi(str("listed.length"));
        // Without this, a manifest that yielded no calls would let the loop pass without checking
        // anything.
        EXPECT_GT(count, 0);
        for (int i = 0; i < count; ++i) {
            const std::string code = str("listed[" + std::to_string(i) + "][0]");
            const std::string line = str("listed[" + std::to_string(i) + "][1]");
            // Each listed call is evaluated at global scope, so it reaches `instances` and the
            // functions defined by earlier scripts, and later calls see the state that earlier
            // ones left.
            const std::string err = withStderr(code).second;
            // For an empty line only the argument-count and conversion messages are ruled out. The
            // call may still print something else, for instance when a native looks up a name that
            // doesn't exist.
            if (line.empty()) {
                EXPECT_EQ(err.find("wrong number"), std::string::npos) << code << "\n" << err;
                EXPECT_EQ(err.find("Error processing"), std::string::npos) << code << "\n" << err;
            } else {
                EXPECT_NE(err.find(line), std::string::npos) << code << "\n" << err;
            }
        }
    }

    std::unique_ptr<dbtest::TestFactory> factory;
    // Borrowed from the factory, like the atlas data and the armature below: these pointers are
    // good only until factory.reset() or until the test disposes the object.
    DragonBonesData *data = nullptr;
    TextureAtlasData *atlasData = nullptr;
    Armature *armature = nullptr;
    // Borrowed from the pool by SetUp and held by no armature or factory, so these three are the
    // fixture's own to return.
    KLSlot *klSlot = nullptr;
    KLTextureAtlasData *klAtlas = nullptr;
    TextureData *klTexture = nullptr;
};

// One object of every class the tables below call on, as scripts reach them.
const char *kInstances =
    "var bone = armature.getBone('thigh_l'), slot = armature.getSlot('calf_l');"
    "var state = armature.getAnimation().play('walk');"
    "var armatureData = armature.getArmatureData();"
    "var instances = {Slot: slot, Matrix: bone.getGlobalTransformMatrix(), Transform: bone.getGlobal(),"
    "  BaseObject: bone, Animation: armature.getAnimation(), TextureData: atlas.getTexture('mecha_1406_folder/calf_l'),"
    "  BaseFactory: factory, WorldClock: clock, TextureAtlasData: atlas, AnimationState: state,"
    "  BoneData: bone.getBoneData(), ArmatureData: armatureData, TransformObject: bone, Armature: armature,"
    "  Bone: bone, SkinData: armatureData.getDefaultSkin(), SlotData: slot.getSlotData(),"
    "  DragonBonesData: data, AnimationData: armatureData.getAnimation('walk'), KLSlot: klSlot,"
    "  KLTextureAtlasData: klAtlas, KLTextureData: klTexture,"
    "  KLArmatureCacheDisplay: new dragonBones.KLArmatureCacheDisplay('none', 'none', 'none', false),"
    "  KLFactory: new dragonBones.KLFactory(), KLArmatureDisplay: new dragonBones.KLArmatureDisplay(),"
    "  ArmatureCacheMgr: dragonBones.ArmatureCacheMgr.getInstance()};";

// Compares the registered classes with the manifest in both directions: a member missing from a
// prototype and a member the manifest doesn't list both change the joined name list and so add an
// entry to `problems`.
TEST_F(DragonBonesBindingsTest, ClassesFollowTheManifest) {
    const std::string manifest = readManifest();
    // Stops here on an empty manifest, which would otherwise turn the script below into a syntax
    // error.
    ASSERT_FALSE(manifest.empty());
    // Order counts as well as presence, since own property names keep the order of their creation:
    // properties first, then methods, then the hand-written members. For BaseFactory the list must
    // therefore end with parseTextureAtlasData. A class added to the hand-written part needs its
    // new names in `handWritten`, in the order they are defined.
    EXPECT_EQ(
        str("var manifest = " + manifest +
            "; var problems = [];"
            "var handWritten = {Slot: ['displayIndex', 'getDisplay', 'setDisplay'], BaseFactory: ['parseTextureAtlasData'],"
            "  ArmatureData: ['animations', 'bones', 'skins', 'slots'], DragonBonesData: ['armatureNames'],"
            "  Armature: ['getDisplay', 'getSlots', 'getBones', 'getBoneByDisplay', 'getSlotByDisplay', 'setReplacedTexture',"
            "    'getReplacedTexture']};"
            "var classes = manifest.modules[0].classes;"
            "if (Object.keys(dragonBones).join() !== classes.map(function (c) { return c.name; }).join())"
            "  problems.push('order ' + Object.keys(dragonBones));"
            "classes.forEach(function (c) {"
            "  var cls = dragonBones[c.name], parent = Object.getPrototypeOf(cls.prototype);"
            "  if (parent !== (c.parent ? dragonBones[c.parent].prototype : Object.prototype))"
            "    problems.push(c.name);"
            "  var own = Object.getOwnPropertyNames(cls.prototype).filter(function (n) { return n !== 'constructor'; "
            "});"
            "  var listed = c.properties.map(function (p) { return p.name; })"
            "    .concat(c.methods.map(function (m) { return m.name; }), handWritten[c.name] || []);"
            "  if (own.join() !== listed.join()) problems.push(c.name + ': ' + own);"
            "  c.statics.forEach(function (m) { if (typeof cls[m.name] !== 'function') problems.push(m.binding); });"
            "});"
            "problems.join()"),
        "");
    // A case holds the code, the text of its value and a piece of the expected error output. Bone
    // inherits returnToPool through its prototype chain, while Slot and AnimationData must not
    // offer it. An Armature constructed by a script has no native object behind it, so its methods
    // refuse.
    runCases({
        {"'returnToPool' in dragonBones.Bone.prototype", "true", ""},
        {"'returnToPool' in dragonBones.Slot.prototype || 'returnToPool' in dragonBones.AnimationData.prototype",
         "false", ""},
        {"['ArmatureCache', 'IAnimatable', 'DragonBones'].some(function (n) { return n in dragonBones; })", "false",
         ""},
        {"armature.getSlot('calf_l') instanceof dragonBones.Slot && armature.getBone('root') instanceof "
         "dragonBones.Bone",
         "true", ""},
        {"new dragonBones.Armature().getName()", "undefined",
         "js_kelvox_dragonbones_Armature_getName : Invalid Native Object"},
    });
}

// The generated module follows the Spine modules, and its hand-written part follows it.
TEST(DragonBonesModulePlace, AfterSpineBeforeParticles) {
    // Each name is followed by one space, so a run of names found in this string proves that those
    // modules are neighbours in that order.
    std::string names;
    for (const ModuleRegistration &module : jsb_registered_modules()) {
        names += std::string(module.name) + " ";
    }
    // The trailing space keeps a longer name that merely begins with register_all_kelvox_spine
    // from matching.
    EXPECT_NE(names.find("register_all_kelvox_spine "), std::string::npos);
    EXPECT_NE(
        names.find("register_all_kelvox_dragonbones register_all_dragonbones_manual register_all_kelvox_particle"),
        std::string::npos)
        << names;
    // find() gives npos, the largest value, for a missing name, which would satisfy this
    // comparison. The two checks above make sure that both names are there.
    EXPECT_LT(names.find("register_all_kelvox_spine "), names.find("register_all_kelvox_dragonbones "));
}

// Every property of the manifest: a value of its type reads back; a value of another type is refused
// and the old one stays.
TEST_F(DragonBonesBindingsTest, EveryPropertyRoundTripsAndRefusesOtherTypes) {
    eval(kInstances);
    // kInstances has no EventObject, since no armature keeps one for scripts to reach, so one is
    // borrowed here and addressed by its own global name.
    EventObject *event = BaseObject::borrowObject<EventObject>();
    give("eventObject", event);
    // Builds the calls from the type of each property. Pointers are set to null and then back to
    // the old object, and a plain object is refused. Floats and integers refuse 'x' and must still
    // hold the good value; 2.5 is used because a 32-bit float stores it exactly. Strings and
    // booleans have no refused value here, as they convert what they get: 5 becomes "5" and 0
    // becomes false.
    runListed(
        "var manifest = " + readManifest() +
        "; var out = [];"
        "var good = {float: 2.5, uint32: 7, bool: true, string: 'text'};"
        "var bad = {float: 'x', uint32: 'x', string: null, bool: null};"
        "manifest.modules[0].classes.forEach(function (c) {"
        "  var target = c.name === 'EventObject' ? 'eventObject' : 'instances.' + c.name;"
        "  c.properties.forEach(function (p) {"
        "    var get = target + '.' + p.name;"
        "    if (p.type.indexOf('ptr<') === 0) {"
        "      out.push(['var old = ' + get + '; ' + get + ' = null; if (' + get + ' !== null) throw 1;"
        "        ' + get + ' = old; if (' + get + ' !== old) throw 2;', '']);"
        "      out.push([get + ' = {}', '_set_' + p.name + ' : Error processing new value']);"
        "      return;"
        "    }"
        "    out.push([get + ' = ' + JSON.stringify(good[p.type]) + '; if (' + get + ' !== '"
        "      + JSON.stringify(good[p.type]) + ') throw ' + get, '']);"
        "    if (p.type === 'string') { out.push([get + ' = 5; if (' + get + ' !== \"5\") throw 0', '']); return; }"
        "    if (p.type === 'bool') { out.push([get + ' = 0; if (' + get + ' !== false) throw 0', '']); return; }"
        "    out.push([get + ' = ' + JSON.stringify(bad[p.type]) + ';', '_set_' + p.name + ' : Error processing new "
        "value']);"
        "    out.push(['if (' + get + ' !== ' + good[p.type] + ') throw 0', '']);"
        "  });"
        "});"
        "return out;");
    // Given back only after all listed calls have used it; TearDown doesn't know about this
    // object.
    event->returnToPool();
}

// Script values that convert as each argument token, for calls that must get past the conversions.
const char *kArgumentValues = "function valueFor(token) {"
                              "  if (/^(ptr|cptr)</.test(token)) return 'null';"
                              "  if (token === 'string' || token === 'cstring') return \"'nope'\";"
                              "  if (token.indexOf('vector<') === 0) return '[]';"
                              "  if (token === 'bool') return 'false';"
                              "  return '0';"
                              "}"
                              "function receiverOf(c, m, isStatic) {"
                              "  if (isStatic) return 'dragonBones.' + c.name;"
                              "  return c.name === 'BaseFactory' ? 'spareFactory' : 'instances.' + c.name;"
                              "}";

// Every member with trailing defaults takes each count from its required one to its full one and
// names the full count when given one more or one less.
TEST_F(DragonBonesBindingsTest, EveryDefaultRangeTakesItsCountsAndNamesTheFullOne) {
    // These calls get past their conversions and really run, so receiverOf sends the BaseFactory
    // ones to a second factory, away from the one that owns the fixture's armature. It ends with
    // this scope, before TearDown stops the engine.
    dbtest::TestFactory spare;
    give("spareFactory", static_cast<BaseFactory *>(&spare));
    eval(kInstances);
    eval(kArgumentValues);
    // A global declared outside the listed function, so that the count is still readable once the
    // function has returned.
    eval("var ranges = 0;");
    // For a member with three arguments of which one is required, this lists calls with 1, 2 and 3
    // values that must pass, then 4 and 0 values that must report "was expecting 3". The newline
    // after the number keeps 3 from matching 30. A member that requires nothing has no call with
    // too few. The values are strings of code, and joining the array to the call text puts the
    // commas between them.
    runListed("var manifest = " + readManifest() +
              "; var out = [];"
              "manifest.modules[0].classes.forEach(function (c) {"
              "  [[c.methods, false], [c.statics, true]].forEach(function (group) {"
              "    group[0].forEach(function (m) {"
              "      if (m.form !== 'defaults') return;"
              "      ++ranges;"
              "      var call = receiverOf(c, m, group[1]) + '.' + m.name + '(';"
              "      var values = m.args.map(valueFor);"
              "      var expecting = 'was expecting ' + m.args.length + '\\n';"
              "      for (var n = m.required; n <= m.args.length; ++n) out.push([call + values.slice(0, n) + ')', '']);"
              "      out.push([call + values.concat(['0']) + ')', 'wrong number of arguments: ' + (m.args.length + 1) "
              "+ ', ' + expecting]);"
              "      if (m.required > 0)"
              "        out.push([call + values.slice(0, m.required - 1) + ')', 'wrong number of arguments: ' + "
              "(m.required - 1) + ', ' + expecting]);"
              "    });"
              "  });"
              "});"
              "return out;");
    // The runtime rows; the integration classes add theirs.
    EXPECT_GE(std::stoi(str("ranges")), 25);
}

// Every pointer argument refuses an object of another class and a plain object before the native
// call; one the native side dereferences also refuses null.
TEST_F(DragonBonesBindingsTest, EveryPointerArgumentRefusesOtherObjects) {
    // BaseFactory methods are called on this spare one, so a call that did get through would not
    // touch the fixture's factory.
    dbtest::TestFactory spare;
    give("spareFactory", static_cast<BaseFactory *>(&spare));
    eval(kInstances);
    eval(kArgumentValues);
    // Replaces one pointer argument at a time and leaves the others at valueFor's values. The
    // wrong object is a Matrix, or a Transform where a Matrix is what the argument takes. A ptr or
    // cptr argument thus gives two calls, and a nonnull one gives four, with null and undefined
    // added. Members of the forms code and overloads are left out. The expected line starts with
    // the binding's full name, so a refusal by some other function doesn't count.
    runListed("var manifest = " + readManifest() +
              "; var out = [];"
              "manifest.modules[0].classes.forEach(function (c) {"
              "  [[c.methods, false], [c.statics, true]].forEach(function (group) {"
              "    group[0].forEach(function (m) {"
              "      if (m.form === 'code' || m.form === 'overloads') return;"
              "      var values = m.args.map(valueFor);"
              "      m.args.forEach(function (token, i) {"
              "        var pointer = /^(ptr|cptr|nonnull)<(.*)>$/.exec(token);"
              "        if (!pointer) return;"
              "        var other = pointer[2] === 'Matrix' ? 'instances.Transform' : 'instances.Matrix';"
              "        var bad = [other, '{}'];"
              "        if (pointer[1] === 'nonnull') bad.push('null', 'undefined');"
              "        bad.forEach(function (value) {"
              "          var args = values.slice(); args[i] = value;"
              "          out.push([receiverOf(c, m, group[1]) + '.' + m.name + '(' + args + ')',"
              "                    m.binding + ' : Error processing arguments']);"
              "        });"
              "      });"
              "    });"
              "  });"
              "});"
              "return out;");
}

// Results of types without a script class are undefined with the conversion's line; the statics that
// would allocate one allocate nothing (the leak check of the sanitizer build would see it).
TEST_F(DragonBonesBindingsTest, ResultsWithoutAScriptClass) {
    // The objects come from a built armature, so getters such as getRegion() have a real native
    // result whose type then fails to convert.
    eval(kInstances);
    // A null result needs no class: getFrame() and getUserData() give null without a message,
    // while an existing object of an unregistered type gives undefined and the error line. With
    // createRectangle(1) the count is refused before the call is made.
    runCases({
        {"armatureData.getAABB()", "undefined",
         "js_kelvox_dragonbones_ArmatureData_getAABB : Error processing arguments"},
        {"instances.TextureData.getRegion()", "undefined",
         "js_kelvox_dragonbones_TextureData_getRegion : Error processing arguments"},
        {"instances.TextureData.getFrame()", "null", ""},
        {"armature.getAnimation().getAnimationConfig()", "undefined",
         "getAnimationConfig : Error processing arguments"},
        {"data.getFrameIndices()", "undefined",
         "js_kelvox_dragonbones_DragonBonesData_getFrameIndices : Error processing arguments"},
        {"dragonBones.TextureData.createRectangle()", "undefined", "createRectangle : Error processing arguments"},
        {"dragonBones.TextureData.createRectangle(1)", "undefined", "wrong number of arguments: 1, was expecting 0"},
        {"dragonBones.SlotData.createColor()", "undefined", "createColor : Error processing arguments"},
        {"dragonBones.SlotData.getDefaultColor()", "undefined", "getDefaultColor : Error processing arguments"},
        {"armatureData.getUserData()", "null", ""},
        {"armature.getProxy()", "undefined", "js_kelvox_dragonbones_Armature_getProxy : Error processing arguments"},
    });
}

TEST_F(DragonBonesBindingsTest, MatricesAndTransforms) {
    eval(kInstances);
    // The angles are pinned to eight digits of single-precision arithmetic: 4 wraps to 4 - 2π,
    // printed as -2.2831852, both π and -π give 3.1415927, and 1 comes back as 1.0000002 through
    // rounding. The === cases show that one native record has one wrapper, however often and by
    // whichever getter it is reached; getOrigin() and the bone data's getTransfrom() even meet in
    // the same one.
    runCases({
        {"[0, Math.PI, -Math.PI, 4, 1].map(function (r) {"
         "  return dragonBones.Transform.normalizeRadian(r).toPrecision(8); }).join()",
         "0.0000000,3.1415927,3.1415927,-2.2831852,1.0000002", ""},
        {"dragonBones.Transform.normalizeRadian('1')", "undefined", "normalizeRadian : Error processing arguments"},
        {"bone.getGlobalTransformMatrix() === bone.getGlobalTransformMatrix() && bone.getOffset() === bone.getOffset()",
         "true", ""},
        {"var m = bone.getGlobalTransformMatrix(); m.a = 2; m.a", "2", ""},
        {"m.a = '3'; m.a", "2", "js_kelvox_dragonbones_Matrix_set_a : Error processing new value"},
        {"bone.getBoneData().getTransfrom() === bone.getBoneData().getTransfrom()", "true", ""},
        {"bone.getOrigin() === bone.getBoneData().getTransfrom()", "true", ""},
    });
    // Read from C++ to prove that the script wrote into the bone's own matrix and not into a copy.
    // The refused '3' must have left the 2 in place.
    EXPECT_EQ(armature->getBone("thigh_l")->globalTransformMatrix.a, 2.0f);
}

// Interfaces reach scripts as the implementing object, and clocks take armatures and clocks.
TEST_F(DragonBonesBindingsTest, AnimatablesAreTheirObjects) {
    // contains() looks through nested clocks: once `clock` hangs on the static clock `s`, `s`
    // contains the armature too, though it was never added there directly. Setting the clock back
    // to null ends that, and also matters beyond this test, because the static clock outlives the
    // factory and its clock.
    runCases({
        {"armature.getAnimatable() === armature", "true", ""},
        {"clock.contains(armature) && !clock.contains(clock) && armature.getClock() === clock", "true", ""},
        {"var s = dragonBones.WorldClock.getStaticClock(); clock.setClock(s);"
         "s.contains(clock) && s.contains(armature) && clock.getClock() === s",
         "true", ""},
        {"clock.setClock(null); s.contains(armature)", "false", ""},
        {"clock.contains(armature.getBone('root'))", "undefined",
         "js_kelvox_dragonbones_WorldClock_contains : Error processing arguments"},
        {"clock.contains(null)", "false", ""},
    });
}

// What the runtime would mishandle is refused before it runs: objects still held, null where it
// dereferences, sizes that allocate, states without what init reads.
TEST_F(DragonBonesBindingsTest, RefusalsBeforeTheRuntime) {
    // `state` and `bone` from this script belong to a live armature, which is why returning them
    // to the pool has to be refused.
    eval(kInstances);
    // The cases run in order and share globals. `loose` has no parent, so its first returnToPool()
    // is accepted, and the second finds the wrapper already ended. The numbers sit at the limits:
    // display index 1023 passes and 1024 doesn't, and a cache frame rate of 1001 is refused while
    // 24 is kept. Offset mode 7 is not refused but reads back as 1. Reading the root's name after
    // the refusals shows that the armature is still whole.
    runCases({
        {"bone.returnToPool()", "undefined",
         "js_kelvox_dragonbones_BaseObject_returnToPool : Error processing arguments"},
        {"armature.returnToPool()", "undefined", "returnToPool : Error processing arguments"},
        {"armature.getAnimation().returnToPool()", "undefined", "returnToPool : Error processing arguments"},
        {"state.returnToPool()", "undefined", "returnToPool : Error processing arguments"},
        {"data.returnToPool()", "undefined", "returnToPool : Error processing arguments"},
        {"armatureData.getBone('root').returnToPool()", "undefined", "returnToPool : Error processing arguments"},
        {"atlas.returnToPool()", "undefined", "returnToPool : Error processing arguments"},
        {"instances.TextureData.returnToPool()", "undefined", "returnToPool : Error processing arguments"},
        {"var loose = atlas.createTexture(); loose.getParent()", "null", ""},
        {"loose.returnToPool(); loose.returnToPool()", "undefined", "returnToPool : Invalid Native Object"},
        {"armature.getBone('root').getName()", "root", ""},
        {"slot.replaceDisplayData(null, 1024)", "undefined", "replaceDisplayData : Error processing arguments"},
        {"slot.replaceDisplayData(null, 1023)", "undefined", ""},
        {"armature.setCacheFrameRate(1001)", "undefined", "setCacheFrameRate : Error processing arguments"},
        {"armature.setCacheFrameRate(24); armature.getCacheFrameRate()", "24", ""},
        {"bone.setOffsetMode(2); bone.getOffsetMode()", "2", ""},
        {"bone.setOffsetMode(7); bone.getOffsetMode()", "1", ""},
        {"state.init(armature, null, null)", "undefined", ""},
        {"armature.getAnimation().playConfig(null)", "undefined", "playConfig : Error processing arguments"},
        {"armature._addBone(null)", "undefined", "_addBone : Error processing arguments"},
        {"bone.init(null, armature)", "undefined", "js_kelvox_dragonbones_Bone_init : Error processing arguments"},
        {"atlas.addTexture(null)", "undefined", "addTexture : Error processing arguments"},
        {"data.addArmature(null)", "undefined", "addArmature : Error processing arguments"},
    });
    // Borrowed straight from the pool and held by no animation, so unlike `state` this one may be
    // returned by a script.
    AnimationState *fresh = BaseObject::borrowObject<AnimationState>();
    give("fresh", fresh);
    AnimationData *walk = armature->getArmatureData()->getAnimation("walk");
    give("walk", walk);
    // With a real animation but no config, init is refused; the null animation given to `state`
    // above was let through. The second case also gives the object back, so no C++ cleanup
    // follows.
    runCases({
        {"fresh.init(armature, walk, null)", "undefined",
         "js_kelvox_dragonbones_AnimationState_init : Error processing arguments"},
        {"fresh.returnToPool(); fresh.getName()", "undefined", "getName : Invalid Native Object"},
    });
}

// Pooled objects' wrappers end when the runtime takes them back; records inside them keep serving
// the pooled object and end when it is deleted.
TEST_F(DragonBonesBindingsTest, WrappersEndWithWhatTheyWrap) {
    // Fetches the wrappers while everything is alive; the rest of the test takes the native
    // objects away in stages and looks at what each wrapper says.
    eval(kInstances);
    eval("var matrix = bone.getGlobalTransformMatrix(); var boneData = bone.getBoneData();"
         "var events = 0; armature.dispose();");
    // dispose() has only queued the armature. This advance moves it, with its bones, slots,
    // animation and states, into the pool.
    factory->instance().advanceTime(1.0f / 60);
    // The bone refuses but its matrix still answers, because the matrix is a record inside the
    // pooled bone, whose memory remains. The bone data belongs to the parsed data and not to the
    // armature, so it isn't touched yet.
    runCases({
        {"bone.getName()", "undefined", "js_kelvox_dragonbones_Bone_getName : Invalid Native Object"},
        {"slot.getName()", "undefined", "js_kelvox_dragonbones_Slot_getName : Invalid Native Object"},
        {"state.getName()", "undefined", "Invalid Native Object"},
        {"armature.getName()", "undefined", "Invalid Native Object"},
        {"instances.Animation.play('walk')", "undefined", "Invalid Native Object"},
        {"matrix.a", "1", ""},
        {"boneData.name", "thigh_l", ""},
    });
    // Deletes the pooled objects for real, and the matrix ends together with the bone that
    // contains it.
    BaseObject::clearPool();
    // An assignment in JavaScript evaluates to its right-hand side whatever the setter does, so
    // the value is 1 even though the write is refused.
    runCases({
        {"matrix.a", "undefined", "js_kelvox_dragonbones_Matrix_get_a : Invalid Native Object"},
        {"matrix.tx = 1", "1", "js_kelvox_dragonbones_Matrix_set_tx : Invalid Native Object"},
    });
    // Now the data goes the same way in three steps: removed from the factory, moved to the pool
    // by the advance, then deleted. Only after that is `boneData` tested again.
    factory->removeDragonBonesData("mecha_1406");
    factory->instance().advanceTime(0.0f);
    BaseObject::clearPool();
    runCases({{"boneData.name", "undefined", "Invalid Native Object"}});
    // The clock is part of the factory's runtime instance and not a pooled object, so its wrapper
    // is tested by ending the factory itself.
    factory.reset();
    runCases({{"clock.advanceTime(1)", "undefined",
               "js_kelvox_dragonbones_WorldClock_advanceTime : Invalid Native Object"}});
}

// What the hand-written part adds to the generated prototypes.
TEST_F(DragonBonesBindingsTest, HandWrittenMembers) {
    // Supplies `slot`, `bone` and `armatureData`, on which the hand-written members are called.
    eval(kInstances);
    // The slots compared come from separate getSlots() calls, so equality means that wrappers are
    // reused. An object that is nobody's display finds null, like null and undefined, but a number
    // is refused. The keys of `animations` come sorted by name, an order different from the one
    // getAnimationNames() gives in ArmaturesBonesAndAnimations. The short parseTextureAtlasData
    // calls show the count check and the conversion check separately.
    runCases({
        {"var slots = armature.getSlots(); slots.length > 0 && slots[0] instanceof dragonBones.Slot &&"
         " slots.every(function (s, i) { return s === armature.getSlots()[i]; })",
         "true", ""},
        // The test factory's slots show themselves.
        {"armature.getSlotByDisplay(slot) === slot && armature.getBoneByDisplay(slot) === slot.getParent()", "true",
         ""},
        {"armature.getBones().length + ',' + armature.getBones()[0].getName()", "17,root", ""},
        {"[armature.getSlotByDisplay(null), armature.getSlotByDisplay(undefined), "
         "armature.getSlotByDisplay(bone)].join()",
         ",,", ""},
        {"armature.getSlotByDisplay(1)", "undefined",
         "js_kelvox_dragonbones_Armature_getSlotByDisplay : Error processing arguments"},
        {"armature.getBoneByDisplay()", "undefined", "wrong number of arguments: 0, was expecting 1"},
        {"Object.keys(armatureData.animations).join()", "aim,attack_01,death,hit,idle,jump,skill_01,walk", ""},
        {"armatureData.bones.root === armatureData.getBone('root') && armatureData.slots.calf_l === slot.getSlotData()",
         "true", ""},
        {"data.armatureNames.join()", "mecha_1406", ""},
        {"slot.displayIndex", "0", ""},
        {"slot.displayIndex = 'x'; slot.displayIndex", "0",
         "js_kelvox_dragonbones_Slot_set_displayIndex : Error processing new value"},
        {"armature.getReplacedTexture()", "null", ""},
        {"armature.setReplacedTexture(bone)", "undefined", "setReplacedTexture : Error processing arguments"},
        {"factory.parseTextureAtlasData('{}')", "undefined", "wrong number of arguments: 1, was expecting 4"},
        {"factory.parseTextureAtlasData('{}', bone)", "undefined",
         "parseTextureAtlasData : Error processing arguments"},
        {"factory.parseTextureAtlasData('{\"name\":\"extra\",\"SubTexture\":[]}', null, 'extra').name", "extra", ""},
    });
}

// Each engine life registers the module afresh; wrappers of one life never reach the next.
TEST_F(DragonBonesBindingsTest, RestartsRegisterAfresh) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    // Repeated so that anything one life left behind, such as a stale link from a native object to
    // its wrapper, has many chances to show up in the next.
    for (int i = 0; i < 20; ++i) {
        // Makes wrappers for a bone and for the matrix inside it, so that the cleanup has both
        // kinds to end.
        eval("var kept = armature.getBone('root'); kept.getGlobalTransformMatrix().a");
        // Only the script side ends here; the factory and its armature live on through all the
        // restarts.
        engine->cleanup();
        ASSERT_TRUE(startEngine());
        // Globals don't survive a restart, so the same native armature must be handed over again
        // and gets a new wrapper.
        give("armature", armature);
        // `kept` is undefined since the new life has a new global object, and getBone('root')
        // works because it wraps the old native bone afresh.
        EXPECT_EQ(str("typeof kept + ',' + armature.getBone('root').getName()"), "undefined,root");
    }
    // After the restarts, disposal must still end a wrapper of the current life, so the link from
    // the runtime to the bindings has to have been set up again.
    eval("var bone = armature.getBone('root'); armature.dispose();");
    factory->instance().advanceTime(0.0f);
    runCases({{"bone.getName()", "undefined", "Invalid Native Object"}});
}

TEST_F(DragonBonesBindingsTest, ArmaturesBonesAndAnimations) {
    eval(kInstances);
    // Later cases use `root` and `a`, which earlier ones declare, so their order matters.
    // contains() is true for a descendant only: not for the bone itself, its ancestor or null, and
    // the root's null parent joins as an empty text. Scalars convert loosely, as getBone(5) looks
    // for a bone named "5" and setType(1.7) stores 1, but NaN in a segment and 'x' as a time scale
    // are refused, the latter leaving 1 in place.
    runCases({
        {"armature.getBone('') === null && armature.getSlot('nope') === null && armature.getParent() === null", "true",
         ""},
        {"armature.getBone('root') === armature.getBone('root')", "true", ""},
        {"armature.invalidUpdate('a', true, 1)", "undefined", "wrong number of arguments: 3, was expecting 2"},
        {"armature.intersectsSegment(0, 0, 10, NaN)", "undefined", "intersectsSegment : Error processing arguments"},
        {"armature.setFlipX(true); [armature.getFlipX(), armature.getFlipY()].join()", "true,false", ""},
        {"var root = armature.getBone('root'); [root.contains(bone), bone.contains(bone), bone.contains(root),"
         " root.contains(null), root.getParent()].join()",
         "true,false,false,false,", ""},
        {"slot.getParent() instanceof dragonBones.Bone && slot._setZorder(3)", "true", ""},
        {"slot.intersectsSegment(0, 0, 10, 10)", "0", ""},
        {"slot.displayController = 5; slot.displayController", "5", ""},
        {"var a = armature.getAnimation(); a.play('nope')", "null", ""},
        {"a.play('walk', 1).name + ',' + a.getLastAnimationName() + ',' + (a.getState('walk') === "
         "a.getLastAnimationState())",
         "walk,walk,true", ""},
        {"a.getAnimationNames() !== a.getAnimationNames() && a.getAnimationNames().join()",
         "idle,walk,attack_01,death,hit,jump,skill_01,aim", ""},
        {"a.fadeIn('idle', 0.3).name + ',' + a.hasAnimation('nope')", "idle,false", ""},
        {"a.timeScale = 'x'; a.timeScale", "1",
         "js_kelvox_dragonbones_Animation_set_timeScale : Error processing new value"},
        {"a.gotoAndStopByFrame('walk').getCurrentTime()", "0", ""},
        {"armatureData.getBone(5) === null && armatureData.getMesh('nope', 'a', 'b') === null", "true", ""},
        {"armatureData.setType(1.7); armatureData.getType()", "1", ""},
        {"data.getArmatureNames().join() + ',' + (data.getArmature('mecha_1406') === armatureData)", "mecha_1406,true",
         ""},
        {"atlas.getTexture('mecha_1406_folder/calf_l').getParent() === atlas && atlas.getTexture('nope') === null",
         "true", ""},
    });
}

// A data name "__proto__" is a key of the object scripts get, not its prototype.
TEST_F(DragonBonesBindingsTest, DataNamedProtoIsAnOwnKey) {
    eval(kInstances);
    // A reference to the live map, so the entry added below is what the `animations` getter sees.
    auto &animations = armature->getArmatureData()->animations;
    animations["__proto__"] = animations.at("walk");
    // Plain assignment to `__proto__` on a script object would replace its prototype. The three
    // checks tell the two outcomes apart: the prototype is still Object.prototype, reading the
    // name gives the animation, and the name is listed among the keys.
    const std::string seen = str("var named = armatureData.animations; [Object.getPrototypeOf(named) === "
                                 "Object.prototype, named.__proto__ === named.walk, "
                                 "Object.keys(named).includes('__proto__')].join()");
    animations.erase("__proto__"); // the data owns each animation once
    // Compared only after the extra entry is gone, from the text saved while it was there.
    EXPECT_EQ(seen, "true,true,true");
}

} // namespace
