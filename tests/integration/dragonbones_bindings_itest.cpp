// The dragonBones module in the real brannick over a mecha_1406 bundle: the script loads the binary
// skeleton and the atlas through the factory singleton, builds a display, ticks the shared clock from
// gameTick, reads a bone's global matrix, receives the walk's complete event and finds a bone it kept
// refused once the armature is disposed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"

using namespace kelvo::testing;

namespace {

constexpr const char *kMain = R"js(
var files = jsb.FileUtils.getInstance();
var factory = dragonBones.KLFactory.getInstance();
var data = factory.parseDragonBonesDataByPath('dragonbones/mecha_1406_ske.dbbin', 'mecha_1406');
console.log('data: ' + (data ? data.armatureNames.join() : 'null'));
factory.parseTextureAtlasData(files.getStringFromFile('dragonbones/mecha_1406_tex.json'), null, 'mecha_1406');
var display = factory.buildArmatureDisplay('mecha_1406', 'mecha_1406');
var armature = display.armature();
factory.add(armature);

var bone = armature.getBone('thigh_l');
armature.getAnimation().gotoAndStopByTime('walk', 0.2);
var m = bone.getGlobalTransformMatrix();
console.log('matrix: ' + [m.a, m.b, m.c, m.d, m.tx, m.ty].join(' '));

var completes = 0, frames = 0, completedAt = -1, disposed = false;
display.setDBEventCallback(function (e) {
    ++completes;
    completedAt = frames;
    console.log('event: ' + e.type + ' ' + e.animationState.name + ' ' + (e.armature === armature));
});
display.addDBEventListener('complete', null);
armature.getAnimation().play('walk', 1);

window.gameTick = function () {
    ++frames;
    factory.update(1 / 60);
    if (disposed) {
        console.log('kept: ' + bone.getName());
        console.log('completes: ' + completes);
        close();
    } else if ((completedAt >= 0 && frames > completedAt + 30) || frames > 600) {
        display.dispose();
        disposed = true;
    }
};
)js";

} // namespace

TEST(DragonBonesBindingsInTheBinary, ScriptsLoadBuildTickAndDisposeAnArmature) {
    // A game bundle's adapter: its references keep the display's event callback alive through a
    // collection (without them the callback can be collected before the walk completes).
    ScriptBundle bundle({{"jsb-adapter/jsb-builtin.js",
                          readFile(KELVO_SOURCE_DIR "/samples/game/Resources/jsb-adapter/jsb-builtin.js")},
                         {"main.js", kMain}});
    const std::string data = std::string(KELVO_SOURCE_DIR) + "/tests/dragonbones/data/";
    bundle.addFile("dragonbones/mecha_1406_ske.dbbin", readFile(data + "mecha_1406_ske.dbbin"));
    bundle.addFile("dragonbones/mecha_1406_tex.json", readFile(data + "mecha_1406_tex.json"));
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));

    EXPECT_EQ(linesStartingWith(output, "JS: data: "), std::vector<std::string>{"mecha_1406"}) << output;
    // thigh_l at 0.2 s of walk, from the export (its y-down space mirrored to the runtime's y-up one).
    const std::vector<std::string> matrix = linesStartingWith(output, "JS: matrix: ");
    ASSERT_EQ(matrix.size(), 1u) << output;
    std::istringstream values(matrix[0]);
    const double expected[] = {0.80256, -0.60492, -0.60029, -0.79641, -2.15200, 127.43033};
    for (double want : expected) {
        double got = 0;
        ASSERT_TRUE(values >> got) << matrix[0];
        EXPECT_NEAR(got, want, std::abs(want) > 1 ? 2e-3 : 2e-4) << matrix[0];
    }
    EXPECT_EQ(linesStartingWith(output, "JS: event: "), std::vector<std::string>{"complete walk true"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: completes: "), std::vector<std::string>{"1"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: kept: "), std::vector<std::string>{"undefined"}) << output;
    EXPECT_EQ(game.count("js_kelvox_dragonbones_Bone_getName : Invalid Native Object"), 1) << output;
}
