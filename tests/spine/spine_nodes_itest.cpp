// A skeleton node in the real brannick, driven from gameTick: its bones, the events and completion of
// a non-looping animation with one track entry throughout, the wrappers of its bone and slot colour
// ending with it, its binary twin posing the same, and a cut binary file building nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"
#include "tests/support/TestSupport.h"

using namespace kelvo::testing;

namespace {

// At 1/60 s a frame, frame 75 stands at 1.25 s, past both expected events (0.25 s and 0.75 s), so
// the results are printed there. The same frame drops the nodes, leaving just one bone wrapper and
// one colour wrapper reachable. Garbage collection is forced at frame 78 and the wrappers are read
// at frame 80, which shows that holding them does not keep the native objects alive.
constexpr const char *kMain = R"js(
// What the adapter does: a listener function lives as long as the node it was given to.
jsb.registerNativeRef = function (owner, target) { (owner.__refs || (owner.__refs = [])).push(target); };
function r(x) { return Math.round(x * 1000) / 1000 + 0; }
function out(key, value) { console.log(key + ': ' + value); }

var node = spine.SkeletonAnimation.createWithJsonFile('spine/full.json', 'spine/full.atlas');
var events = [], entries = [], completes = 0;
node.setEventListener(function (entry, event) {
    entries.push(entry);
    events.push([event.getData().getName(), event.getIntValue(), event.getFloatValue(), event.getStringValue(),
                 event.getTime(), event.getVolume()].join(' '));
});
node.setCompleteListenerNative(function (entry) { entries.push(entry); ++completes; });
var first = node.setAnimation(0, 'once', false);

// The twins step the same animation; their bones must agree all the way.
var json = spine.SkeletonAnimation.createWithJsonFile('spine/full.json', 'spine/full.atlas');
var binary = spine.SkeletonAnimation.createWithBinaryFile('spine/full.skel', 'spine/full.atlas');
json.setAnimation(0, 'bones', true);
binary.setAnimation(0, 'bones', true);
var apart = 0, moved = false;
function compareTwins() {
    json.getSkeleton().getBones().forEach(function (bone) {
        var other = binary.findBone(bone.getData().getName());
        if (Math.abs(bone.getWorldX() - other.getWorldX()) > 1e-4 || Math.abs(bone.getWorldY() - other.getWorldY()) > 1e-4)
            ++apart;
    });
}
var start = json.findBone('hand').getWorldX();

var frame = 0, keptBone, keptColour;
window.gameTick = function () {
    ++frame;
    if (node) node.update(1 / 60);
    if (json) {
        json.update(1 / 60); binary.update(1 / 60); compareTwins();
        moved = moved || json.findBone('hand').getWorldX() !== start;
    }
    if (frame === 75) {
        var hand = node.findBone('hand'), arm = node.findBone('arm'), torso = node.findBone('torso');
        out('bones', [hand, arm, torso].map(function (b) { return r(b.getWorldX()) + ' ' + r(b.getWorldY()); }).join(', '));
        out('events', events.join('; '));
        out('completes', completes);
        out('entries', entries.length + ' ' + entries.every(function (e) { return e === first; }));
        out('twins', apart + ' ' + moved);
        keptBone = hand;
        keptColour = node.findSlot('s_top').getColor();
        node = null; json = null; binary = null;
    }
    if (frame === 78) forceGC();
    if (frame === 80) {
        out('kept bone', keptBone.getWorldX());
        out('kept colour', keptColour.r);
        var cut = spine.SkeletonAnimation.createWithBinaryFile('spine/cut.skel', 'spine/full.atlas');
        out('cut', cut.getSkeleton() + ' ' + cut.findBone('hand'));
        close();
    }
};
)js";

} // namespace

// The script does the checking inside the game and prints one "key: value" line per result; this
// side packs the files, waits for the script to close the game at frame 80 and compares the lines.
// Comparing whole vectors also fails the test when a key is printed twice or not at all.
TEST(SpineNodesInTheBinary, AnAnimatedNodeItsEventsItsEndAndItsBinaryTwin) {
    ScriptBundle bundle(mainScript(kMain));
    const std::string data = std::string(KELVO_SOURCE_DIR) + "/tests/spine/data/";
    const std::string twin = readFile(KELVO_SPINE_TWIN_DIR "/full.skel");
    // readFile gives an empty string for a file it cannot open, so a missing twin has to stop the
    // test here; otherwise full.skel and cut.skel would both go into the bundle empty.
    ASSERT_FALSE(twin.empty());
    bundle.addFile("spine/full.json", readFile(data + "full.json"));
    bundle.addFile("spine/full.atlas", readFile(data + "full.atlas"));
    bundle.addFile("spine/full.skel", twin);
    // Keeps the first third, rounded down: a twin of 3000 bytes is cut to 1000, so the file begins
    // correctly and ends too early.
    bundle.addFile("spine/cut.skel", twin.substr(0, twin.size() / 3));
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));
    // Setup pose: hip 10 up, torso 20 further and turned up, arm 30 along it and turned back, hand 20 on.
    EXPECT_EQ(linesStartingWith(output, "JS: bones: "), std::vector<std::string>{"20 60, 0 60, 0 30"}) << output;
    // Each event reads name, int, float, string, time, volume: "hit" carries 3, 0.5 and "base" at
    // 0.25 s with volume 1.
    EXPECT_EQ(linesStartingWith(output, "JS: events: "),
              std::vector<std::string>{"hit 3 0.5 base 0.25 1; step 0 0 left 0.75 0.25"})
        << output;
    EXPECT_EQ(linesStartingWith(output, "JS: completes: "), std::vector<std::string>{"1"}) << output;
    // Two events and one completion make 3 entries. "true" means each was the very object
    // setAnimation returned; a new wrapper per callback would print "3 false".
    EXPECT_EQ(linesStartingWith(output, "JS: entries: "), std::vector<std::string>{"3 true"}) << output;
    // 0 is the number of times a bone differed by more than 1e-4 in x or y during the 75 compared
    // frames. "true" says the hand left its starting x, so two skeletons standing still cannot
    // pass.
    EXPECT_EQ(linesStartingWith(output, "JS: twins: "), std::vector<std::string>{"0 true"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: kept bone: "), std::vector<std::string>{"undefined"}) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: kept colour: "), std::vector<std::string>{"undefined"}) << output;
    // The script reads each kept wrapper once, so each dead object is reported once.
    EXPECT_EQ(game.count("js_kelvox_spine_Bone_getWorldX : Invalid Native Object"), 1) << output;
    EXPECT_EQ(game.count("js_kelvox_spine_Color_get_r : Invalid Native Object"), 1) << output;
    EXPECT_EQ(linesStartingWith(output, "JS: cut: "), std::vector<std::string>{"null null"}) << output;
    // A count of one also shows that the uncut full.skel was read without such a line.
    EXPECT_EQ(game.count("Spine: "), 1) << "the binary reader's one line for the cut file\n" << output;
}
