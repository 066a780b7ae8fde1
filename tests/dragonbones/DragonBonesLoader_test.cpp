// Reading skeleton JSON, .dbbin and atlas JSON: the data a file gives, the binary and JSON forms of
// one skeleton alike, and the files refused.
#include "tests/dragonbones/DragonBonesTestSupport.h"

#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

using namespace dragonBones;
using dbtest::TestFactory;

namespace {

// Every key of a timeline as text: frame, tween, tween data, values.
std::string describe(const DragonBonesData &data, const AnimationData &animation, const TimelineData &timeline) {
    // Two loads cannot be compared by offset, since each has its own arrays, so both are turned
    // into text and the strings compared. Values are taken from the float array, so the timeline
    // must be one that keeps its values there, as the bone timelines passed below do.
    std::ostringstream out;
    TimelineReader reader(&data, &animation, &timeline);
    out << static_cast<int>(timeline.type) << ":" << reader.keyCount() << ":";
    for (unsigned i = 0; i < reader.keyCount(); ++i) {
        const unsigned at = reader.keyOffset(i);
        // A key's position comes from the reader; the tween kind is the second element of its
        // frame data.
        out << "[" << reader.keyPosition(i) << " t" << data.frameArray[at + 1];
        const int tween = data.frameArray[at + 1];
        // Kind 2 is a sampled curve: the element at + 2 is the number of samples and the samples
        // follow. The loop starts at 0 and includes the count, so a curve of 3 samples prints four
        // numbers, the count first.
        if (tween == 2)
            for (int s = 0; s <= data.frameArray[at + 2]; ++s)
                out << " c" << data.frameArray[at + 2 + s];
        // From kind 3 on, the same element holds the easing amount instead of a count.
        if (tween >= 3)
            out << " e" << data.frameArray[at + 2];
        // The keys' values lie one after another from this base. With two values per key, key 2
        // reads elements 4 and 5.
        const float *values = data.frameFloatArray.data() + animation.frameFloatOffset + reader.valueOffset();
        for (unsigned v = 0; v < reader.valueCount(); ++v) {
            char text[32];
            // Four decimals keep tiny float differences between the two loads out of the text,
            // though a value right at a rounding boundary could still print differently.
            std::snprintf(text, sizeof text, " %.4f", values[i * reader.valueCount() + v]);
            out << text;
        }
        out << "]";
    }
    return out.str();
}

TEST(DragonBonesLoader, Mecha1406BinaryAndJsonGiveEqualData) {
    TestFactory factory;
    // Both loads live in one factory, so they are given different names.
    DragonBonesData *json = dbtest::parseFile(factory, "mecha_1406_ske.json", "json");
    DragonBonesData *binary = dbtest::parseFile(factory, "mecha_1406_ske.dbbin", "binary");
    ASSERT_NE(json, nullptr);
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(json->name, "mecha_1406");
    EXPECT_EQ(binary->frameRate, 24u);
    ASSERT_EQ(json->armatureNames, binary->armatureNames);
    ArmatureData *a = json->getArmature("mecha_1406");
    ArmatureData *b = binary->getArmature("mecha_1406");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->boneList.size(), 17u);
    EXPECT_EQ(a->slots.size(), 13u);
    EXPECT_EQ(a->constraintList.size(), 4u);
    EXPECT_NEAR(a->aabb.x, -88.16f, 1e-4f);
    EXPECT_NEAR(a->aabb.height, 238.68f, 1e-4f);
    EXPECT_EQ(a->animationNames,
              (std::vector<std::string>{"idle", "walk", "attack_01", "death", "hit", "jump", "skill_01", "aim"}));
    EXPECT_EQ(a->animationNames, b->animationNames);
    // The loop below walks both lists by one index, so unequal sizes must stop the test here.
    ASSERT_EQ(a->boneList.size(), b->boneList.size());
    for (std::size_t i = 0; i < a->boneList.size(); ++i) {
        const BoneData &x = *a->boneList[i], &y = *b->boneList[i];
        EXPECT_EQ(x.name, y.name);
        // Parents are compared by name because the pointers belong to separate loads; a root has
        // no parent and counts as an empty name.
        EXPECT_EQ(x.parent ? x.parent->name : "", y.parent ? y.parent->name : "");
        EXPECT_EQ(x.inheritScale, y.inheritScale) << x.name;
        EXPECT_FLOAT_EQ(x.length, y.length);
        EXPECT_FLOAT_EQ(x.transform.x, y.transform.x);
        EXPECT_FLOAT_EQ(x.transform.rotation, y.transform.rotation);
        EXPECT_FLOAT_EQ(x.transform.scaleY, y.transform.scaleY);
    }
    // The total guards against an empty comparison: if both loads lost the same timelines, every
    // check in the loops would still pass.
    int keys = 0;
    for (const std::string &name : a->animationNames) {
        AnimationData *x = a->getAnimation(name), *y = b->getAnimation(name);
        ASSERT_NE(y, nullptr) << name;
        EXPECT_EQ(x->frameCount, y->frameCount) << name;
        EXPECT_EQ(x->playTimes, y->playTimes) << name;
        for (const BoneData *bone : a->boneList) {
            auto *tx = x->getBoneTimelines(bone->name), *ty = y->getBoneTimelines(bone->name);
            // A bone may have no timelines in an animation, but then it must have none in either
            // load.
            ASSERT_EQ(tx == nullptr, ty == nullptr) << name << " " << bone->name;
            if (!tx)
                continue;
            ASSERT_EQ(tx->size(), ty->size()) << name << " " << bone->name;
            for (std::size_t t = 0; t < tx->size(); ++t) {
                // Each timeline is read with its own data and animation, whose arrays and offsets
                // it depends on.
                EXPECT_EQ(describe(*json, *x, *(*tx)[t]), describe(*binary, *y, *(*ty)[t]))
                    << name << " " << bone->name;
                keys += TimelineReader(json, x, (*tx)[t]).keyCount();
            }
        }
    }
    EXPECT_EQ(keys, 1111);
}

TEST(DragonBonesLoader, Mecha2903ArmaturesAndDisplays) {
    TestFactory factory;
    DragonBonesData *data = dbtest::parseFile(factory, "mecha_2903_ske.json");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->frameRate, 25u);
    EXPECT_EQ(data->armatureNames,
              (std::vector<std::string>{"mecha_2903", "mecha_2903d", "mecha_2903b", "mecha_2903c"}));
    ArmatureData *d = data->getArmature("mecha_2903d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->boneList.size(), 35u);
    EXPECT_EQ(d->sortedSlots.size(), 38u);
    EXPECT_EQ(d->animationNames.size(), 11u);
    ASSERT_NE(d->defaultAnimation, nullptr);
    EXPECT_EQ(d->defaultAnimation->name, "idle");
    EXPECT_EQ(data->getArmature("nope"), nullptr);
    int boxes = 0;
    // Display lists can hold null for entries of unknown type, so the pointer is tested before its
    // type. The condition adds 1 for a bounding box and 0 otherwise.
    for (auto &[slot, displays] : d->defaultSkin->displays)
        for (DisplayData *display : displays)
            boxes += display && display->type == DisplayType::BoundingBox;
    EXPECT_GT(boxes, 0);
}

// Only ended lines count: "a\nb" gives 1, and a message without a newline gives 0.
int lineCount(const std::string &text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Changes the first match only, in a copy, so the caller's text can be used again. If the text to
// replace is gone from the feature file, the failure is recorded here; otherwise the case would go
// on with an unbroken file and blame the loader.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(DragonBonesLoader, BrokenJsonGivesNullAndOneLine) {
    const std::string good = dbtest::readFile("features_ske.json");
    struct Case {
        const char *what;
        std::string text;
    };
    // Most of the numbers sit just outside what the feature file allows: a triangle names vertex 4
    // of a mesh with vertices 0 to 3, three uv pairs meet four vertices, and slot 0 of five is
    // moved seven places. The old version case changes both version fields. The last text opens
    // 200000 arrays, so the parser has to refuse deep nesting instead of recursing until the stack
    // runs out.
    const Case cases[] = {
        {"not JSON", "{\"version\": "},
        {"not an object", "[1, 2]"},
        {"an older major version",
         replaced(replaced(good, "\"compatibleVersion\": \"5.5\"", "\"compatibleVersion\": \"4.5\""),
                  "\"version\": \"5.5\"", "\"version\": \"4.5\"")},
        {"a parent after its child",
         replaced(good, "{\"name\": \"hand\", \"parent\": \"arm\"", "{\"name\": \"hand\", \"parent\": \"target\"")},
        {"a slot on no bone",
         replaced(good, "{\"name\": \"mesh\", \"parent\": \"root\"", "{\"name\": \"mesh\", \"parent\": \"leg\"")},
        {"a display index out of range", replaced(good, "{\"name\": \"box\", \"parent\": \"root\"",
                                                  "{\"name\": \"box\", \"displayIndex\": 5000, \"parent\": \"root\"")},
        {"a triangle index out of range",
         replaced(good, "\"triangles\": [0, 1, 2, 1, 3, 2]", "\"triangles\": [0, 1, 2, 1, 4, 2]")},
        {"uvs and vertices disagree",
         replaced(good, "\"uvs\": [0, 0, 1, 0, 0, 1, 1, 1]", "\"uvs\": [0, 0, 1, 0, 0, 1]")},
        {"a weight bone out of range", replaced(good, "\"weights\": [1, 0, 1,", "\"weights\": [1, 9, 1,")},
        {"a z-order index out of range", replaced(good, "\"zOrder\": [0, 3]", "\"zOrder\": [0, 7]")},
        {"key frames past the animation",
         replaced(good, "{\"duration\": 20, \"tweenEasing\": 2}", "{\"duration\": 25, \"tweenEasing\": 2}")},
        {"a timeline of no bone", replaced(good, "{\"name\": \"root\",\n             \"rotateFrame\"",
                                           "{\"name\": \"tail\",\n             \"rotateFrame\"")},
        {"an IK target that does not exist", replaced(good, "\"target\": \"target\"", "\"target\": \"nobody\"")},
        {"a child armature of no armature",
         replaced(good, "{\"type\": \"armature\", \"name\": \"prop\"", "{\"type\": \"armature\", \"name\": \"ghost\"")},
        {"a shared mesh of no mesh", replaced(good, "\"share\": \"mesh\"", "\"share\": \"nope\"")},
        {"a deform of no mesh",
         replaced(good, "{\"name\": \"wmesh\", \"slot\": \"wmesh\"", "{\"name\": \"wmesh2\", \"slot\": \"wmesh\"")},
        {"a deep nest", std::string(200000, '[')},
    };
    for (const Case &c : cases) {
        // A new factory for each case keeps anything a refused file might leave behind from
        // affecting the next one.
        TestFactory factory;
        // GoogleTest allows one stdout capture at a time, so each must be fetched before the next
        // begins. It is fetched before the checks, which keeps their own output out of it.
        testing::internal::CaptureStdout();
        DragonBonesData *data = factory.parseDragonBonesData(c.text.data(), c.text.size(), "", 1.0f);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(data, nullptr) << c.what;
        // Exactly one line: 0 would be a silent refusal, and 2 would mean the same fault was
        // reported at two levels.
        EXPECT_EQ(lineCount(out), 1) << c.what << ": " << out;
    }
    // The control case: without it, a loader that refused everything would pass the loop above.
    TestFactory factory;
    EXPECT_NE(factory.parseDragonBonesData(good.data(), good.size(), "", 1.0f), nullptr) << "the unbroken file reads";
}

TEST(DragonBonesLoader, BrokenBinaryGivesNullAndOneLine) {
    const std::string good = dbtest::readFile("mecha_1406_ske.dbbin");
    // The offsets below are fixed byte positions in this one file, so a replaced file must stop
    // the test before they are used.
    ASSERT_EQ(good.size(), 24372u);
    // Overwrites bytes in a copy and inserts none, so the size and all later positions stay the
    // same. The range from at on must lie inside the file.
    auto patched = [&](std::size_t at, std::initializer_list<unsigned char> bytes) {
        std::string text = good;
        for (unsigned char b : bytes)
            text[at++] = static_cast<char>(b);
        return text;
    };
    // The JSON header starts at byte 12, after its length at byte 8, and the arrays begin at this
    // position. The timeline array starts 13332 bytes into them, at byte 20808 of the file.
    const std::size_t block = 7476;
    const std::size_t timelines = block + 13332;
    struct Case {
        const char *what;
        std::string bytes;
    };
    // Array elements are two bytes, low byte first, hence the 2 * index. In a timeline, element 2
    // is the key count and element 5 the first key's offset: {0xff, 0x7f} makes that offset 32767
    // and {0xff, 0xff} makes the count 65535. The header length of 65535 likewise runs past the
    // 24372 bytes of the file.
    const Case cases[] = {
        {"shorter than its header", good.substr(0, 10)},
        {"a header past the end", patched(8, {0xff, 0xff, 0, 0})},
        {"arrays past the end", good.substr(0, good.size() - 4)},
        {"a header that is not JSON", patched(12, {'x'})},
        {"a key offset past the frame array", patched(timelines + 2 * 5, {0xff, 0x7f})},
        {"a key count past the timeline array", patched(timelines + 2 * 2, {0xff, 0xff})},
        {"a frame past the animation",
         [&] {
             // The first key of the first timeline (of the first animation): frame 0 becomes 30000.
             std::uint16_t key = 0;
             // Copied rather than read through a cast pointer, which would break aliasing and
             // perhaps alignment rules. The value counts elements from the start of the frame
             // array, 8888 bytes into the block, so it is doubled to get a byte position.
             std::memcpy(&key, good.data() + timelines + 2 * 5, 2);
             return patched(block + 8888 + 2 * key, {0x30, 0x75});
         }()},
    };
    for (const Case &c : cases) {
        TestFactory factory;
        testing::internal::CaptureStdout();
        DragonBonesData *data = factory.parseDragonBonesData(c.bytes.data(), c.bytes.size(), "", 1.0f);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(data, nullptr) << c.what;
        EXPECT_EQ(lineCount(out), 1) << c.what << ": " << out;
    }
    TestFactory factory;
    // Text can be measured up to its ending zero, but binary data has zero bytes inside it, so its
    // length cannot be found that way. The call without a size must refuse in the same manner as
    // the cases above.
    testing::internal::CaptureStdout();
    EXPECT_EQ(factory.parseDragonBonesData(good.data()), nullptr) << "bytes without their size";
    EXPECT_EQ(lineCount(testing::internal::GetCapturedStdout()), 1);
}

TEST(DragonBonesLoader, AtlasRegionsAndScale) {
    const std::string text = dbtest::readFile("mecha_2903_tex.json");
    TestFactory factory;
    TextureAtlasData *atlas = factory.parseTextureAtlasData(text.c_str(), nullptr, "a");
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->imagePath, "mecha_2903_tex.png");
    EXPECT_EQ(atlas->width, 512u);
    EXPECT_EQ(atlas->textures.size(), 140u);
    TextureData *first = atlas->getTexture("mecha_2903_folder/calf_l_m");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->region.x, 1);
    EXPECT_EQ(first->region.y, 608);
    EXPECT_EQ(first->region.width, 74);
    // A region that was not trimmed has no frame at all, so users of the atlas must check for
    // null.
    EXPECT_EQ(first->frame, nullptr);
    // The same text is parsed again under another name with scale 2: a width of 74 becomes 37.
    TextureAtlasData *half = factory.parseTextureAtlasData(text.c_str(), nullptr, "b", 2.0f);
    EXPECT_EQ(half->getTexture("mecha_2903_folder/calf_l_m")->region.width, 37) << "a caller's scale divides";
    testing::internal::CaptureStdout();
    EXPECT_EQ(factory.parseTextureAtlasData("{", nullptr, "c"), nullptr);
    EXPECT_EQ(lineCount(testing::internal::GetCapturedStdout()), 1);
}

} // namespace
