// Skeleton data from scripts in the real brannick: middleware textures as atlas pages, whose filters
// and wraps reach the texture's callback once per parse (not for a UUID already registered, again
// after its last release), refused JSON that leaves the UUID free, and the failure lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"
#include "tests/support/TestSupport.h"

using namespace kelvo::testing;

namespace {

// params grows by one entry with each callback of the page texture, which makes it a count of
// atlas parses. The two inits of 'hero' need two disposes before the UUID is free, and the third
// init then parses anew. The calls for 'bad' share one UUID, so one of them registering it by
// mistake would show in the final retain.
constexpr const char *kMain = R"js(
var files = jsb.FileUtils.getInstance();
var json = files.getStringFromFile('spine/minimal.json');
var atlas = files.getStringFromFile('spine/minimal.atlas');
var params = [];
var page = new middleware.Texture2D();
page.setRealTextureIndex(7); page.setPixelsWide(32); page.setPixelsHigh(32);
page.setTexParamCallback(function (i, min, mag, s, t) { params.push([i, min, mag, s, t].join(' ')); });
var pages = { 'minimal.png': page };

var a = spine.initSkeletonData('hero', json, atlas, pages, 1);
var b = spine.initSkeletonData('hero', json, atlas, pages, 1);
console.log('data: ' + (a instanceof spine.SkeletonData) + ' ' + (a === b) + ' ' + params.join(';'));
spine.disposeSkeletonData('hero');
spine.disposeSkeletonData('hero');
var c = spine.initSkeletonData('hero', json, atlas, pages, 1);
console.log('again: ' + (c instanceof spine.SkeletonData) + ' ' + params.length);
spine.disposeSkeletonData('hero');

console.log('refused json: ' + spine.initSkeletonData('bad', '{"bones": 3}', atlas, pages, 1) + ' ' +
    spine.retainSkeletonData('bad'));
console.log('textures: ' + spine.initSkeletonData('bad', json, atlas, { 'minimal.png': 1 }, 1));
console.log('scale: ' + spine.initSkeletonData('bad', json, atlas, pages, 'big'));
console.log('retained: ' + spine.retainSkeletonData('bad'));
close();
)js";

} // namespace

TEST(SpineDataInTheBinary, ScriptsLoadSkeletonDataWithMiddlewareTexturePages) {
    ScriptBundle bundle(mainScript(kMain));
    const std::string data = std::string(KELVO_SOURCE_DIR) + "/tests/spine/data/";
    // The files go in under the paths the script passes to getStringFromFile, and before the game
    // is started.
    bundle.addFile("spine/minimal.json", readFile(data + "minimal.json"));
    bundle.addFile("spine/minimal.atlas", readFile(data + "minimal.atlas"));
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));
    // The first two fields say that both inits returned the same SkeletonData object. Then come
    // the texture index 7 set by the script, the min and mag filters and the two wraps. A second
    // callback would have added another group after a semicolon.
    EXPECT_EQ(linesStartingWith(output, "JS: data: "), std::vector<std::string>{"true true 7 9729 9729 33071 33071"})
        << output;
    // One callback from the first init and one from the init after the last release make 2.
    EXPECT_EQ(linesStartingWith(output, "JS: again: "), std::vector<std::string>{"true 2"}) << output;
    // The second undefined is the retain of 'bad' right after the refusal: the UUID was not
    // registered.
    EXPECT_EQ(linesStartingWith(output, "JS: refused json: "), std::vector<std::string>{"undefined undefined"})
        << output;
    // The page name is right, but its value is the number 1 and not a texture.
    EXPECT_EQ(linesStartingWith(output, "JS: textures: "), std::vector<std::string>{"undefined"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: scale: "), std::vector<std::string>{"undefined"}) << output;
    // The calls with bad textures and a bad scale haven't registered the UUID either.
    EXPECT_EQ(linesStartingWith(output, "JS: retained: "), std::vector<std::string>{"undefined"}) << output;
    // The reader complains once in the whole run, so the calls with bad textures and a bad scale
    // add no such line.
    EXPECT_EQ(game.count("Spine: "), 1) << "the reader's line for the refused JSON\n" << output;
    EXPECT_EQ(game.count("js_register_spine_initSkeletonData: Invalid textures!"), 1) << output;
    EXPECT_EQ(game.count("js_register_spine_initSkeletonData: Invalid scale!"), 1) << output;
    // The two are the calls with bad textures and a bad scale. Refused JSON gives undefined too,
    // but doesn't count as a failed invocation.
    EXPECT_EQ(game.count("[ERROR] Failed to invoke js_register_spine_initSkeletonData"), 2) << output;
}
