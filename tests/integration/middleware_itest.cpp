// The middleware namespace in the real brannick: module IDs over a wrap, independent managers,
// texture values and the failure lines of texture parameters, and particle properties, arguments
// and callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

// The slices keep the ID line short, with the first three and the last three of 256 IDs. The calls
// with wrong arguments stand between valid ones, so the script reaching close() also shows that a
// failed call doesn't throw and stop it.
constexpr const char *kMain = R"js(
var M = middleware.MiddlewareManager;
var ids = [];
for (var i = 0; i < 256; ++i) { ids.push(M.generateModuleID()); }
console.log('ids: ' + ids.slice(0, 3).join() + '..' + ids.slice(253).join());
var own = new M();
console.log('managers: ' + (own === M.getInstance()) + ' ' + (M.getInstance() === M.getInstance()));
own.update(0.016); own.render(0.016);

var t = new middleware.Texture2D();
t.setPixelsWide(128); t.setPixelsHigh(64); t.setRealTextureIndex(5);
var g = new gfx.Texture2D();
t.setNativeTexture(g);
console.log('texture: ' + [t.getPixelsWide(), t.getPixelsHigh(), t.getRealTextureIndex(),
    t.getNativeTexture() === g].join());
t.setTexParameters({minFilter: 9729});
t.setTexParameters();

var p = new middleware.ParticleSimulator();
p.totalParticles = -1;
p.rotationIsDir = 'no';
console.log('particle: ' + p.totalParticles + ' ' + p.rotationIsDir);
p.emitParticle([1, 2, 3]);
p.emitParticle({x: 1, y: 2, z: 3}, 4);
p.emitParticle({x: 1, y: 2, z: 3});
console.log('emitted: ' + p.getParticleCount());
p.setStopCallback(function () {});
p.setStopCallback(null);
p.setFinishedCallback();
close();
)js";

} // namespace

TEST(MiddlewareInTheBinary, ManagersTexturesAndParticlesFromScripts) {
    ScriptBundle bundle(mainScript(kMain));
    RunningGame game(bundle, {});
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));

    // Index 253 holds the 254th ID. Counting from 1, the last three are 254, 255 and then 0, so
    // the wrap passes through 0 and doesn't restart at 1.
    EXPECT_EQ(linesStartingWith(output, "JS: ids: "), std::vector<std::string>{"1,2,3..254,255,0"}) << output;
    // A manager made with new is not the shared one, while getInstance() returns the same object
    // both times.
    EXPECT_EQ(linesStartingWith(output, "JS: managers: "), std::vector<std::string>{"false true"}) << output;
    // The final true means the getter returns the very script object that was set, not a new
    // wrapper of it.
    EXPECT_EQ(linesStartingWith(output, "JS: texture: "), std::vector<std::string>{"128,64,5,true"}) << output;
    // The count is unsigned with 32 bits, so -1 reads back as 2^32 - 1. The string 'no' is not
    // empty and therefore counts as true.
    EXPECT_EQ(linesStartingWith(output, "JS: particle: "), std::vector<std::string>{"4294967295 true"}) << output;
    // Of the three emitParticle calls the array and the one with two arguments are refused, which
    // leaves one particle.
    EXPECT_EQ(linesStartingWith(output, "JS: emitted: "), std::vector<std::string>{"1"}) << output;
    // Both setTexParameters calls fail: the object as an argument of the wrong kind, the empty
    // call by its count. The second line about 0 arguments comes from setFinishedCallback(). The
    // expected 0 for setStopCallback shows that it takes a function as well as null.
    game.expectCounts({
        {"js_kelvox_editor_support_Texture2D_setTexParameters : Error processing arguments", 1},
        {"[ERROR] Failed to invoke js_kelvox_editor_support_Texture2D_setTexParameters, location: ", 2},
        {"): wrong number of arguments: 0, was expecting 1\n", 2},
        {"js_kelvox_particle_ParticleSimulator_emitParticle : Error processing arguments", 1},
        {"): wrong number of arguments: 2, was expecting 1\n", 1},
        {"[ERROR] Failed to invoke js_kelvox_particle_ParticleSimulator_emitParticle, location: ", 2},
        {"[ERROR] Failed to invoke js_kelvox_particle_ParticleSimulator_setStopCallback", 0},
    });
}
