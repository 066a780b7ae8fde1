// The renderer module in the real brannick: every class of the generator's manifest with its parent
// and its members, and an effect's technique handed to scripts as its one TechniqueNative wrapper.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

// Problems are collected and printed in one line, so a run reports all mismatches and not just the
// first. hasOwnProperty makes sure that a method inherited from the parent doesn't hide one
// missing on the class itself. Both stages are registered, but the effect has a technique for
// 'opaque' alone.
constexpr const char *kMain = R"js(
var classes = manifest.modules[0].classes, problems = [];
classes.forEach(function (c) {
    var cls = renderer[c.name];
    if (typeof cls !== 'function') return problems.push(c.name + ': missing');
    var parent = Object.getPrototypeOf(cls.prototype);
    if (parent !== (c.parent ? renderer[c.parent].prototype : Object.prototype)) problems.push(c.name + ': parent');
    c.methods.forEach(function (m) {
        if (!cls.prototype.hasOwnProperty(m.name) || typeof cls.prototype[m.name] !== 'function') problems.push(m.binding);
    });
});
console.log('classes: ' + (problems.length ? problems.join('; ') : 'ok'));
console.log('effect members: ' + Object.getOwnPropertyNames(renderer.EffectNative.prototype).filter(function (n) {
    return n !== 'constructor';
}).join(' '));

renderer.addStage('opaque');
renderer.addStage('transparent');
var e = new renderer.EffectNative();
e.init('{"techniques": [{"stages": ["opaque"], "passes": [{"program": "sprite"}]}]}', {}, []);
var t = e.getTechnique('opaque');
console.log('technique: ' + (t instanceof renderer.TechniqueNative) + ' ' + (e.getTechnique('opaque') === t) + ' ' +
    e.getTechnique('transparent') + ' ' + e.getTechnique('never registered'));
console.log('fail: ' + e.getTechnique());
close();
)js";

} // namespace

TEST(RendererBindingsInTheBinary, ClassesMembersAndAnEffectsTechnique) {
    std::ifstream in(RENDERER_MANIFEST);
    std::stringstream manifest;
    manifest << in.rdbuf();
    // Inserting from a file that couldn't be opened adds nothing, so a missing manifest shows up
    // here as an empty string.
    ASSERT_FALSE(manifest.str().empty());
    // JSON is also a valid script expression, so the manifest is pasted in as a variable. It has
    // to precede kMain, which reads it in its first line.
    ScriptBundle bundle(mainScript("var manifest = " + manifest.str() + ";\n" + kMain));
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));
    EXPECT_EQ(linesStartingWith(output, "JS: classes: "), std::vector<std::string>{"ok"}) << output;
    // The generated members in their order, then the hand-written ones.
    EXPECT_EQ(linesStartingWith(output, "JS: effect members: "),
              std::vector<std::string>{"getProperty setStencilTest getTechnique getDefine setCullMode setStencil "
                                       "setBlend getHash updateHash copy clear define setProperty self init"})
        << output;
    // In order: the technique has the right class, a second lookup gives the same wrapper, a
    // registered stage without a technique gives null, and so does a name that was never
    // registered.
    EXPECT_EQ(linesStartingWith(output, "JS: technique: "), std::vector<std::string>{"true true null null"}) << output;
    // A call without the argument gives undefined, unlike the null of a failed lookup, and doesn't
    // throw, so the script still reaches close().
    EXPECT_EQ(linesStartingWith(output, "JS: fail: "), std::vector<std::string>{"undefined"}) << output;
    EXPECT_EQ(game.count("[ERROR] Failed to invoke js_renderer_Effect_getTechnique, location: "), 1) << output;
}
