// The spine module in the real brannick: its classes are there as the generator's manifest has them,
// the Bone statics work and wrong calls print their failure lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

// Every class of the generator's manifest, in the binary: published under its name in the manifest's
// order, its parent, its own functions in order and its statics. A name registered twice ends as the
// later class; the earlier one is reached through the prototype of a class deriving from it.
constexpr const char *kClassCheck = R"js(
var classes = manifest.modules[0].classes, problems = [];
function parentOf(i) {
    for (var j = i - 1; classes[i].parent && j >= 0; --j) if (classes[j].name === classes[i].parent) return j;
    return -1;
}
function lastOf(name) {
    for (var j = classes.length - 1; j >= 0; --j) if (classes[j].name === name) return j;
}
function protoOf(i) {
    if (lastOf(classes[i].name) === i) return spine[classes[i].name] && spine[classes[i].name].prototype;
    for (var j = i + 1; j < classes.length; ++j) {
        if (parentOf(j) === i && protoOf(j)) return Object.getPrototypeOf(protoOf(j));
    }
}
function functionsOf(o) {
    return Object.getOwnPropertyNames(o).filter(function (n) {
        var d = Object.getOwnPropertyDescriptor(o, n);
        return n !== 'constructor' && typeof d.value === 'function';
    }).join(' ');
}
var names = [];
classes.forEach(function (c, i) {
    if (names.indexOf(c.name) < 0) names.push(c.name);
    var proto = protoOf(i);
    if (!proto) return problems.push(c.name + ': not reachable');
    var p = parentOf(i);
    if (Object.getPrototypeOf(proto) !== (p >= 0 ? protoOf(p) : Object.prototype)) problems.push(c.name + ': parent');
    var own = c.methods.map(function (m) { return m.name; }).concat(c.extendable ? ['ctor'] : []).join(' ');
    if (functionsOf(proto) !== own) problems.push(c.name + ': functions ' + functionsOf(proto));
    var statics = c.statics.map(function (m) { return m.name; }).join(' ');
    if (functionsOf(proto.constructor) !== statics) problems.push(c.name + ': statics ' + functionsOf(proto.constructor));
    c.properties.forEach(function (a) {
        var d = Object.getOwnPropertyDescriptor(proto, a.name);
        if (!d || typeof d.get !== 'function') problems.push(c.name + ': property ' + a.name);
    });
});
var published = Object.keys(spine).filter(function (k) { return names.indexOf(k) >= 0; }).join();
if (published !== names.join()) problems.push('order: ' + published);
console.log('classes: ' + (problems.length ? problems.join('; ') : 'ok'));
console.log('class count: ' + classes.length);
)js";

constexpr const char *kMain = R"js(
spine.Bone.setYDown(1);
var down = spine.Bone.isYDown();
spine.Bone.setYDown(false);
console.log('ydown: ' + down + ' ' + spine.Bone.isYDown());
console.log('fail: ' + spine.Bone.prototype.getWorldX());
console.log('fail: ' + spine.Bone.setYDown());
console.log('fail: ' + spine.CurveTimeline.prototype.setLinear.call(spine.Color.prototype, 0));
console.log('skeleton: ' + typeof spine.Skeleton.prototype.findBone + ' ' + typeof spine.Skeleton.prototype.setSkeletonData +
    ' ' + (Object.getPrototypeOf(spine.ShearTimeline.prototype) === spine.TranslateTimeline.prototype));
console.log('done');
close();
)js";

} // namespace

TEST(SpineBindingsInTheBinary, ClassesParentsStaticsAndFailureLines) {
    std::ifstream in(SPINE_MANIFEST);
    std::stringstream manifest;
    manifest << in.rdbuf();
    ASSERT_FALSE(manifest.str().empty());
    const std::string main = "var manifest = " + manifest.str() + ";\n" + kClassCheck + kMain;
    ScriptBundle bundle(mainScript(main));
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));
    EXPECT_EQ(linesStartingWith(output, "JS: classes: "), std::vector<std::string>{"ok"}) << output;
    // The whole module: both halves of the runtime's classes and the skeleton nodes.
    EXPECT_EQ(linesStartingWith(output, "JS: class count: "), std::vector<std::string>{"56"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: ydown: "), std::vector<std::string>{"true false"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: fail: "), (std::vector<std::string>{"undefined", "undefined", "undefined"})) << output;
    EXPECT_EQ(game.count("js_kelvox_spine_Bone_getWorldX : Invalid Native Object"), 1) << output;
    EXPECT_EQ(game.count("wrong number of arguments: 0, was expecting 1"), 1) << output;
    EXPECT_EQ(game.count("js_kelvox_spine_CurveTimeline_setLinear : Invalid Native Object"), 1) << output;
    EXPECT_EQ(game.count("[ERROR] Failed to invoke js_kelvox_spine_Bone_setYDown, location: "), 1) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: skeleton: "), std::vector<std::string>{"function undefined true"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: done"), std::vector<std::string>{""}) << output;
}
