// Real exports against the poses the official DragonBones runtime computes for them
// (data/reference/reference/*.json, see data/reference/README.md): every case is built fresh, driven
// by the calls its mode names and compared sample by sample: bones, display indices, z-order,
// visibility, colours, mesh vertices, image corners and child armatures.
#include "tests/dragonbones/DragonBonesTestSupport.h"

#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationConfig.h"
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/DeformVertices.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace dragonBones;
using dbtest::TestFactory;

namespace {

using Json = rapidjson::Value;

// Rounding of the reference (4 decimals) and of float arithmetic; see the reference README.
constexpr float kLinearTolerance = 2e-3f; // a, b, c, d and colours
constexpr float kPixelTolerance = 0.02f;  // positions and vertices

struct Point2 {
    float x, y;
};

// The reference space is the files' y-down space at the top-level armature; ours keeps y up,
// mirrored at the root, and poses a child armature in its parent slot's space.
Point2 toReference(const Armature *armature, Point2 up) {
    for (const Slot *parent = armature->getParent(); parent; parent = parent->getArmature()->getParent()) {
        Point local{up.x, -up.y}; // back to the child's y-down space, then through the parent slot
        Point world;
        parent->globalTransformMatrix.transformPoint(local.x, local.y, world);
        up = {world.x, world.y};
        armature = parent->getArmature();
    }
    return {up.x, -up.y};
}

Point2 apply(const Matrix &m, float x, float y) {
    return {m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty};
}

// World vertices of the mesh a slot shows, as an engine slot would place them, in our y-up space.
std::vector<Point2> meshVertices(const Slot &slot) {
    std::vector<Point2> out;
    const DeformVertices *deform = slot.getDeformVertices();
    const VerticesData *mesh = deform ? deform->verticesData : nullptr;
    if (!mesh || !mesh->data)
        return out;
    const auto &I = mesh->data->intArray;
    const auto &F = mesh->data->floatArray;
    const std::vector<float> &D = deform->vertices;
    const int n = I[mesh->offset];
    if (!mesh->weight) {
        const std::size_t f = static_cast<std::uint16_t>(I[mesh->offset + 2]);
        for (int k = 0; k < n; ++k) {
            const float dx = 2 * k + 1 < static_cast<int>(D.size()) ? D[2 * k] : 0.0f;
            const float dy = 2 * k + 1 < static_cast<int>(D.size()) ? D[2 * k + 1] : 0.0f;
            out.push_back(apply(slot.globalTransformMatrix, F[f + 2 * k] + dx, F[f + 2 * k + 1] + dy));
        }
        return out;
    }
    const std::size_t w = mesh->weight->offset;
    std::size_t f = static_cast<std::uint16_t>(I[w + 1]);
    std::size_t list = w + 2 + deform->bones.size();
    std::size_t entry = 0;
    for (int k = 0; k < n; ++k) {
        const int count = I[list++];
        Point2 sum{0.0f, 0.0f};
        for (int j = 0; j < count; ++j, ++entry, f += 3) {
            const Bone *bone = deform->bones[I[list++]];
            const float dx = 2 * entry + 1 < D.size() ? D[2 * entry] : 0.0f;
            const float dy = 2 * entry + 1 < D.size() ? D[2 * entry + 1] : 0.0f;
            const Point2 p = apply(bone->globalTransformMatrix, F[f + 1] + dx, F[f + 2] + dy);
            sum.x += p.x * F[f];
            sum.y += p.y * F[f];
        }
        out.push_back(sum);
    }
    return out;
}

// The four corners of the image a slot shows, placed as the engine's slot places them.
std::vector<Point2> imageCorners(const Slot &slot) {
    std::vector<Point2> out;
    const TextureData *texture = slot.getTextureData();
    if (!texture)
        return out;
    const float w = texture->region.width, h = texture->region.height;
    for (float y : {0.0f, h})
        for (float x : {0.0f, w})
            out.push_back(apply(slot.globalTransformMatrix, x - slot._pivotX, slot._pivotY - y));
    return out;
}

class Comparison {
public:
    std::optional<std::string> difference;

    void fail(const std::string &where, const std::string &what) {
        if (!difference)
            difference = where + ": " + what;
    }
    void near(const std::string &where, float ours, double reference, float tolerance) {
        if (difference)
            return;
        if (!(std::fabs(static_cast<double>(ours) - reference) <= tolerance)) {
            char line[160];
            std::snprintf(line, sizeof line, "ours %.5f, reference %.5f", ours, reference);
            fail(where, line);
        }
    }

    void compare(const std::string &where, const Armature *armature, const Json &record) {
        if (const Json *bones = find(record, "bones"))
            for (auto it = bones->MemberBegin(); it != bones->MemberEnd() && !difference; ++it)
                bone(where + "bone " + it->name.GetString(), armature, it->name.GetString(), it->value);
        if (const Json *slots = find(record, "slots"))
            for (auto it = slots->MemberBegin(); it != slots->MemberEnd() && !difference; ++it)
                slot(where + "slot " + it->name.GetString(), armature, it->name.GetString(), it->value);
    }

private:
    static const Json *find(const Json &object, const char *key) {
        auto it = object.FindMember(key);
        return it == object.MemberEnd() ? nullptr : &it->value;
    }

    void bone(const std::string &where, const Armature *armature, const std::string &name, const Json &m) {
        const Bone *bone = armature->getBone(name);
        if (!bone)
            return fail(where, "no such bone");
        // Ours are mirrored to y up: b, d and ty change sign.
        const Matrix &g = bone->globalTransformMatrix;
        const float ours[6] = {g.a, -g.b, g.c, -g.d, g.tx, -g.ty};
        static const char *const names[6] = {"a", "b", "c", "d", "tx", "ty"};
        for (int i = 0; i < 6; ++i)
            near(where + " " + names[i], ours[i], m[i].GetDouble(), i < 4 ? kLinearTolerance : kPixelTolerance);
    }

    void points(const std::string &where, const Armature *armature, std::vector<Point2> ours, const Json &values,
                bool anyOrder) {
        if (ours.size() * 2 != values.Size())
            return fail(where, std::to_string(ours.size()) + " points, reference " + std::to_string(values.Size() / 2));
        for (Point2 &p : ours)
            p = toReference(armature, p);
        for (rapidjson::SizeType i = 0; i < values.Size() / 2 && !difference; ++i) {
            const double x = values[2 * i].GetDouble(), y = values[2 * i + 1].GetDouble();
            std::size_t match = i;
            if (anyOrder)
                for (std::size_t k = 0; k < ours.size(); ++k)
                    if (std::hypot(ours[k].x - x, ours[k].y - y) < std::hypot(ours[match].x - x, ours[match].y - y))
                        match = k;
            near(where + "[" + std::to_string(i) + "].x", ours[match].x, x, kPixelTolerance);
            near(where + "[" + std::to_string(i) + "].y", ours[match].y, y, kPixelTolerance);
        }
    }

    void slot(const std::string &where, const Armature *armature, const std::string &name, const Json &record) {
        const Slot *slot = armature->getSlot(name);
        if (!slot)
            return fail(where, "no such slot");
        if (const Json *index = find(record, "displayIndex"); index && slot->getDisplayIndex() != index->GetInt())
            return fail(where + " displayIndex", "ours " + std::to_string(slot->getDisplayIndex()) + ", reference " +
                                                     std::to_string(index->GetInt()));
        if (const Json *z = find(record, "zOrder")) {
            const auto &order = armature->getSlots();
            const int ours = static_cast<int>(std::find(order.begin(), order.end(), slot) - order.begin());
            if (ours != z->GetInt())
                return fail(where + " zOrder",
                            "ours " + std::to_string(ours) + ", reference " + std::to_string(z->GetInt()));
        }
        if (const Json *visible = find(record, "visible")) {
            const bool ours = slot->getDisplay() != nullptr && slot->getVisible() &&
                              (!slot->getParent() || slot->getParent()->getVisible());
            if (ours != visible->GetBool())
                return fail(where + " visible", std::string("ours ") + (ours ? "true" : "false"));
        }
        if (const Json *colour = find(record, "colour")) {
            const ColorTransform &c = slot->getColorTransform();
            const float ours[8] = {c.alphaMultiplier,
                                   c.redMultiplier,
                                   c.greenMultiplier,
                                   c.blueMultiplier,
                                   static_cast<float>(c.alphaOffset),
                                   static_cast<float>(c.redOffset),
                                   static_cast<float>(c.greenOffset),
                                   static_cast<float>(c.blueOffset)};
            for (int i = 0; i < 8; ++i)
                near(where + " colour[" + std::to_string(i) + "]", ours[i], (*colour)[i].GetDouble(), kLinearTolerance);
        }
        if (const Json *vertices = find(record, "vertices"))
            points(where + " vertices", armature, meshVertices(*slot), *vertices, false);
        if (const Json *quad = find(record, "quad"))
            points(where + " quad", armature, imageCorners(*slot), *quad, true);
        if (const Json *child = find(record, "child")) {
            if (!slot->getChildArmature())
                return fail(where, "shows no child armature");
            compare(where + " child ", slot->getChildArmature(), *child);
        }
    }
};

struct ReferenceFile {
    const char *reference; // under data/reference/reference/
    // Cases that still differ, as "armature animation mode": reported, not failed.
    std::vector<std::string> knownDifferences;
};

class DragonBonesReference : public testing::TestWithParam<ReferenceFile> {};

std::string caseName(const Json &c) {
    std::string name =
        std::string(c["armature"].GetString()) + " " + c["animation"].GetString() + " " + c["mode"].GetString();
    if (c.HasMember("animation2"))
        name += std::string(" ") + c["animation2"].GetString();
    if (c.HasMember("advances"))
        name += " advances " + std::to_string(c["advances"].Size());
    if (c.HasMember("gotoTime"))
        name += " at " + std::to_string(c["gotoTime"].GetDouble());
    return name;
}

// Reads reference/reference/NAME.json into `reference` and the skeleton and atlases it names into
// the factory, as data NAME.
void loadReference(TestFactory &factory, const std::string &name, rapidjson::Document &reference) {
    const std::string text = dbtest::readFile("reference/reference/" + name + ".json");
    reference.Parse(text.data(), text.size());
    ASSERT_FALSE(reference.HasParseError()) << name;
    ASSERT_NE(dbtest::parseFile(factory, std::string("reference/") + reference["skeleton"].GetString(), name), nullptr)
        << name;
    for (const Json &atlas : reference["atlas"].GetArray()) {
        const std::string atlasText = dbtest::readFile(std::string("reference/") + atlas.GetString());
        ASSERT_NE(factory.parseTextureAtlasData(atlasText.c_str(), nullptr, name), nullptr) << atlas.GetString();
    }
}

TEST_P(DragonBonesReference, EveryCaseMatchesTheReference) {
    const ReferenceFile &file = GetParam();
    rapidjson::Document reference;
    TestFactory factory;
    const std::string dataName = file.reference;
    ASSERT_NO_FATAL_FAILURE(loadReference(factory, dataName, reference));

    std::vector<std::string> stillDiffering;
    for (const Json &c : reference["cases"].GetArray()) {
        const std::string name = caseName(c);
        const std::string armatureName = c["armature"].GetString();
        const std::string animation = c["animation"].GetString();
        const std::string mode = c["mode"].GetString();
        const Json &samples = c["samples"];
        Comparison comparison;
        auto build = [&]() {
            Armature *armature = factory.buildArmature(armatureName, dataName);
            EXPECT_NE(armature, nullptr) << file.reference << ": " << armatureName;
            return armature;
        };
        auto compare = [&](Armature *armature, const Json &sample) {
            char at[48];
            std::snprintf(at, sizeof at, "t %.6g: ", sample["t"].GetDouble());
            comparison.compare(at, armature, sample);
        };

        if (mode == "gotoPlay" || mode == "gotoPastEnd") {
            for (const Json &sample : samples.GetArray()) {
                Armature *armature = build();
                if (!armature)
                    break;
                const float t = static_cast<float>(sample["t"].GetDouble());
                if (mode == "gotoPlay")
                    armature->getAnimation()->gotoAndPlayByTime(animation, t);
                else
                    armature->getAnimation()->gotoAndStopByTime(animation, t);
                armature->advanceTime(0.0f);
                compare(armature, sample);
                armature->dispose();
            }
        } else if (Armature *armature = build()) {
            // From the time the calls above left the armature at, by the gaps between the samples.
            auto sampleFrom = [&](float previous) {
                for (const Json &sample : samples.GetArray()) {
                    const float t = static_cast<float>(sample["t"].GetDouble());
                    armature->advanceTime(t - previous);
                    previous = t;
                    compare(armature, sample);
                }
            };
            Animation *player = armature->getAnimation();
            const std::string second = c.HasMember("animation2") ? c["animation2"].GetString() : "";
            if (mode == "fade" || mode == "fadeNPO" || mode == "fadeOutRun") {
                player->play(animation);
                armature->advanceTime(0.0f);
                armature->advanceTime(0.5f);
                if (mode == "fade") {
                    player->fadeIn(second, 0.3f);
                } else if (mode == "fadeNPO") {
                    AnimationConfig *config = player->getAnimationConfig();
                    config->animation = second;
                    config->fadeInTime = 0.3f;
                    config->fadeOutMode = AnimationFadeOutMode::SameLayerAndGroup;
                    config->playTimes = -1;
                    config->layer = 0;
                    config->group = "";
                    config->pauseFadeOut = false;
                    player->playConfig(config);
                } else if (AnimationState *first = player->getState(animation)) {
                    first->fadeOut(0.6f, false);
                }
                sampleFrom(0.5f);
            } else if (mode == "refadeDone" || mode == "refadeLater" || mode == "refadeMid") {
                // The first plays, then fades out over 0.2 s with its play head held.
                player->play(animation);
                armature->advanceTime(0.0f);
                armature->advanceTime(0.5f);
                if (AnimationState *first = player->getState(animation))
                    first->fadeOut(0.2f);
                armature->advanceTime(mode == "refadeMid" ? 0.1f : 0.2505f);
                if (mode == "refadeLater")
                    armature->advanceTime(0.05f);
                player->fadeIn(second, 0.3f);
                armature->advanceTime(0.0f);
                sampleFrom(static_cast<float>(samples[0]["t"].GetDouble()));
            } else if (mode == "refadeAuto") {
                AnimationConfig *config = player->getAnimationConfig();
                config->animation = animation;
                config->playTimes = 1;
                config->fadeInTime = 0.0f;
                config->autoFadeOutTime = 0.1f;
                player->playConfig(config);
                armature->advanceTime(0.0f);
                for (const Json &advance : c["advances"].GetArray())
                    armature->advanceTime(static_cast<float>(advance.GetDouble()));
                player->fadeIn(second, 0.3f);
                armature->advanceTime(0.0f);
                sampleFrom(static_cast<float>(samples[0]["t"].GetDouble()));
            } else if (mode == "layer1" || mode == "layer2" || mode == "weightsSame" || mode == "lonewFade" ||
                       mode == "fadeOutWeighted") {
                // A first state at full fade, then a second on another layer or in another group (or
                // the first fading out alone), half a second in.
                const bool groups = mode == "weightsSame";
                AnimationState *first = player->fadeIn(animation, 0.0f, -1, 0, groups ? "a" : "",
                                                       static_cast<int>(AnimationFadeOutMode::SameLayerAndGroup));
                if (first && c.HasMember("weight"))
                    first->weight = static_cast<float>(c["weight"].GetDouble());
                armature->advanceTime(0.0f);
                armature->advanceTime(0.5005f);
                AnimationState *added = nullptr;
                if (mode == "lonewFade")
                    added = player->fadeIn(second, 0.3f);
                else if (groups)
                    added = player->fadeIn(second, 0.3f, -1, 0, "b", static_cast<int>(AnimationFadeOutMode::SameGroup));
                else if (mode != "fadeOutWeighted")
                    added = player->fadeIn(second, 0.3f, -1, 1, "", static_cast<int>(AnimationFadeOutMode::SameLayer));
                else if (first)
                    first->fadeOut(0.6f, false);
                if (added && c.HasMember("weight2"))
                    added->weight = static_cast<float>(c["weight2"].GetDouble());
                if (!first || (mode != "fadeOutWeighted" && !added))
                    comparison.fail(mode, "no state");
                sampleFrom(0.5005f);
            } else if (mode == "threeLayers" || mode == "maskRemoveFade" || mode == "timeScaleMid" ||
                       mode == "refadeSame" || mode == "quickRefade") {
                // A first state at full weight, half a second in, then the mode's calls, sampling
                // after each advance that ends at the next sample's time (a case may end early).
                rapidjson::SizeType next = 0;
                double now = 0.5005;
                auto step = [&](float dt) {
                    armature->advanceTime(dt);
                    now += dt;
                    if (next < samples.Size() && std::fabs(samples[next]["t"].GetDouble() - now) < 1e-4)
                        compare(armature, samples[next++]);
                };
                auto steps = [&](std::initializer_list<float> dts) {
                    for (float dt : dts)
                        step(dt);
                };
                const int sameLayer = static_cast<int>(AnimationFadeOutMode::SameLayer);
                AnimationState *first = player->fadeIn(animation, 0.0f, -1, 0, "",
                                                       static_cast<int>(AnimationFadeOutMode::SameLayerAndGroup));
                armature->advanceTime(0.0f);
                armature->advanceTime(0.5005f);
                // The second on a layer above, or (with the default fade-out mode) fading the first out.
                const bool onTop = mode != "timeScaleMid" && mode != "quickRefade";
                AnimationState *added =
                    onTop ? player->fadeIn(second, 0.3f, -1, 1, "", sameLayer) : player->fadeIn(second, 0.3f);
                if (!first || !added) {
                    comparison.fail(mode, "no state");
                } else if (mode == "threeLayers") {
                    added->weight = static_cast<float>(c["weight2"].GetDouble());
                    step(0.1f);
                    player->fadeIn(c["animation3"].GetString(), 0.2f, -1, 2, "", sameLayer);
                    steps({0.05f, 0.1005f, 0.1f, 0.1f, 0.2f});
                } else if (mode == "maskRemoveFade") {
                    const std::string bone = c["boneMasks"][0].GetString();
                    added->addBoneMask(bone);
                    step(0.15f);
                    added->removeBoneMask(bone);
                    steps({0.1005f, 0.1f, 0.1f});
                } else if (mode == "timeScaleMid") {
                    step(0.1f);
                    first->timeScale = static_cast<float>(c["timeScale"].GetDouble());
                    added->timeScale = static_cast<float>(c["timeScale2"].GetDouble());
                    steps({0.05f, 0.1005f, 0.1f, 0.1f});
                } else if (mode == "refadeSame") {
                    step(0.15f);
                    added->fadeOut(0.2f);
                    step(0.1005f);
                    player->fadeIn(second, 0.3f, -1, 1, "", sameLayer);
                    steps({0.1f, 0.1f, 0.2f, 0.2f});
                } else {
                    step(0.15f);
                    player->fadeIn(animation, 0.3f);
                    steps({0.1005f, 0.1f, 0.1f});
                }
                if (next < samples.Size())
                    comparison.fail(mode, "no advance ends at t " + std::to_string(samples[next]["t"].GetDouble()));
            } else if (mode == "animLayerR") {
                // An upper layer played once over a looping lower one, as in the layered-animation demo,
                // but with the reset to the pose left on: the demo turns it off, which no script can.
                player->play(animation);
                armature->advanceTime(0.0f);
                const float before = static_cast<float>(c["advances"][0].GetDouble());
                armature->advanceTime(before);
                if (AnimationState *upper = player->fadeIn(second, 0.1f, 1, 1)) {
                    upper->resetToPose = true;
                    upper->autoFadeOutTime = 0.1f;
                    if (c.HasMember("boneMasks"))
                        for (const Json &bone : c["boneMasks"].GetArray())
                            upper->addBoneMask(bone.GetString());
                } else {
                    comparison.fail(mode, "no state");
                }
                sampleFrom(before);
            } else if (mode == "lonew") {
                if (AnimationState *state = player->play(animation))
                    state->weight = static_cast<float>(c["weight"].GetDouble());
                armature->advanceTime(0.0f);
                sampleFrom(0.0f);
            } else if (mode == "gotoRun") {
                player->gotoAndStopByTime(animation, static_cast<float>(c["gotoTime"].GetDouble()));
                armature->advanceTime(0.0f);
                sampleFrom(0.0f);
            } else if (mode == "play" || mode == "play0" || mode == "fadeFirst") {
                if (mode == "play0")
                    player->fadeIn(animation, 0.0f);
                else if (mode == "fadeFirst")
                    player->fadeIn(animation, -1.0f);
                else
                    player->play(animation);
                armature->advanceTime(0.0f);
                sampleFrom(0.0f);
            } else {
                comparison.fail(mode, "no such mode");
            }
            armature->dispose();
        }
        factory.instance().advanceTime(0.0f); // the disposed armatures go back to their pools

        const bool known =
            std::find(file.knownDifferences.begin(), file.knownDifferences.end(), name) != file.knownDifferences.end();
        if (comparison.difference && !known)
            ADD_FAILURE() << file.reference << ": " << name << ": " << *comparison.difference;
        else if (comparison.difference)
            stillDiffering.push_back(name + ": " + *comparison.difference);
        else if (known)
            ADD_FAILURE() << file.reference << ": " << name << " now matches: take it off the known differences";
    }
    for (const std::string &line : stillDiffering)
        std::printf("known difference: %s: %s\n", file.reference, line.c_str());
}

// Cases the reference files do not hold, with the values the official runtime gives for them.
class OfficialRuntimeCases : public testing::Test {
protected:
    TestFactory factory;

    // A fresh armature of the reference export `data`.
    Armature *build(const std::string &data, const std::string &armature) {
        if (!factory.getDragonBonesData(data)) {
            rapidjson::Document reference;
            loadReference(factory, data, reference);
        }
        Armature *built = factory.buildArmature(armature, data);
        EXPECT_NE(built, nullptr) << data << ": " << armature;
        return built;
    }
};

// The official runtime samples a curved tween's easing at (its duration in frames + 1) points.
TEST_F(OfficialRuntimeCases, CurvedKeysOfSwordsManJumpMatchInEveryMode) {
    for (const char *mode : {"gotoPlay", "play", "play0"}) {
        Armature *armature = build("SwordsMan", "Swordsman");
        ASSERT_NE(armature, nullptr);
        Animation *animation = armature->getAnimation();
        if (std::string(mode) == "gotoPlay") {
            animation->gotoAndPlayByTime("jump", 1.0005f);
            armature->advanceTime(0.0f);
        } else {
            if (std::string(mode) == "play")
                animation->play("jump");
            else
                animation->fadeIn("jump", 0.0f);
            armature->advanceTime(0.0f);
            armature->advanceTime(1.0005f);
        }
        // In the reference's y-down space.
        EXPECT_NEAR(-armature->getBone("kudang")->globalTransformMatrix.ty, -746.592, kPixelTolerance) << mode;
        armature->dispose();
        factory.instance().advanceTime(0.0f);
    }
}

// A strong ease whose middle sample lands almost on 0.5: x(t) is 0.5 there to within rounding, and
// only the official runtime's double-precision search ends on its side (0.4999, not 0.5001: a
// tenth of a pixel on a 500 px tween).
TEST_F(OfficialRuntimeCases, AStrongCurveIsSampledInDoublePrecision) {
    const std::string skeleton = R"({"frameRate":24,"name":"curve","version":"5.5","armature":[{"type":"Armature",
        "name":"curve","frameRate":24,"bone":[{"name":"root"},{"name":"b","parent":"root"}],"slot":[],"skin":[],
        "animation":[{"name":"ease","duration":10,"playTimes":0,"bone":[{"name":"b","translateFrame":[
        {"duration":10,"curve":[0.9,0,0.1,1],"x":0,"y":0},{"duration":0,"x":500,"y":0}]}]}]}]})";
    ASSERT_NE(factory.parseDragonBonesData(skeleton.c_str(), "curve"), nullptr);
    Armature *armature = factory.buildArmature("curve", "curve");
    ASSERT_NE(armature, nullptr);
    // 0.5 ms past frame 5, the middle of the tween: 500 × (0.4999 + (0.8328 − 0.4999) × 0.0144).
    armature->getAnimation()->gotoAndStopByTime("ease", 5.0f / 24.0f + 0.0005f);
    armature->advanceTime(0.0f);
    EXPECT_NEAR(armature->getBone("b")->globalTransformMatrix.tx, 252.3469, kPixelTolerance);
    armature->dispose();
    factory.instance().advanceTime(0.0f);
}

// With no state yet, a fade-in of any time cuts in; the next one fades.
TEST_F(OfficialRuntimeCases, TheFirstAnimationAnArmaturePlaysDoesNotFade) {
    Armature *mecha = build("mecha_1004d", "mecha_1004d");
    ASSERT_NE(mecha, nullptr);
    AnimationState *walk = mecha->getAnimation()->fadeIn("walk", -1.0f);
    ASSERT_NE(walk, nullptr);
    mecha->advanceTime(0.0f);
    EXPECT_FLOAT_EQ(walk->_weightResult, 1.0f);
    AnimationState *idle = mecha->getAnimation()->fadeIn("idle", -1.0f);
    ASSERT_NE(idle, nullptr);
    mecha->advanceTime(0.0f);
    EXPECT_FLOAT_EQ(idle->_weightResult, 0.0f) << "a second animation fades in over its 0.2 s";

    // The child armature's own default animation, started when the parent first shows it.
    Armature *bar = build("progress_bar", "progress_bar");
    ASSERT_NE(bar, nullptr);
    bar->getAnimation()->gotoAndStopByTime("idle", 0.1005f);
    bar->advanceTime(0.0f);
    const Armature *loading = bar->getSlot("loading")->getChildArmature();
    ASSERT_NE(loading, nullptr);
    for (const char *slot : {"1", "2", "3", "4", "5"})
        EXPECT_NEAR(loading->getSlot(slot)->getColorTransform().alphaMultiplier, 0.5f, kLinearTolerance) << slot;
}

// A state fading in whose play head runs shows its display keys as its play head reaches them.
TEST_F(OfficialRuntimeCases, ARunningFadeInShowsItsDisplayKeys) {
    Armature *armature = build("mecha_1004d", "mecha_1004d");
    ASSERT_NE(armature, nullptr);
    Animation *animation = armature->getAnimation();
    animation->play("idle");
    armature->advanceTime(0.0f);
    armature->advanceTime(0.5f);
    AnimationConfig *config = animation->getAnimationConfig();
    config->animation = "walk";
    config->fadeInTime = 0.3f;
    config->pauseFadeIn = false;
    config->fadeOutMode = AnimationFadeOutMode::SameLayerAndGroup;
    ASSERT_NE(animation->playConfig(config), nullptr);
    armature->advanceTime(0.15f);
    for (const char *slot : {"forearm_l", "forearm_r", "hand_l", "hand_r", "shouder_l", "shouder_r", "calf_l", "calf_r",
                             "foot_r", "pelvis", "chest"})
        EXPECT_EQ(armature->getSlot(slot)->getDisplayIndex(), 1) << slot;
}

void PrintTo(const ReferenceFile &file, std::ostream *out) {
    *out << file.reference;
}

// The default paths (NAME), the blending and fade modes on the same exports (NAME-blend), states on two
// layers and in two groups (NAME-layers), a third layer, bone masks, time scales and fades cut short
// (NAME-more) and the small hand-made skeletons that show one behaviour of blending each (small-NAME,
// small-NAME-layers, small-NAME-more).
INSTANTIATE_TEST_SUITE_P(
    Exports, DragonBonesReference,
    testing::Values(ReferenceFile{"Dragon", {}}, ReferenceFile{"SwordsMan", {}}, ReferenceFile{"Ubbie", {}},
                    ReferenceFile{"dragon_boy_dbbin", {}}, ReferenceFile{"dragon_boy_json", {}},
                    ReferenceFile{"effect_flower", {}}, ReferenceFile{"mecha_1004d", {}},
                    ReferenceFile{"mecha_1502b", {}}, ReferenceFile{"progress_bar", {}},
                    ReferenceFile{"Dragon-blend", {}}, ReferenceFile{"SwordsMan-blend", {}},
                    ReferenceFile{"Ubbie-blend", {}}, ReferenceFile{"dragon_boy_dbbin-blend", {}},
                    ReferenceFile{"dragon_boy_json-blend", {}}, ReferenceFile{"effect_flower-blend", {}},
                    ReferenceFile{"mecha_1004d-blend", {}}, ReferenceFile{"mecha_1502b-blend", {}},
                    ReferenceFile{"progress_bar-blend", {}}, ReferenceFile{"small-S_a_refade", {}},
                    ReferenceFile{"small-S_b_outrun", {}}, ReferenceFile{"small-S_c_tween", {}},
                    ReferenceFile{"small-S_d_child", {}}, ReferenceFile{"Dragon-layers", {}},
                    ReferenceFile{"SwordsMan-layers", {}}, ReferenceFile{"Ubbie-layers", {}},
                    ReferenceFile{"dragon_boy_dbbin-layers", {}}, ReferenceFile{"dragon_boy_json-layers", {}},
                    ReferenceFile{"mecha_1004d-layers", {}}, ReferenceFile{"mecha_1502b-layers", {}},
                    ReferenceFile{"progress_bar-layers", {}}, ReferenceFile{"small-S_a_refade-layers", {}},
                    ReferenceFile{"small-S_b_outrun-layers", {}}, ReferenceFile{"small-S_c_tween-layers", {}},
                    ReferenceFile{"small-S_f_share-layers", {}}, ReferenceFile{"Dragon-more", {}},
                    ReferenceFile{"SwordsMan-more", {}}, ReferenceFile{"Ubbie-more", {}},
                    ReferenceFile{"dragon_boy_dbbin-more", {}}, ReferenceFile{"dragon_boy_json-more", {}},
                    ReferenceFile{"mecha_1004d-more", {}}, ReferenceFile{"mecha_1502b-more", {}},
                    ReferenceFile{"progress_bar-more", {}}, ReferenceFile{"small-S_a_refade-more", {}},
                    ReferenceFile{"small-S_b_outrun-more", {}}, ReferenceFile{"small-S_c_tween-more", {}},
                    ReferenceFile{"small-S_f_share-more", {}}, ReferenceFile{"small-S_g_onekey-more", {}}),
    [](const testing::TestParamInfo<ReferenceFile> &info) {
        std::string name = info.param.reference;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace
