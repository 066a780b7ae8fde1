// Reading skeleton JSON, .dbbin and atlas JSON: the data a file gives, the binary and JSON forms of
// one skeleton alike, and the files refused.
#include "tests/dragonbones/DragonBonesTestSupport.h"

#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace dragonBones;
using dbtest::TestFactory;

namespace {

// Every key of a timeline as text: frame, tween, tween data, values.
std::string describe(const DragonBonesData &data, const AnimationData &animation, const TimelineData &timeline) {
    std::ostringstream out;
    TimelineReader reader(&data, &animation, &timeline);
    out << static_cast<int>(timeline.type) << ":" << reader.keyCount() << ":";
    for (unsigned i = 0; i < reader.keyCount(); ++i) {
        const unsigned at = reader.keyOffset(i);
        out << "[" << reader.keyPosition(i) << " t" << data.frameArray[at + 1];
        const int tween = data.frameArray[at + 1];
        if (tween == 2)
            for (int s = 0; s <= data.frameArray[at + 2]; ++s) out << " c" << data.frameArray[at + 2 + s];
        if (tween >= 3) out << " e" << data.frameArray[at + 2];
        const float *values = data.frameFloatArray.data() + animation.frameFloatOffset + reader.valueOffset();
        for (unsigned v = 0; v < reader.valueCount(); ++v) {
            char text[32];
            std::snprintf(text, sizeof text, " %.4f", values[i * reader.valueCount() + v]);
            out << text;
        }
        out << "]";
    }
    return out.str();
}

TEST(DragonBonesLoader, Mecha1406BinaryAndJsonGiveEqualData) {
    TestFactory factory;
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
    EXPECT_EQ(a->animationNames, (std::vector<std::string>{"idle", "walk", "attack_01", "death", "hit", "jump", "skill_01", "aim"}));
    EXPECT_EQ(a->animationNames, b->animationNames);
    ASSERT_EQ(a->boneList.size(), b->boneList.size());
    for (std::size_t i = 0; i < a->boneList.size(); ++i) {
        const BoneData &x = *a->boneList[i], &y = *b->boneList[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.parent ? x.parent->name : "", y.parent ? y.parent->name : "");
        EXPECT_EQ(x.inheritScale, y.inheritScale) << x.name;
        EXPECT_FLOAT_EQ(x.length, y.length);
        EXPECT_FLOAT_EQ(x.transform.x, y.transform.x);
        EXPECT_FLOAT_EQ(x.transform.rotation, y.transform.rotation);
        EXPECT_FLOAT_EQ(x.transform.scaleY, y.transform.scaleY);
    }
    int keys = 0;
    for (const std::string &name : a->animationNames) {
        AnimationData *x = a->getAnimation(name), *y = b->getAnimation(name);
        ASSERT_NE(y, nullptr) << name;
        EXPECT_EQ(x->frameCount, y->frameCount) << name;
        EXPECT_EQ(x->playTimes, y->playTimes) << name;
        for (const BoneData *bone : a->boneList) {
            auto *tx = x->getBoneTimelines(bone->name), *ty = y->getBoneTimelines(bone->name);
            ASSERT_EQ(tx == nullptr, ty == nullptr) << name << " " << bone->name;
            if (!tx) continue;
            ASSERT_EQ(tx->size(), ty->size()) << name << " " << bone->name;
            for (std::size_t t = 0; t < tx->size(); ++t) {
                EXPECT_EQ(describe(*json, *x, *(*tx)[t]), describe(*binary, *y, *(*ty)[t])) << name << " " << bone->name;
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
    EXPECT_EQ(data->armatureNames, (std::vector<std::string>{"mecha_2903", "mecha_2903d", "mecha_2903b", "mecha_2903c"}));
    ArmatureData *d = data->getArmature("mecha_2903d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->boneList.size(), 35u);
    EXPECT_EQ(d->sortedSlots.size(), 38u);
    EXPECT_EQ(d->animationNames.size(), 11u);
    ASSERT_NE(d->defaultAnimation, nullptr);
    EXPECT_EQ(d->defaultAnimation->name, "idle");
    EXPECT_EQ(data->getArmature("nope"), nullptr);
    int boxes = 0;
    for (auto &[slot, displays] : d->defaultSkin->displays)
        for (DisplayData *display : displays) boxes += display && display->type == DisplayType::BoundingBox;
    EXPECT_GT(boxes, 0);
}

} // namespace
