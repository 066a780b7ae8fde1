// Exports of a version the runtimes do not read, loaded through the calls a game makes in the real
// brannick: each gives one printable line naming the file (or the name its text was given) and its
// version or form, the call returns what a refused load returns, and the next valid file (3.8 JSON
// and binary, the 3.7 JSON forms, DragonBones 5.5) still loads and plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/integration/LaunchTesting.h"
#include "tests/support/TestSupport.h"

using namespace kelvo::testing;

namespace {

std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

// Spine 4.x binary headers: an 8-byte hash where 3.8 has a string, then the version string, the
// bounds and the nonessential flag. In the first the 3.8 reading of the hash runs past the end; in
// the second it reads as a short hash and a "version" of control characters.
std::string v4Binary(const std::string &hash) {
    return hash +
           bytes({7,    '4',  '.', '2', '.', '2', '2',                                        // the version string
                  0xC1, 0xA0, 0,   0,   0,   0,   0,   0, 0x42, 0x20, 0, 0, 0x42, 0x20, 0, 0, // x -20, y 0, 40 x 40
                  0,    1,    0});
}
const std::string kHashPastTheEnd = bytes({0x9A, 0xBF, 0x11, 0x07, 0xC2, 0x55, 0x80, 0x1E});
const std::string kHashAsText = bytes({5, 'A', 'B', 'C', 'D', 4, 0x10, 'x'});

// The 4.x JSON forms: rotate keys with "value", the first key without "time", curves as Bézier
// control points per value (eight numbers for a translate key).
constexpr const char *kV4Curves = R"({
  "skeleton": { "hash": "v4", "spine": "4.2.22", "x": -10, "y": 0, "width": 40, "height": 40, "images": "./" },
  "bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "length": 50, "x": 10, "rotation": 90 } ],
  "slots": [ { "name": "body", "bone": "arm", "attachment": "box" } ],
  "skins": [ { "name": "default", "attachments": { "body": { "box": { "width": 20, "height": 20 } } } } ],
  "animations": { "swing": { "bones": { "arm": {
    "translate": [ { "x": 0, "curve": [ 0.25, 0, 0.75, 10, 0.25, 0, 0.75, 0 ] }, { "time": 1, "x": 10 } ]
  } } } }
})";
constexpr const char *kV4Linear = R"({
  "skeleton": { "hash": "v4", "spine": "4.2.22", "x": -10, "y": 0, "width": 40, "height": 40, "images": "./" },
  "bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "length": 50, "x": 10, "rotation": 90 } ],
  "slots": [ { "name": "body", "bone": "arm", "attachment": "box" } ],
  "skins": [ { "name": "default", "attachments": { "body": { "box": { "width": 20, "height": 20 } } } } ],
  "animations": { "swing": { "bones": { "arm": { "rotate": [ { "value": 0 }, { "time": 1, "value": 90 } ] } } } }
})";
// The 4.x atlas packs a region as "bounds" where 3.8 writes xy and size.
constexpr const char *kV4Atlas = "v4.png\n\tsize: 32, 32\n\tfilter: Linear, Linear\n\tpma: true\nbox\n"
                                 "\tbounds: 0, 0, 20, 20\n";
// A DragonBones 4.5 export.
constexpr const char *kDragon45 =
    R"({"frameRate": 24, "name": "Dragon", "version": "4.5", "compatibleVersion": "4.5", "armature": [{)"
    R"("type": "Armature", "frameRate": 24, "name": "Dragon", "bone": [{"name": "root", "transform": {}}],)"
    R"("slot": [], "skin": [{"name": "", "slot": []}], "animation": []}]})";

constexpr const char *kHelpers = R"js(
var files = jsb.FileUtils.getInstance();
var factory = dragonBones.KLFactory.getInstance();
factory.parseTextureAtlasData(files.getStringFromFile('dragonbones/mecha_1406_tex.json'), null, 'mecha_1406');
var page = new middleware.Texture2D();
page.setPixelsWide(32); page.setPixelsHigh(32);
var pages = { 'minimal.png': page };
var minimalAtlas = files.getStringFromFile('spine/minimal.atlas');
var loads = 0;
function r(x) { return Math.round(x * 1000) / 1000 + 0; }
function node(file, atlas) {
    return /\.skel$/.test(file) ? spine.SkeletonAnimation.createWithBinaryFile(file, atlas)
                                : spine.SkeletonAnimation.createWithJsonFile(file, atlas);
}
function refusedNode(n) { return (n instanceof spine.SkeletonAnimation) + ' ' + n.getSkeleton(); }
// The arm's world rotation once the animation has played for the time.
function play(n, animation, time) {
    if (!n.getSkeleton()) return 'not loaded';
    n.setAnimation(0, animation, false);
    n.update(time);
    return r(n.findBone('arm').getWorldRotationX());
}
function playFile(file, animation, time) { return play(node(file, 'spine/minimal.atlas'), animation, time); }
function playData() {
    var uuid = 'minimal-' + (++loads);
    spine.initSkeletonData(uuid, files.getStringFromFile('spine/minimal.json'), minimalAtlas, pages, 1);
    var n = spine.SkeletonAnimation.create();
    spine.initSkeletonRenderer(n, uuid);
    return play(n, 'swing', 0.5);
}
function playDragonBones() {
    var name = 'mecha-' + (++loads);
    if (!factory.parseDragonBonesDataByPath('dragonbones/mecha_1406_ske.dbbin', name)) return 'not loaded';
    var armature = factory.buildArmatureDisplay('mecha_1406', name, '', 'mecha_1406').armature();
    var bone = armature.getBone('thigh_l');
    factory.add(armature);
    armature.getAnimation().play('walk', 0);
    factory.update(0);
    var before = bone.getGlobalTransformMatrix().a;
    factory.update(0.2);
    return bone.getGlobalTransformMatrix().a !== before ? 'moved' : 'still';
}
)js";

// The next files play: minimal's swing is 90 + 45 degrees at 0.5 s; legacy37's turn of 180 degrees
// (its 3.7 keys: a curve array, "value" for the angle) goes the short way, -90 at 1 s.
struct Case {
    const char *what;
    const char *load;               // the refused load: its result as the script sees it
    const char *returns;            // what a refused load of that call returns
    std::vector<const char *> line; // what the one error line must name
    const char *next;               // the next valid file, played
    const char *played;
};

const Case kCases[] = {
    {"4.x binary, hash past the end",
     "refusedNode(node('spine/v4-short.skel', 'spine/minimal.atlas'))",
     "true null",
     {"spine/v4-short.skel", "4.2.22"},
     "playFile('spine/minimal.skel', 'swing', 0.5)",
     "135"},
    {"4.x binary, hash read as text",
     "refusedNode(node('spine/v4-text.skel', 'spine/minimal.atlas'))",
     "true null",
     {"spine/v4-text.skel", "4.2.22"},
     "playFile('spine/minimal.skel', 'swing', 0.5)",
     "135"},
    {"4.x JSON with 4.x curves",
     "refusedNode(node('spine/v4-curves.json', 'spine/minimal.atlas'))",
     "true null",
     {"spine/v4-curves.json", "4.2.22"},
     "playFile('spine/minimal.json', 'swing', 0.5)",
     "135"},
    {"4.x JSON with linear keys only",
     "refusedNode(node('spine/v4-linear.json', 'spine/minimal.atlas'))",
     "true null",
     {"spine/v4-linear.json", "4.2.22"},
     "playFile('spine/legacy37.json', 'turn', 1)",
     "-90"},
    {"4.x JSON with its 4.x atlas",
     "refusedNode(node('spine/v4-linear.json', 'spine/v4.atlas'))",
     "true null",
     {"spine/v4.atlas", "Spine 4 form"},
     "playFile('spine/legacy37.json', 'turn', 1)",
     "-90"},
    {"4.x JSON given as text",
     "spine.initSkeletonData('hero', files.getStringFromFile('spine/v4-curves.json'), minimalAtlas, pages, 1)",
     "undefined",
     {"hero", "4.2.22"},
     "playData()",
     "135"},
    {"4.x atlas given as text",
     "spine.initSkeletonData('hero2', files.getStringFromFile('spine/v4-linear.json'), "
     "files.getStringFromFile('spine/v4.atlas'), pages, 1)",
     "undefined",
     {"atlas hero2", "Spine 4 form"},
     "playData()",
     "135"},
    {"DragonBones 4.5 by path, named",
     "factory.parseDragonBonesDataByPath(files.getStringFromFile('dragonbones/dragon_ske.json'), 'old')",
     "null",
     {"\"old\"", "\"4.5\""},
     "playDragonBones()",
     "moved"},
    {"DragonBones 4.5 by path, unnamed",
     "factory.parseDragonBonesDataByPath(files.getStringFromFile('dragonbones/dragon_ske.json'))",
     "null",
     {"\"Dragon\"", "\"4.5\""},
     "playDragonBones()",
     "moved"},
    {"DragonBones 4.5 as text",
     "factory.parseDragonBonesData(files.getStringFromFile('dragonbones/dragon_ske.json'), "
     "'older')",
     "null",
     {"\"older\"", "\"4.5\""},
     "playDragonBones()",
     "moved"},
};

// The output between the case's marker and the next marker (or the end).
std::string section(const std::string &output, const std::string &what) {
    const std::string marker = "JS: case: " + what + "\n";
    const std::size_t begin = output.find(marker);
    if (begin == std::string::npos)
        return "";
    const std::size_t end = output.find("JS: case: ", begin + marker.size());
    return output.substr(begin + marker.size(),
                         end == std::string::npos ? std::string::npos : end - begin - marker.size());
}

// Every line of the text that the script did not print.
std::vector<std::string> otherLines(const std::string &text) {
    std::vector<std::string> lines;
    for (const std::string &line : linesStartingWith(text, ""))
        if (!line.empty() && line.rfind("JS: ", 0) != 0)
            lines.push_back(line);
    return lines;
}

} // namespace

TEST(ExportVersionsInTheBinary, EachRefusalIsOneLineNamingTheFileAndTheNextFilePlays) {
    std::string main = kHelpers;
    for (const Case &c : kCases) {
        main += "console.log('case: " + std::string(c.what) + "');\n";
        main += "console.log('returns: ' + (" + std::string(c.load) + "));\n";
        main += "console.log('played: ' + (" + std::string(c.next) + "));\n";
    }
    // What the engine prints as it ends stays out of the last case.
    main += "console.log('case: end');\nclose();\n";
    ScriptBundle bundle(mainScript(main));
    const std::string spineData = std::string(KELVO_SOURCE_DIR) + "/tests/spine/data/";
    for (const char *file : {"minimal.json", "minimal.atlas", "minimal.skel", "legacy37.json"})
        bundle.addFile(std::string("spine/") + file, readFile(spineData + file));
    bundle.addFile("spine/v4-short.skel", v4Binary(kHashPastTheEnd));
    bundle.addFile("spine/v4-text.skel", v4Binary(kHashAsText));
    bundle.addFile("spine/v4-curves.json", kV4Curves);
    bundle.addFile("spine/v4-linear.json", kV4Linear);
    bundle.addFile("spine/v4.atlas", kV4Atlas);
    const std::string dragonBonesData = std::string(KELVO_SOURCE_DIR) + "/tests/dragonbones/data/";
    for (const char *file : {"mecha_1406_ske.dbbin", "mecha_1406_tex.json"})
        bundle.addFile(std::string("dragonbones/") + file, readFile(dragonBonesData + file));
    bundle.addFile("dragonbones/dragon_ske.json", kDragon45);
    RunningGame game(bundle);
    std::string output;
    ASSERT_TRUE(exitsCleanly(game, output));

    for (const Case &c : kCases) {
        const std::string text = section(output, c.what);
        EXPECT_EQ(linesStartingWith(text, "JS: returns: "), std::vector<std::string>{c.returns}) << c.what << "\n"
                                                                                                 << text;
        EXPECT_EQ(linesStartingWith(text, "JS: played: "), std::vector<std::string>{c.played}) << c.what << "\n"
                                                                                               << text;
        const std::vector<std::string> lines = otherLines(text);
        EXPECT_EQ(lines.size(), 1u) << c.what << "\n" << text;
        if (lines.empty())
            continue;
        for (const char *name : c.line)
            EXPECT_NE(lines[0].find(name), std::string::npos) << c.what << ": " << lines[0];
        EXPECT_TRUE(std::all_of(lines[0].begin(), lines[0].end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
            << c.what << ": not printable: " << lines[0];
    }
}
