/*
 * Turns skeleton JSON, or the binary form with a JSON header, into pooled data objects plus packed
 * number arrays, and reads texture atlases. A Reader walks armature by armature: bones, slots and
 * constraints come first, then skins, then animations, because later stages look names up in
 * earlier ones. JSON animations are packed into the same array layout that binary files bring
 * ready-made, so both end in the same check. The first failure is kept as text, unwinds through
 * false returns and makes the entry point release the whole result; features that are merely
 * unknown are collected and logged after success.
 */
#include "kelvo/editor-support/dragonbones/JSONDataParser.h"

#include "kelvo/base/Log.h"
#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/BoundingBoxData.h"
#include "kelvo/editor-support/dragonbones/DataValidator.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/UserData.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

namespace dragonBones {

namespace {

using Value = rapidjson::Value;

constexpr int kMaxFrames = 32767;   // frame positions are int16
constexpr unsigned kMaxU16 = 65535; // relative offsets are uint16
constexpr unsigned kMaxMeshVertices = 65535;

// Null stands for both a missing key and a container that is no object, so callers can chain
// lookups without checking the type first. FindMember on a non-object would trip an assertion in
// RapidJSON, which is why the type is tested here. A key holding JSON null still yields a non-null
// pointer.
const Value *member(const Value &object, const char *key) {
    if (!object.IsObject())
        return nullptr;
    auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

double number(const Value &object, const char *key, double fallback) {
    const Value *value = member(object, key);
    if (!value || !value->IsNumber())
        return fallback;
    const double result = value->GetDouble();
    return std::isfinite(result) ? result : fallback;
}

// The range is tested before the cast because converting a double outside float's range is
// undefined behaviour. 1e39, a valid JSON number, thus gives the fallback instead of infinity.
float floatOf(const Value &object, const char *key, float fallback) {
    const double value = number(object, key, fallback);
    if (value > std::numeric_limits<float>::max() || value < -std::numeric_limits<float>::max())
        return fallback;
    return static_cast<float>(value);
}

bool boolean(const Value &object, const char *key, bool fallback) {
    const Value *value = member(object, key);
    if (!value)
        return fallback;
    if (value->IsBool())
        return value->GetBool();
    if (value->IsNumber())
        return value->GetDouble() != 0.0;
    if (value->IsString()) {
        // Some exporters write "true" / "false" as strings.
        const char *s = value->GetString();
        if (strcasecmp(s, "true") == 0)
            return true;
        if (strcasecmp(s, "false") == 0)
            return false;
    }
    return fallback;
}

// The length is passed along so that a string with an embedded zero byte is kept whole.
std::string text(const Value &object, const char *key, const std::string &fallback = "") {
    const Value *value = member(object, key);
    return value && value->IsString() ? std::string(value->GetString(), value->GetStringLength()) : fallback;
}

const Value *array(const Value &object, const char *key) {
    const Value *value = member(object, key);
    return value && value->IsArray() ? value : nullptr;
}

// An index past the end, a non-number or a magnitude of 1e30 and above reads as 0 instead of
// failing. The bound keeps the value inside float's range of about 3.4e38, so element can cast it
// without overflow. writeTween uses this double form directly to keep the precision of curve
// control points.
double preciseElement(const Value &values, rapidjson::SizeType i) {
    if (i >= values.Size() || !values[i].IsNumber())
        return 0.0;
    const double value = values[i].GetDouble();
    return std::isfinite(value) && std::fabs(value) < 1e30 ? value : 0.0;
}

float element(const Value &values, rapidjson::SizeType i) {
    return static_cast<float>(preciseElement(values, i));
}

// A count or index from the file: an integral number in [low, high].
bool integral(const Value &value, long low, long high, long &out) {
    if (!value.IsNumber())
        return false;
    const double d = value.GetDouble();
    // The test is a negated conjunction so that NaN, which fails both comparisons, is refused. An
    // empty range refuses everything too: callers pass size - 1 as high, which is -1 for an empty
    // array, and no number is at least 0 and at most -1. 3.0 passes as 3, while 3.5 fails the
    // floor test.
    if (!(d >= static_cast<double>(low) && d <= static_cast<double>(high)) || std::floor(d) != d)
        return false;
    out = static_cast<long>(d);
    return true;
}

// The names sit in the order of BlendMode's values, so the index found is the enumerator:
// "multiply" is at 10, which is BlendMode::Multiply. Matching is case-sensitive, and an unknown
// name or an index outside 0 to 13 falls back to Normal without an error.
BlendMode blendModeOf(const Value &object) {
    static const char *const names[] = {"normal", "add",   "alpha",   "darken",   "difference", "erase",  "hardlight",
                                        "invert", "layer", "lighten", "multiply", "overlay",    "screen", "subtract"};
    const Value *value = member(object, "blendMode");
    if (!value)
        return BlendMode::Normal;
    if (value->IsString()) {
        for (int i = 0; i < 14; ++i)
            if (std::strcmp(value->GetString(), names[i]) == 0)
                return static_cast<BlendMode>(i);
        return BlendMode::Normal;
    }
    long index = 0;
    return integral(*value, 0, 13, index) ? static_cast<BlendMode>(index) : BlendMode::Normal;
}

// Text from the input as it can stand in a log line.
std::string printable(std::string text) {
    // A newline in a name would otherwise split the log line. The cast to unsigned keeps UTF-8
    // bytes above 0x7f, which are negative where char is signed, from being replaced.
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// Reads one file and is then discarded. readData sets _data and the nested readers write into it,
// so readData has to come first. _meshes, _meshObjects and _entryBinds describe the armature being
// read and are cleared between armatures, while _defaultColor lasts for the whole file because the
// array it indexes does. The stored Value pointers lead into the parsed document, which must
// outlive the reader.
class Reader {
public:
    Reader(float scale, bool binary) : _scale(scale), _binary(binary) {}

    // Returns false so that a caller can write return fail(...). The first message is kept, since
    // later ones tend to be consequences of it, and vsnprintf cuts text beyond 511 characters. The
    // attribute makes the compiler check the arguments; its numbering starts at 2 because the
    // hidden this pointer is argument 1.
    bool fail(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (_error.empty()) {
            char buffer[512];
            va_list args;
            va_start(args, format);
            std::vsnprintf(buffer, sizeof buffer, format, args);
            va_end(args);
            _error = buffer;
        }
        return false;
    }
    const std::string &error() const { return _error; }

    bool readData(const Value &root, DragonBonesData &data);

private:
    bool readArmature(const Value &object, ArmatureData &armature);
    bool readBone(const Value &object, ArmatureData &armature);
    bool readSlot(const Value &object, ArmatureData &armature, int zOrder);
    bool readConstraint(const Value &object, ArmatureData &armature, int order);
    bool readSkin(const Value &object, ArmatureData &armature);
    DisplayData *readDisplay(const Value &object, ArmatureData &armature, const SlotData &slot, bool &ok);
    bool readMesh(const Value &object, ArmatureData &armature, MeshDisplayData &mesh);
    BoundingBoxData *readBoundingBox(const Value &object);
    bool resolveShares(ArmatureData &armature, const Value &skins);
    bool readActions(const Value *list, ArmatureData &armature, std::vector<ActionData *> &out, ActionType type,
                     const BoneData *bone, const SlotData *slot);
    ActionData *readEventAction(const Value &object, ArmatureData &armature, ActionType type);
    UserData *readUserData(const Value &object);
    void readTransform(const Value *object, Transform &transform, float scale);
    bool readColor(const Value *object, ColorTransform &color);

    bool readAnimation(const Value &object, ArmatureData &armature);
    bool readBinaryAnimation(const Value &object, ArmatureData &armature, AnimationData &animation);
    bool addBinaryTimelines(const Value *map, AnimationData &animation, int kind);

    // Packing JSON timelines into the arrays.
    struct Key {
        // Null for the merged keys of packActionTimeline, which use beginKey and must not reach
        // beginTweenedKey, as that dereferences it.
        const Value *frame;
        int position;
    };
    bool keysOf(const Value &frames, const AnimationData &animation, std::vector<Key> &keys);
    TimelineData *beginTimeline(const Value &timeline, const AnimationData &animation, TimelineType type,
                                const std::vector<Key> &keys, unsigned valueCount, unsigned valueOffset);
    void writeTween(const Value &frame, int duration);
    // Key i's offset in its timeline, then its position at the head of its frame.
    void beginKey(const TimelineData &timeline, const AnimationData &animation, const std::vector<Key> &keys,
                  std::size_t i);
    // The same, then its tween towards the next key.
    void beginTweenedKey(const TimelineData &timeline, const AnimationData &animation, const std::vector<Key> &keys,
                         std::size_t i);
    bool packBoneTimelines(const Value &object, const ArmatureData &armature, AnimationData &animation);
    bool packSlotTimelines(const Value &object, const ArmatureData &armature, AnimationData &animation);
    bool packDeformTimeline(const Value &object, const ArmatureData &armature, AnimationData &animation);
    bool packConstraintTimeline(const Value &object, const ArmatureData &armature, AnimationData &animation);
    bool packZOrderTimeline(const Value &object, const ArmatureData &armature, AnimationData &animation);
    bool packActionTimeline(const Value &object, ArmatureData &armature, AnimationData &animation);
    // Offsets in a timeline are relative to where its animation's values begin, which lets them
    // fit 16 bits in a large file. With the array at 1300 entries and the animation starting at
    // 1000, the next value is at 300.
    unsigned relativeFloat(const AnimationData &animation) const {
        return static_cast<unsigned>(_data->frameFloatArray.size()) - animation.frameFloatOffset;
    }
    unsigned relativeInt(const AnimationData &animation) const {
        return static_cast<unsigned>(_data->frameIntArray.size()) - animation.frameIntOffset;
    }

    float _scale;
    bool _binary;
    std::string _error;
    DragonBonesData *_data = nullptr;
    std::vector<MeshDisplayData *> _meshes; // of the armature being read, for "share"
    // Per weighted mesh, per weight entry: display space to that bone's space at binding time.
    std::map<const MeshDisplayData *, std::vector<Matrix>> _entryBinds;
    std::vector<const Value *> _meshObjects;
    long _defaultColor = -1; // index in the int array of the shared default colour entry

public:
    // Features of the file this runtime does not implement: one warning line each once it loaded.
    std::set<std::string> unsupported;

private:
    void noteUnknownTimelines(const Value &object, std::initializer_list<const char *> known, const char *what);
};

// Takes a member holding an array as a timeline list and records its key when it is not among the
// known ones. Other members, such as names, numbers and the object under "zOrder", are passed
// over. The result goes into a set, so a kind used by a hundred bones gives one entry. Reading
// carries on: an unknown timeline is no failure.
void Reader::noteUnknownTimelines(const Value &object, std::initializer_list<const char *> known, const char *what) {
    if (!object.IsObject())
        return;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        if (!it->value.IsArray())
            continue;
        const char *key = it->name.GetString();
        if (std::none_of(known.begin(), known.end(), [&](const char *k) { return std::strcmp(k, key) == 0; }))
            unsupported.insert(std::string(what) + " timelines \"" + key + "\"");
    }
}

// The transform is reset to identity first, so an absent object leaves a neutral pose. The scale
// is applied to x and y alone, since angles and scale factors don't depend on units.
void Reader::readTransform(const Value *object, Transform &transform, float scale) {
    transform.identity();
    if (!object || !object->IsObject())
        return;
    transform.x = floatOf(*object, "x", 0.0f) * scale;
    transform.y = floatOf(*object, "y", 0.0f) * scale;
    if (member(*object, "rotate") || member(*object, "skew")) {
        transform.rotation = Transform::normalizeRadian(floatOf(*object, "rotate", 0.0f) * Transform::DEG_RAD);
        transform.skew = Transform::normalizeRadian(floatOf(*object, "skew", 0.0f) * Transform::DEG_RAD);
    } else {
        // This form gives two axis angles. skY becomes the rotation and the difference the skew:
        // skX 30 and skY 10 give a rotation of 10 degrees and a skew of 20, converted to radians.
        // An object with neither form ends here too and gets zeros.
        const float skX = floatOf(*object, "skX", 0.0f) * Transform::DEG_RAD;
        const float skY = floatOf(*object, "skY", 0.0f) * Transform::DEG_RAD;
        transform.rotation = Transform::normalizeRadian(skY);
        transform.skew = Transform::normalizeRadian(skX - skY);
    }
    transform.scaleX = floatOf(*object, "scX", 1.0f);
    transform.scaleY = floatOf(*object, "scY", 1.0f);
}

// Multipliers are percentages in the file and factors in memory: aM 50 gives 0.5, and a missing
// one counts as 100. Offsets are clamped to -255 to 255 and cut to whole numbers, so 12.7 becomes
// 12. packSlotTimelines passes null on purpose to obtain the identity colour.
bool Reader::readColor(const Value *object, ColorTransform &color) {
    color.identity();
    if (!object || !object->IsObject())
        return true;
    color.alphaMultiplier = std::clamp(floatOf(*object, "aM", 100.0f), 0.0f, 100.0f) * 0.01f;
    color.redMultiplier = std::clamp(floatOf(*object, "rM", 100.0f), 0.0f, 100.0f) * 0.01f;
    color.greenMultiplier = std::clamp(floatOf(*object, "gM", 100.0f), 0.0f, 100.0f) * 0.01f;
    color.blueMultiplier = std::clamp(floatOf(*object, "bM", 100.0f), 0.0f, 100.0f) * 0.01f;
    color.alphaOffset = static_cast<int>(std::clamp(floatOf(*object, "aO", 0.0f), -255.0f, 255.0f));
    color.redOffset = static_cast<int>(std::clamp(floatOf(*object, "rO", 0.0f), -255.0f, 255.0f));
    color.greenOffset = static_cast<int>(std::clamp(floatOf(*object, "gO", 0.0f), -255.0f, 255.0f));
    color.blueOffset = static_cast<int>(std::clamp(floatOf(*object, "bO", 0.0f), -255.0f, 255.0f));
    return true;
}

// Null comes back when none of the three lists exists, so an event without extras carries no user
// data object. Entries of the wrong type are stored as 0 or as an empty string, which keeps the
// index of the entries after them. Clamping comes before the casts because an out-of-range
// conversion is undefined.
UserData *Reader::readUserData(const Value &object) {
    const Value *ints = array(object, "ints");
    const Value *floats = array(object, "floats");
    const Value *strings = array(object, "strings");
    if (!ints && !floats && !strings)
        return nullptr;
    UserData *data = BaseObject::borrowObject<UserData>();
    if (ints)
        for (const Value &v : ints->GetArray())
            data->ints.push_back(v.IsNumber() ? static_cast<int>(std::clamp(v.GetDouble(), -2147483648.0, 2147483647.0))
                                              : 0);
    if (floats)
        for (const Value &v : floats->GetArray())
            data->floats.push_back(v.IsNumber() ? static_cast<float>(std::clamp(v.GetDouble(), -3.4e38, 3.4e38))
                                                : 0.0f);
    if (strings)
        for (const Value &v : strings->GetArray())
            data->strings.push_back(v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string());
    return data;
}

// Armatures are handed to the data object one by one as they succeed. On failure the one in
// progress is returned here, while those already added stay with data, which the entry point then
// releases as a whole. A file without an armature list is accepted with its name, version and
// rate.
bool Reader::readData(const Value &root, DragonBonesData &data) {
    _data = &data;
    if (!root.IsObject())
        return fail("skeleton data is not an object");
    // Read first: a refusal names the data by it when its caller gave no name.
    data.name = text(root, "name");
    const std::string version = text(root, "version");
    const std::string compatible = text(root, "compatibleVersion", version);
    // "5.0" to "5.6": the major must be 5 and the minor at most 6.
    auto supported = [](const std::string &v) {
        int major = -1, minor = -1;
        // sscanf stops after two numbers, so "5.6.300" passes as 5 and 6, while "5" fails for lack
        // of a minor and "5.60" because 60 is above 6.
        return std::sscanf(v.c_str(), "%d.%d", &major, &minor) == 2 && major == 5 && minor >= 0 && minor <= 6;
    };
    if (!supported(compatible) && !supported(version))
        return fail("unsupported data version \"%s\" (5.0 to 5.6 are read)", printable(version).c_str());
    data.version = version;
    const double frameRate = number(root, "frameRate", 24.0);
    // A rate outside 1 to 1000 becomes 24 and a fraction is cut, so the stored rate is at least 1.
    // readAnimation divides by the armature's rate, which falls back to this one, and relies on
    // that.
    data.frameRate = frameRate >= 1.0 && frameRate <= 1000.0 ? static_cast<unsigned>(frameRate) : 24;
    if (const Value *user = member(root, "userData"))
        data.userData = readUserData(*user);
    const Value *armatures = array(root, "armature");
    if (!armatures)
        return true;
    for (const Value &object : armatures->GetArray()) {
        ArmatureData *armature = BaseObject::borrowObject<ArmatureData>();
        armature->parent = &data;
        if (!readArmature(object, *armature)) {
            armature->returnToPool();
            return false;
        }
        data.addArmature(armature);
    }
    // Child armatures are named by display data: they must exist in this file.
    for (auto &[name, armature] : data.armatures)
        for (auto &[skinName, skin] : armature->skins)
            for (auto &[slotName, displays] : skin->displays)
                for (DisplayData *display : displays)
                    if (display && display->type == DisplayType::Armature) {
                        // Resolved after the last armature is read, because a display may name one
                        // that comes later in the file. The path decides, and the name is used
                        // when the path is empty; readDisplay already copies the name into a
                        // missing path.
                        auto *child = static_cast<ArmatureDisplayData *>(display);
                        child->armature = data.getArmature(child->path.empty() ? child->name : child->path);
                        if (!child->armature)
                            return fail("armature display \"%s\" names no armature of the file", child->name.c_str());
                    }
    return true;
}

// Order matters here: slots and constraints look up bones, skins look up slots and bones, and
// animations look up what was read before them. The duplicate test comes early because addArmature
// would drop a second armature of the same name silently. On a false return it is readData that
// gives the armature back to the pool.
bool Reader::readArmature(const Value &object, ArmatureData &armature) {
    if (!object.IsObject())
        return fail("armature is not an object");
    armature.name = text(object, "name");
    if (armature.name.empty())
        return fail("armature without a name");
    if (_data->getArmature(armature.name))
        return fail("armature \"%s\" is defined twice", armature.name.c_str());
    const std::string type = text(object, "type", "Armature");
    armature.type = type == "MovieClip" ? ArmatureType::MovieClip
                    : type == "Stage"   ? ArmatureType::Stage
                                        : ArmatureType::Armature;
    const double frameRate = number(object, "frameRate", _data->frameRate);
    armature.frameRate = frameRate >= 1.0 && frameRate <= 1000.0 ? static_cast<unsigned>(frameRate) : _data->frameRate;
    armature.scale = 1.0f; // positions are scaled as they are read
    if (const Value *aabb = member(object, "aabb")) {
        armature.aabb.x = floatOf(*aabb, "x", 0.0f) * _scale;
        armature.aabb.y = floatOf(*aabb, "y", 0.0f) * _scale;
        armature.aabb.width = floatOf(*aabb, "width", 0.0f) * _scale;
        armature.aabb.height = floatOf(*aabb, "height", 0.0f) * _scale;
    }
    if (const Value *user = member(object, "userData"))
        armature.userData = readUserData(*user);
    if (const Value *bones = array(object, "bone"))
        for (const Value &bone : bones->GetArray())
            if (!readBone(bone, armature))
                return false;
    if (const Value *slots = array(object, "slot")) {
        int zOrder = 0;
        for (const Value &slot : slots->GetArray())
            if (!readSlot(slot, armature, zOrder++))
                return false;
    }
    if (const Value *constraints = array(object, "ik")) {
        int order = 0;
        for (const Value &constraint : constraints->GetArray())
            if (!readConstraint(constraint, armature, order++))
                return false;
    }
    // Mesh weights store positions in boneList, so bones have to be in their final order before
    // the first skin is read.
    armature.sortBones();
    if (_binary) {
        // Key-frame actions of a .dbbin are listed once per armature and named by index.
        if (!readActions(array(object, "actions"), armature, armature.actions, ActionType::Play, nullptr, nullptr))
            return false;
    }
    // Cleared for each armature: a "share" must find a mesh of the same armature, and the binds
    // are keyed by mesh pointers. They stay filled while the animations below are read, because
    // packDeformTimeline needs them.
    _meshes.clear();
    _meshObjects.clear();
    _entryBinds.clear();
    if (const Value *skins = array(object, "skin")) {
        for (const Value &skin : skins->GetArray())
            if (!readSkin(skin, armature))
                return false;
        // Shares are settled before the animations because a deform timeline on a shared mesh
        // needs its vertex offset.
        if (!resolveShares(armature, *skins))
            return false;
    }
    if (const Value *animations = array(object, "animation"))
        for (const Value &animation : animations->GetArray())
            if (!readAnimation(animation, armature))
                return false;
    if (const Value *defaults = array(object, "defaultActions")) {
        for (const Value &action : defaults->GetArray()) {
            const Value *play = member(action, "gotoAndPlay");
            if (!play || !play->IsString())
                continue;
            ActionData *data = BaseObject::borrowObject<ActionData>();
            data->type = ActionType::Play;
            data->name = play->GetString();
            armature.addAction(data, true);
        }
    }
    if (!armature.defaultSkin && !armature.skins.empty())
        armature.defaultSkin = armature.skins.begin()->second;
    if (!armature.defaultAnimation && !armature.animationNames.empty())
        armature.defaultAnimation = armature.getAnimation(armature.animationNames.front());
    // The first Play action among the defaults decides the default animation and overrides the
    // choice made above. The loop stops at it even when it names an animation that does not exist,
    // and the earlier choice then stands.
    for (ActionData *action : armature.defaultActions)
        if (action->type == ActionType::Play) {
            if (AnimationData *animation = armature.getAnimation(action->name))
                armature.defaultAnimation = animation;
            break;
        }
    return true;
}

// A parent must stand before its children in the list, since it is looked up among the bones added
// so far; this also rules out cycles. The bone joins the armature at the very end, so a refused
// one is returned here and leaves no trace in the armature. A surface bone is noted as unsupported
// and then read like an ordinary one.
bool Reader::readBone(const Value &object, ArmatureData &armature) {
    const std::string name = text(object, "name");
    if (name.empty())
        return fail("bone without a name in \"%s\"", armature.name.c_str());
    if (armature.getBone(name))
        return fail("bone \"%s\" is defined twice", name.c_str());
    if (text(object, "type", "bone") == "surface")
        unsupported.insert("surface bones");
    BoneData *bone = BaseObject::borrowObject<BoneData>();
    bone->name = name;
    bone->inheritTranslation = boolean(object, "inheritTranslation", true);
    bone->inheritRotation = boolean(object, "inheritRotation", true);
    bone->inheritScale = boolean(object, "inheritScale", true);
    bone->inheritReflection = boolean(object, "inheritReflection", true);
    bone->length = floatOf(object, "length", 0.0f) * _scale;
    readTransform(member(object, "transform"), bone->transform, _scale);
    if (const Value *user = member(object, "userData"))
        bone->userData = readUserData(*user);
    const std::string parent = text(object, "parent");
    if (!parent.empty()) {
        bone->parent = armature.getBone(parent);
        if (!bone->parent) {
            bone->returnToPool();
            return fail("bone \"%s\" names parent \"%s\", which is not defined before it", name.c_str(),
                        parent.c_str());
        }
    }
    armature.addBone(bone);
    return true;
}

// The name and parent checks run before a SlotData is borrowed and need no clean-up; the display
// index is tested later, so that branch returns the slot itself. A missing displayIndex means 0,
// and values from -1 to 1023 pass, in line with the limit of 1024 displays in readSkin.
bool Reader::readSlot(const Value &object, ArmatureData &armature, int zOrder) {
    const std::string name = text(object, "name");
    if (name.empty())
        return fail("slot without a name in \"%s\"", armature.name.c_str());
    if (armature.getSlot(name))
        return fail("slot \"%s\" is defined twice", name.c_str());
    BoneData *parent = armature.getBone(text(object, "parent"));
    if (!parent)
        return fail("slot \"%s\" names no bone of the armature", name.c_str());
    if (member(object, "zIndex"))
        unsupported.insert("slot zIndex");
    SlotData *slot = BaseObject::borrowObject<SlotData>();
    slot->name = name;
    slot->parent = parent;
    slot->zOrder = zOrder;
    slot->blendMode = blendModeOf(object);
    long displayIndex = 0;
    if (const Value *index = member(object, "displayIndex")) {
        if (!integral(*index, -1, 1023, displayIndex)) {
            slot->returnToPool();
            return fail("slot \"%s\" has a display index out of range", name.c_str());
        }
    }
    slot->displayIndex = static_cast<int>(displayIndex);
    if (const Value *color = member(object, "color"); color && color->IsObject()) {
        slot->color = SlotData::createColor();
        readColor(color, *slot->color);
    }
    if (const Value *user = member(object, "userData"))
        slot->userData = readUserData(*user);
    armature.addSlot(slot);
    return true;
}

// chain is a number but works as a switch: 0 leaves root null, and a value above 0 makes the
// bone's parent the root, so 1 and 5 have the same effect and the bone must have a parent. The
// target may not be the bone or that root, because the constraint would then chase a point that it
// moves itself. Nothing is borrowed until the checks have passed.
bool Reader::readConstraint(const Value &object, ArmatureData &armature, int order) {
    const std::string name = text(object, "name");
    const BoneData *bone = armature.getBone(text(object, "bone"));
    const BoneData *target = armature.getBone(text(object, "target"));
    if (!bone || !target)
        return fail("IK constraint \"%s\" names a bone that does not exist", name.c_str());
    if (armature.getConstraint(name))
        return fail("IK constraint \"%s\" is defined twice", name.c_str());
    long chain = 0;
    if (const Value *value = member(object, "chain"); value && !integral(*value, 0, 1000, chain))
        return fail("IK constraint \"%s\" has a bad chain", name.c_str());
    if (chain > 0 && !bone->parent)
        return fail("IK constraint \"%s\" has a chain but its bone no parent", name.c_str());
    if (target == bone || (chain > 0 && target == bone->parent))
        return fail("IK constraint \"%s\" targets its own chain", name.c_str());
    IKConstraintData *constraint = BaseObject::borrowObject<IKConstraintData>();
    constraint->name = name;
    constraint->order = order;
    constraint->bone = bone;
    constraint->target = target;
    constraint->root = chain > 0 ? bone->parent : nullptr;
    constraint->scaleEnabled = boolean(object, "scale", false);
    constraint->bendPositive = boolean(object, "bendPositive", true);
    constraint->weight = std::clamp(floatOf(object, "weight", 1.0f), 0.0f, 1.0f);
    armature.addConstraint(constraint);
    return true;
}

// The skin is added to the armature before it is filled, so a failure further down needs no
// clean-up here. Displays keep their position in the list, because the display indices of slots
// and key frames count by it. A skin that lacks a slot list is kept empty.
bool Reader::readSkin(const Value &object, ArmatureData &armature) {
    if (!object.IsObject())
        return fail("skin is not an object");
    const std::string name = text(object, "name");
    if (armature.getSkin(name))
        return fail("skin \"%s\" is defined twice", name.c_str());
    SkinData *skin = BaseObject::borrowObject<SkinData>();
    skin->name = name;
    armature.addSkin(skin);
    const Value *slots = array(object, "slot");
    if (!slots)
        return true;
    for (const Value &entry : slots->GetArray()) {
        const std::string slotName = text(entry, "name");
        const SlotData *slot = armature.getSlot(slotName);
        if (!slot)
            return fail("skin \"%s\" names slot \"%s\", which does not exist", name.c_str(), slotName.c_str());
        const Value *displays = array(entry, "display");
        if (!displays)
            continue;
        if (displays->Size() > 1024)
            return fail("slot \"%s\" has too many displays", slotName.c_str());
        std::vector<DisplayData *> &list = skin->displays[slotName];
        for (auto *d : list)
            if (d)
                d->_returnFromOwner();
        list.clear();
        for (const Value &display : displays->GetArray()) {
            bool ok = true;
            DisplayData *data = readDisplay(display, armature, *slot, ok);
            if (!ok)
                return false;
            if (data)
                data->parent = skin;
            list.push_back(data); // unknown types keep their index with an empty entry
        }
    }
    return true;
}

// Null has two meanings, told apart by ok: with ok still true the display is of an unknown kind
// and the caller stores an empty entry, while ok false means a failure whose object has already
// been returned. Name, path and transform are common to the kinds and are filled after the
// branches, before readMesh runs, as its messages quote the name.
DisplayData *Reader::readDisplay(const Value &object, ArmatureData &armature, const SlotData &slot, bool &ok) {
    if (!object.IsObject())
        return nullptr;
    const std::string type = text(object, "type", "image");
    DisplayData *display = nullptr;
    if (type == "image") {
        auto *image = BaseObject::borrowObject<ImageDisplayData>();
        image->type = DisplayType::Image;
        image->pivot.x = 0.5f;
        image->pivot.y = 0.5f;
        if (const Value *pivot = member(object, "pivot")) {
            image->pivot.x = floatOf(*pivot, "x", 0.5f);
            image->pivot.y = floatOf(*pivot, "y", 0.5f);
        }
        display = image;
    } else if (type == "armature") {
        auto *child = BaseObject::borrowObject<ArmatureDisplayData>();
        child->type = DisplayType::Armature;
        child->inheritAnimation = boolean(object, "inheritAnimation", true);
        display = child;
        if (!readActions(array(object, "actions"), armature, child->actions, ActionType::Play, nullptr, nullptr)) {
            ok = false;
            child->returnToPool();
            return nullptr;
        }
    } else if (type == "mesh") {
        auto *mesh = BaseObject::borrowObject<MeshDisplayData>();
        mesh->type = DisplayType::Mesh;
        display = mesh;
    } else if (type == "boundingBox") {
        auto *box = BaseObject::borrowObject<BoundingBoxDisplayData>();
        box->type = DisplayType::BoundingBox;
        box->boundingBox = readBoundingBox(object);
        display = box;
    } else {
        return nullptr;
    }
    display->name = text(object, "name");
    display->path = text(object, "path", display->name);
    readTransform(member(object, "transform"), display->transform, _scale);
    if (display->type == DisplayType::Mesh) {
        auto *mesh = static_cast<MeshDisplayData *>(display);
        if (member(object, "share")) {
            mesh->vertices.isShared = true; // geometry taken from the named mesh once all skins are read
        } else if (!readMesh(object, armature, *mesh)) {
            ok = false;
            mesh->returnToPool();
            return nullptr;
        }
        // A shared mesh enters the lists without geometry, since its source may come later, even
        // in another skin. The two lists grow together, so an index is valid in both, and
        // resolveShares uses that to reread the JSON of a mesh.
        _meshes.push_back(mesh);
        _meshObjects.push_back(&object);
    }
    (void)slot;
    return display;
}

// Polygon boxes take their extent from the vertices, the other two shapes from width and height.
// An unknown subType reads as a rectangle.
BoundingBoxData *Reader::readBoundingBox(const Value &object) {
    const std::string subType = text(object, "subType", "rectangle");
    BoundingBoxData *box = nullptr;
    if (subType == "ellipse") {
        box = BaseObject::borrowObject<EllipseBoundingBoxData>();
    } else if (subType == "polygon") {
        auto *polygon = BaseObject::borrowObject<PolygonBoundingBoxData>();
        if (const Value *vertices = array(object, "vertices")) {
            // Clearing the lowest bit drops a trailing x without its y: 7 values are read as 3
            // points.
            const rapidjson::SizeType n = vertices->Size() & ~1u;
            float minX = 0, minY = 0, maxX = 0, maxY = 0;
            for (rapidjson::SizeType i = 0; i < n; i += 2) {
                const float x = element(*vertices, i) * _scale, y = element(*vertices, i + 1) * _scale;
                polygon->vertices.push_back(x);
                polygon->vertices.push_back(y);
                // The i == 0 tests seed the extremes with the first point. Starting from 0 would
                // stretch a box around points at 10 to 20 back to the origin.
                if (i == 0 || x < minX)
                    minX = x;
                if (i == 0 || x > maxX)
                    maxX = x;
                if (i == 0 || y < minY)
                    minY = y;
                if (i == 0 || y > maxY)
                    maxY = y;
            }
            polygon->x = minX, polygon->y = minY;
            polygon->width = maxX - minX, polygon->height = maxY - minY;
        }
        box = polygon;
    } else {
        box = BaseObject::borrowObject<RectangleBoundingBoxData>();
    }
    if (box->type != BoundingBoxType::Polygon) {
        box->width = floatOf(object, "width", 0.0f) * _scale;
        box->height = floatOf(object, "height", 0.0f) * _scale;
    }
    // The clamp keeps the conversion within 32 bits, and the value is read as a double because a
    // float could not hold a large colour exactly.
    box->color = static_cast<unsigned>(std::clamp(number(object, "color", 0.0), 0.0, 4294967295.0));
    return box;
}

// Binary meshes already lie in the arrays, so that branch checks offsets and gathers the bones.
// JSON meshes are appended in the same layout: in the int array the vertex count, triangle count,
// float offset, weight offset and the triangle indices, in the float array n positions followed by
// n texture coordinates. On failure the values appended so far stay behind, which does no harm
// because the whole data object is then released.
bool Reader::readMesh(const Value &object, ArmatureData &armature, MeshDisplayData &mesh) {
    mesh.vertices.data = _data;
    mesh.vertices.inheritDeform = boolean(object, "inheritDeform", boolean(object, "inheritFFD", true));
    if (_binary) {
        long offset = 0;
        const Value *value = member(object, "offset");
        if (!value || !integral(*value, 0, static_cast<long>(_data->intArray.size()), offset))
            return fail("mesh \"%s\" has no valid offset", mesh.name.c_str());
        mesh.vertices.offset = static_cast<unsigned>(offset);
        // -2 means the mesh runs outside the arrays, and a value from 0 up is where the weights
        // start; the remaining case is a mesh without weights.
        const int weightOffset = validator::meshWeightOffset(*_data, mesh.vertices.offset);
        if (weightOffset == -2)
            return fail("mesh \"%s\" leaves the data arrays", mesh.name.c_str());
        if (weightOffset >= 0) {
            WeightData *weight = BaseObject::borrowObject<WeightData>();
            weight->offset = static_cast<unsigned>(weightOffset);
            mesh.vertices.weight = weight;
            // Bone indices follow the two header values, the bone count and the float offset. The
            // count goes through uint16 because the array is signed, whereas an index is left
            // signed so that a negative one is caught by the test.
            const unsigned boneCount = static_cast<std::uint16_t>(_data->intArray[weight->offset]);
            for (unsigned i = 0; i < boneCount; ++i) {
                const int index = _data->intArray[weight->offset + 2 + i];
                if (index < 0 || static_cast<std::size_t>(index) >= armature.boneList.size())
                    return fail("mesh \"%s\" weights a bone that does not exist", mesh.name.c_str());
                weight->bones.push_back(armature.boneList[index]);
            }
            weight->count = validator::weightEntryCount(*_data, mesh.vertices.offset);
        }
        if (_scale != 1.0f)
            validator::scaleMesh(*_data, mesh.vertices.offset, _scale);
        return true;
    }
    const Value *vertices = array(object, "vertices");
    const Value *uvs = array(object, "uvs");
    const Value *triangles = array(object, "triangles");
    if (!vertices || !uvs || !triangles)
        return fail("mesh \"%s\" lacks vertices, uvs or triangles", mesh.name.c_str());
    const std::size_t n = vertices->Size() / 2;
    if (vertices->Size() % 2 != 0 || uvs->Size() != vertices->Size())
        return fail("mesh \"%s\": uvs and vertices disagree", mesh.name.c_str());
    if (n > kMaxMeshVertices)
        return fail("mesh \"%s\" has more than 65535 vertices", mesh.name.c_str());
    if (triangles->Size() % 3 != 0 || triangles->Size() / 3 > 32767)
        return fail("mesh \"%s\" has a bad triangle list", mesh.name.c_str());
    const std::size_t floatOffset = _data->floatArray.size();
    // Both arrays are addressed by unsigned 16-bit offsets, hence 65535 (32767 * 2 + 1) as the
    // limit, counting the 4 header values and the indices about to be added.
    if (floatOffset > kMaxU16 || _data->intArray.size() + 4 + triangles->Size() > 32767 * 2 + 1)
        return fail("mesh \"%s\": offsets do not fit 16 bits", mesh.name.c_str());
    if (n > 32767)
        return fail("mesh \"%s\" has more than 32767 vertices", mesh.name.c_str());
    auto &I = _data->intArray;
    auto &F = _data->floatArray;
    mesh.vertices.offset = static_cast<unsigned>(I.size());
    I.push_back(static_cast<std::int16_t>(n));
    I.push_back(static_cast<std::int16_t>(triangles->Size() / 3));
    // The offset may exceed 32767, so it is stored by its bits: 40000 becomes -25536 and reads
    // back as 40000 through uint16.
    I.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(floatOffset)));
    // -1 says unweighted; the weighted part below overwrites it once the weights' place is known.
    I.push_back(-1);
    for (const Value &index : triangles->GetArray()) {
        long i = 0;
        if (!integral(index, 0, static_cast<long>(n) - 1, i))
            return fail("mesh \"%s\" has a triangle index out of range", mesh.name.c_str());
        I.push_back(static_cast<std::int16_t>(i));
    }
    for (std::size_t i = 0; i < 2 * n; ++i)
        F.push_back(element(*vertices, static_cast<rapidjson::SizeType>(i)) * _scale);
    for (std::size_t i = 0; i < 2 * n; ++i)
        F.push_back(element(*uvs, static_cast<rapidjson::SizeType>(i)));
    // The flat list runs vertex by vertex: a count, then that many pairs of bone index and weight.
    // An absent or empty list leaves the mesh unweighted, with -1 in its header.
    const Value *weights = array(object, "weights");
    if (!weights || weights->Size() == 0)
        return true;

    // Weighted: the bones used, then per vertex its entries, with bone-space positions at binding.
    Matrix slotPose;
    if (const Value *pose = array(object, "slotPose"); pose && pose->Size() >= 6) {
        slotPose.a = element(*pose, 0), slotPose.b = element(*pose, 1), slotPose.c = element(*pose, 2);
        slotPose.d = element(*pose, 3), slotPose.tx = element(*pose, 4) * _scale,
        slotPose.ty = element(*pose, 5) * _scale;
    }
    // Poses come in groups of seven numbers, a bone index and the six of a matrix; i + 6 < Size()
    // lets a trailing incomplete group fall away. A bone that is weighted without being posed
    // keeps a default Matrix.
    std::vector<Matrix> bonePoses(armature.boneList.size());
    if (const Value *poses = array(object, "bonePose")) {
        for (rapidjson::SizeType i = 0; i + 6 < poses->Size(); i += 7) {
            long bone = 0;
            if (!integral((*poses)[i], 0, static_cast<long>(armature.boneList.size()) - 1, bone))
                return fail("mesh \"%s\" poses a bone that does not exist", mesh.name.c_str());
            Matrix &m = bonePoses[bone];
            m.a = element(*poses, i + 1), m.b = element(*poses, i + 2), m.c = element(*poses, i + 3);
            m.d = element(*poses, i + 4), m.tx = element(*poses, i + 5) * _scale,
            m.ty = element(*poses, i + 6) * _scale;
        }
    }
    // Bones are numbered in order of first use, and vertices refer to them by that short number.
    // Weights on bones 5, 3 and again 3 give used = {5, 3} with slotOfBone[5] = 0 and
    // slotOfBone[3] = 1.
    std::vector<int> used; // armature bone index per weight-list slot
    std::vector<int> slotOfBone(armature.boneList.size(), -1);
    struct Entry {
        int bone;
        float weight;
    };
    std::vector<std::vector<Entry>> perVertex(n);
    rapidjson::SizeType at = 0;
    for (std::size_t v = 0; v < n; ++v) {
        long count = 0;
        if (at >= weights->Size() || !integral((*weights)[at++], 0, static_cast<long>(armature.boneList.size()), count))
            return fail("mesh \"%s\" has a bad weight list", mesh.name.c_str());
        for (long e = 0; e < count; ++e) {
            long bone = 0;
            // A pair is two values, so at + 1 is tested as well; a list that ends after a bone
            // index is refused rather than read with weight 0.
            if (at + 1 >= weights->Size() ||
                !integral((*weights)[at], 0, static_cast<long>(armature.boneList.size()) - 1, bone))
                return fail("mesh \"%s\" weights a bone that does not exist", mesh.name.c_str());
            const float weight = element(*weights, at + 1);
            at += 2;
            if (slotOfBone[bone] < 0) {
                slotOfBone[bone] = static_cast<int>(used.size());
                used.push_back(static_cast<int>(bone));
            }
            perVertex[v].push_back({static_cast<int>(bone), weight});
        }
    }
    const std::size_t weightFloatOffset = F.size();
    std::size_t entries = 0;
    for (auto &list : perVertex)
        entries += list.size();
    // Sizes are totalled before the weights are written. Ints: 2 header values, the bones used, a
    // count per vertex and one number per entry; floats: 3 per entry. Two vertices, one on bones 5
    // and 3, the other on 3, need 2 + 2 + 2 + 3 = 9 ints and 9 floats. After the float offset the
    // ints are 5, 3, then 2, 0, 1, then 1, 1.
    if (weightFloatOffset + entries * 3 > kMaxU16 + 1 || I.size() + 2 + used.size() + n + entries > 32767 * 2 + 1)
        return fail("mesh \"%s\": offsets do not fit 16 bits", mesh.name.c_str());
    WeightData *weight = BaseObject::borrowObject<WeightData>();
    mesh.vertices.weight = weight;
    weight->offset = static_cast<unsigned>(I.size());
    weight->count = static_cast<unsigned>(entries);
    I[mesh.vertices.offset + 3] = static_cast<std::int16_t>(static_cast<std::uint16_t>(weight->offset));
    I.push_back(static_cast<std::int16_t>(used.size()));
    I.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(weightFloatOffset)));
    for (int bone : used) {
        I.push_back(static_cast<std::int16_t>(bone));
        weight->bones.push_back(armature.boneList[bone]);
    }
    // Vertices are moved out of display space by slotPose and then into the space of a weighted
    // bone by that bone's inverse pose, which gives the position the bone carries along. The count
    // is written before its entries, the order in which packDeformTimeline reads them back.
    for (std::size_t v = 0; v < n; ++v) {
        Point p;
        slotPose.transformPoint(F[floatOffset + 2 * v], F[floatOffset + 2 * v + 1], p);
        I.push_back(static_cast<std::int16_t>(perVertex[v].size()));
        for (const Entry &entry : perVertex[v]) {
            I.push_back(static_cast<std::int16_t>(slotOfBone[entry.bone]));
            Matrix inverse = bonePoses[entry.bone];
            inverse.invert();
            // The bind joins slot pose and inverse bone pose in one matrix, for use on deform
            // offsets. One is stored per entry, in the order the floats are written, so
            // packDeformTimeline can pick it by entry number.
            Matrix bind = slotPose;
            bind.concat(inverse);
            bind.tx = bind.ty = 0.0f; // offsets are directions
            _entryBinds[&mesh].push_back(bind);
            Point local;
            inverse.transformPoint(p.x, p.y, local);
            F.push_back(entry.weight);
            F.push_back(local.x);
            F.push_back(local.y);
        }
    }
    return true;
}

// Shared meshes are skipped as sources, so a share can't lead to another share and one pass
// settles them in whatever order they stand. With several meshes of the same name the last one is
// taken. inheritDeform is assigned after shareFrom, which gives the mesh's own setting the last
// word.
bool Reader::resolveShares(ArmatureData &armature, const Value &skins) {
    (void)skins;
    for (std::size_t i = 0; i < _meshes.size(); ++i) {
        MeshDisplayData *mesh = _meshes[i];
        if (!mesh->vertices.isShared)
            continue;
        const std::string shared = text(*_meshObjects[i], "share");
        const MeshDisplayData *source = nullptr;
        for (MeshDisplayData *other : _meshes)
            if (other != mesh && !other->vertices.isShared && other->name == shared)
                source = other;
        if (!source)
            return fail("mesh \"%s\" shares \"%s\", which is no mesh of the skins", mesh->name.c_str(), shared.c_str());
        const bool inherit = boolean(*_meshObjects[i], "inheritDeform", boolean(*_meshObjects[i], "inheritFFD", true));
        mesh->vertices.shareFrom(source->vertices);
        mesh->vertices.inheritDeform = inherit;
    }
    (void)armature;
    return true;
}

// Bone and slot are looked up when the JSON names them, and a name that isn't found is no error
// here. User data is read from the event object itself, whose ints, floats and strings sit beside
// its name. packActionTimeline also passes whole frames here and then replaces the name.
ActionData *Reader::readEventAction(const Value &object, ArmatureData &armature, ActionType type) {
    ActionData *action = BaseObject::borrowObject<ActionData>();
    action->type = type;
    action->name = text(object, "name");
    const std::string bone = text(object, "bone");
    const std::string slot = text(object, "slot");
    if (!bone.empty())
        action->bone = armature.getBone(bone);
    if (!slot.empty())
        action->slot = armature.getSlot(slot);
    action->data = readUserData(object);
    return action;
}

// Used for armature displays, key frames and the action list of a binary armature. bone and slot
// are defaults for entries that name none, which is how the actions of a display key get their
// slot. An action joins out at once, so whoever owns that list owns the action too.
bool Reader::readActions(const Value *list, ArmatureData &armature, std::vector<ActionData *> &out, ActionType type,
                         const BoneData *bone, const SlotData *slot) {
    if (!list)
        return true;
    for (const Value &object : list->GetArray()) {
        if (!object.IsObject())
            continue;
        ActionData *action = BaseObject::borrowObject<ActionData>();
        if (const Value *play = member(object, "gotoAndPlay"); play && play->IsString()) {
            action->type = ActionType::Play;
            action->name = play->GetString();
        } else {
            // A text type is matched as a word or as digits, and the type argument covers the
            // rest. A numeric type makes text return the empty fallback, so it is handled after
            // that and has the last word: 10 is Frame, 11 is Sound, other numbers are Play.
            const std::string kind = text(object, "type", "");
            action->type = kind == "frame" || kind == "10"   ? ActionType::Frame
                           : kind == "sound" || kind == "11" ? ActionType::Sound
                                                             : type;
            if (const Value *numeric = member(object, "type"); numeric && numeric->IsNumber()) {
                const double t = numeric->GetDouble();
                action->type = t == 10 ? ActionType::Frame : t == 11 ? ActionType::Sound : ActionType::Play;
            }
            action->name = text(object, "name");
            action->data = readUserData(object);
        }
        const std::string boneName = text(object, "bone");
        const std::string slotName = text(object, "slot");
        action->bone = boneName.empty() ? bone : armature.getBone(boneName);
        action->slot = slotName.empty() ? slot : armature.getSlot(slotName);
        out.push_back(action);
    }
    return true;
}

// ---- animations ----

bool Reader::readAnimation(const Value &object, ArmatureData &armature) {
    if (!object.IsObject())
        return fail("animation is not an object");
    // Until addAnimation the animation belongs to this function, so failures leave through drop,
    // which returns it to the pool and passes the result on. A missing name becomes "default", and
    // a second unnamed animation is then refused as a duplicate.
    AnimationData *animation = BaseObject::borrowObject<AnimationData>();
    animation->name = text(object, "name", "default");
    animation->parent = &armature;
    auto drop = [&](bool result) {
        if (!result)
            animation->returnToPool();
        return result;
    };
    if (armature.getAnimation(animation->name))
        return drop(fail("animation \"%s\" is defined twice", animation->name.c_str()));
    long duration = 0;
    // Positions are int16, hence the limit of 32767 frames. duration counts frames and is turned
    // into seconds by the armature's rate: 48 at 24 gives 2.0.
    if (const Value *value = member(object, "duration"); value && !integral(*value, 0, kMaxFrames, duration))
        return drop(fail("animation \"%s\" has a bad duration", animation->name.c_str()));
    animation->frameCount = static_cast<unsigned>(duration);
    animation->duration = static_cast<float>(duration) / static_cast<float>(armature.frameRate);
    const double playTimes = number(object, "playTimes", 1.0);
    animation->playTimes = playTimes >= 0.0 && playTimes < 1e9 ? static_cast<unsigned>(playTimes) : 1;
    animation->fadeInTime = std::max(0.0f, floatOf(object, "fadeInTime", 0.0f));
    animation->scale = floatOf(object, "scale", 1.0f);
    if (!(animation->scale > 0.0f))
        animation->scale = 1.0f;
    // The current array ends become this animation's bases, so what the pack methods append is
    // addressed from here. They must be taken before the first append. A binary animation replaces
    // them with the offsets from the file.
    animation->frameIntOffset = static_cast<unsigned>(_data->frameIntArray.size());
    animation->frameFloatOffset = static_cast<unsigned>(_data->frameFloatArray.size());
    animation->frameOffset = static_cast<unsigned>(_data->frameArray.size());
    bool ok = true;
    if (!_binary) {
        noteUnknownTimelines(object, {"frame", "bone", "slot", "ffd", "deform", "ik"}, "animation");
        for (const char *kind : {"bone", "slot"})
            if (const Value *list = array(object, kind))
                for (const Value &timeline : list->GetArray())
                    noteUnknownTimelines(
                        timeline,
                        kind[0] == 'b' ? std::initializer_list<const char *>{"frame", "translateFrame", "rotateFrame",
                                                                             "scaleFrame"}
                                       : std::initializer_list<const char *>{"frame", "displayFrame", "colorFrame"},
                        kind);
    }
    if (_binary) {
        ok = readBinaryAnimation(object, armature, *animation);
    } else {
        // After a failure ok short-circuits the remaining calls: the loops run on, but nothing
        // more is packed and the first message stays.
        ok = packActionTimeline(object, armature, *animation);
        if (const Value *zOrder = member(object, "zOrder"))
            ok = ok && packZOrderTimeline(*zOrder, armature, *animation);
        if (const Value *bones = array(object, "bone"))
            for (const Value &bone : bones->GetArray())
                ok = ok && packBoneTimelines(bone, armature, *animation);
        if (const Value *slots = array(object, "slot"))
            for (const Value &slot : slots->GetArray())
                ok = ok && packSlotTimelines(slot, armature, *animation);
        for (const char *key : {"ffd", "deform"})
            if (const Value *deforms = array(object, key))
                for (const Value &deform : deforms->GetArray())
                    ok = ok && packDeformTimeline(deform, armature, *animation);
        if (const Value *iks = array(object, "ik"))
            for (const Value &ik : iks->GetArray())
                ok = ok && packConstraintTimeline(ik, armature, *animation);
    }
    if (!ok)
        return drop(false);
    // Runs on packed and binary timelines alike, before the animation becomes reachable through
    // the armature. It gets _error to write its reason into.
    if (!validator::checkAnimation(*_data, armature, *animation, _error))
        return drop(false);
    armature.addAnimation(animation);
    return true;
}

// Turns durations into start positions by summing them: durations 4, 6 and 0 give positions 0, 4
// and 10. A missing duration counts as 1, and a duration of 0 puts the next key on the same
// position. A key may start exactly at frameCount but not beyond. The sum can't overflow an int,
// since it is at most 32767 before a duration of at most 32767 is added.
bool Reader::keysOf(const Value &frames, const AnimationData &animation, std::vector<Key> &keys) {
    if (!frames.IsArray())
        return fail("key frames of \"%s\" are not a list", animation.name.c_str());
    int position = 0;
    for (const Value &frame : frames.GetArray()) {
        if (position > static_cast<int>(animation.frameCount))
            return fail("key frames run past the end of \"%s\"", animation.name.c_str());
        keys.push_back({&frame, position});
        long duration = 1;
        if (const Value *value = member(frame, "duration"); value && !integral(*value, 0, kMaxFrames, duration))
            return fail("a key frame of \"%s\" has a bad duration", animation.name.c_str());
        position += static_cast<int>(duration);
    }
    if (keys.size() > 32767)
        return fail("too many key frames in \"%s\"", animation.name.c_str());
    // The last key may hold to the end; the keys before it must fit the animation.
    if (!keys.empty() && keys.back().position > static_cast<int>(animation.frameCount))
        return fail("key frames run past the end of \"%s\"", animation.name.c_str());
    return true;
}

// Appends one tween after the key's position. duration is the distance to the next key, 0 for the
// last one. A curve wins over tweenEasing, and without a usable value of either the tween is None.
// Tweens vary in length, which is why the timeline stores an offset per key instead of a fixed
// stride.
void Reader::writeTween(const Value &frame, int duration) {
    auto &frames = _data->frameArray;
    const Value *curve = array(frame, "curve");
    const Value *easing = member(frame, "tweenEasing");
    if (curve && curve->Size() >= 4) {
        // Sampled as the official runtime samples it, so that curved keys pose alike: the tween's
        // frames + 1 values, eased value × 10000 at progress (i + 1) / (s + 1).
        const int samples = std::min(duration + 1, 32767); // the count is an int16
        frames.push_back(static_cast<std::int16_t>(TweenType::Curve));
        frames.push_back(static_cast<std::int16_t>(samples));
        // The control points as the file gives them, in double precision.
        std::vector<double> points{0.0, 0.0};
        for (rapidjson::SizeType i = 0; i < curve->Size(); ++i)
            points.push_back(std::clamp(preciseElement(*curve, i), -2.0, 3.0));
        // A cubic segment takes six values, two control points and an end, and the last end is
        // left out of the file. So after the leading 0, 0 the count must be 4, 10, 16 and so on: 7
        // given values are cut to 4, which with 1, 1 make one segment. At least 4 values are
        // present, so the loop stops before it reaches the leading pair.
        while ((points.size() - 2) % 6 != 4)
            points.pop_back(); // whole segments only
        points.push_back(1.0);
        points.push_back(1.0);
        for (int i = 0; i < samples; ++i) {
            const double x = static_cast<double>(i + 1) / static_cast<double>(samples + 1);
            // Clamping to 3 keeps the scaled value at 30000 or less, within int16.
            frames.push_back(
                static_cast<std::int16_t>(std::lround(std::clamp(validator::bezierY(points, x), -3.0, 3.0) * 10000.0)));
        }
    } else if (easing && easing->IsNumber()) {
        // The number picks a curve by range and stores its strength in percent: -0.5 gives QuadIn
        // 50, 0.5 gives QuadOut 50 and 1.5 gives QuadInOut 50. Exactly 0 is a straight line with
        // no strength value. The clamp to 100 bounds the stored number at 10000, within int16.
        const double e = std::clamp(easing->GetDouble(), -100.0, 100.0);
        if (e == 0.0) {
            frames.push_back(static_cast<std::int16_t>(TweenType::Line));
        } else if (e < 0.0) {
            frames.push_back(static_cast<std::int16_t>(TweenType::QuadIn));
            frames.push_back(static_cast<std::int16_t>(std::lround(-e * 100.0)));
        } else if (e <= 1.0) {
            frames.push_back(static_cast<std::int16_t>(TweenType::QuadOut));
            frames.push_back(static_cast<std::int16_t>(std::lround(e * 100.0)));
        } else {
            frames.push_back(static_cast<std::int16_t>(TweenType::QuadInOut));
            frames.push_back(static_cast<std::int16_t>(std::lround((e - 1.0) * 100.0)));
        }
    } else {
        frames.push_back(static_cast<std::int16_t>(TweenType::None));
    }
}

// Writes the five header values and reserves a place per key, which beginKey fills later. Scale
// and offset are stored in hundredths, so 1.0 becomes 100, and 655 is the largest whole number
// whose hundredfold fits 16 bits. The TimelineData remembers where its header starts. Callers own
// it until they attach it to the animation and must return it if they fail before that.
TimelineData *Reader::beginTimeline(const Value &timeline, const AnimationData &animation, TimelineType type,
                                    const std::vector<Key> &keys, unsigned valueCount, unsigned valueOffset) {
    TimelineData *data = BaseObject::borrowObject<TimelineData>();
    data->type = type;
    data->offset = static_cast<unsigned>(_data->timelineArray.size());
    auto &t = _data->timelineArray;
    t.push_back(
        static_cast<std::uint16_t>(std::lround(std::clamp(number(timeline, "scale", 1.0), 0.0, 655.0) * 100.0)));
    t.push_back(
        static_cast<std::uint16_t>(std::lround(std::clamp(number(timeline, "offset", 0.0), 0.0, 655.0) * 100.0)));
    t.push_back(static_cast<std::uint16_t>(keys.size()));
    t.push_back(static_cast<std::uint16_t>(valueCount));
    t.push_back(static_cast<std::uint16_t>(std::min(valueOffset, kMaxU16)));
    for (std::size_t i = 0; i < keys.size(); ++i)
        t.push_back(0); // key offsets, filled as keys are written
    (void)animation;
    return data;
}

// Has to be called right before the key's values are pushed, because it records the current end of
// frameArray as the key's start. The 5 skips the header, so key 2 goes to offset + 7.
void Reader::beginKey(const TimelineData &timeline, const AnimationData &animation, const std::vector<Key> &keys,
                      std::size_t i) {
    _data->timelineArray[timeline.offset + 5 + i] =
        static_cast<std::uint16_t>(_data->frameArray.size() - animation.frameOffset);
    _data->frameArray.push_back(static_cast<std::int16_t>(keys[i].position));
}

void Reader::beginTweenedKey(const TimelineData &timeline, const AnimationData &animation, const std::vector<Key> &keys,
                             std::size_t i) {
    beginKey(timeline, animation, keys, i);
    writeTween(*keys[i].frame, i + 1 < keys.size() ? keys[i + 1].position - keys[i].position : 0);
}

// A bone object can hold up to four timelines, packed one after another under their own type.
// BoneAll keys have six floats and the others two. Absent or empty lists are skipped, so a bone
// without keys adds nothing.
bool Reader::packBoneTimelines(const Value &object, const ArmatureData &armature, AnimationData &animation) {
    const std::string name = text(object, "name");
    if (!armature.getBone(name))
        return fail("animation \"%s\" keys bone \"%s\", which does not exist", animation.name.c_str(), name.c_str());
    struct Kind {
        const char *key;
        TimelineType type;
    };
    for (const Kind &kind :
         {Kind{"frame", TimelineType::BoneAll}, Kind{"translateFrame", TimelineType::BoneTranslate},
          Kind{"rotateFrame", TimelineType::BoneRotate}, Kind{"scaleFrame", TimelineType::BoneScale}}) {
        const Value *frames = array(object, kind.key);
        if (!frames || frames->Size() == 0)
            continue;
        std::vector<Key> keys;
        if (!keysOf(*frames, animation, keys))
            return false;
        const unsigned valueCount = kind.type == TimelineType::BoneAll ? 6 : 2;
        if (relativeFloat(animation) > kMaxU16 || _data->frameArray.size() - animation.frameOffset > kMaxU16)
            return fail("animation \"%s\": offsets do not fit 16 bits", animation.name.c_str());
        TimelineData *timeline =
            beginTimeline(object, animation, kind.type, keys, valueCount, relativeFloat(animation));
        float previousRotation = 0.0f;
        int previousClockwise = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const Value &frame = *keys[i].frame;
            beginTweenedKey(*timeline, animation, keys, i);
            auto &F = _data->frameFloatArray;
            switch (kind.type) {
            case TimelineType::BoneAll: {
                Transform t;
                readTransform(member(frame, "transform"), t, _scale);
                F.insert(F.end(), {t.x, t.y, t.rotation, t.skew, t.scaleX, t.scaleY});
                break;
            }
            case TimelineType::BoneTranslate:
                F.push_back(floatOf(frame, "x", 0.0f) * _scale);
                F.push_back(floatOf(frame, "y", 0.0f) * _scale);
                break;
            case TimelineType::BoneRotate: {
                float rotation = floatOf(frame, "rotate", 0.0f) * Transform::DEG_RAD;
                if (i == 0) {
                    rotation = Transform::normalizeRadian(rotation);
                } else {
                    // Unwrapped: the short way from the previous key, plus its extra full turns.
                    float turn = Transform::normalizeRadian(rotation - std::fmod(previousRotation, Transform::PI_D));
                    // clockwise of the previous key counts extra turns towards this one: with 1,
                    // PI_D is added once to the short way. The sum is left unnormalised, since
                    // folding it would lose those turns.
                    turn += static_cast<float>(previousClockwise) * Transform::PI_D;
                    rotation = previousRotation + turn;
                }
                previousRotation = rotation;
                previousClockwise = static_cast<int>(std::clamp(number(frame, "clockwise", 0.0), -100.0, 100.0));
                F.push_back(rotation);
                F.push_back(Transform::normalizeRadian(floatOf(frame, "skew", 0.0f) * Transform::DEG_RAD));
                break;
            }
            default:
                // Scale keys default to 1 and are not multiplied by _scale, which applies to
                // lengths.
                F.push_back(floatOf(frame, "x", 1.0f));
                F.push_back(floatOf(frame, "y", 1.0f));
                break;
            }
        }
        animation.addBoneTimeline(name, timeline);
    }
    return true;
}

// Up to two timelines come out of a slot: display indices, stored in frameArray right behind the
// key's position, and colours, stored as one int per key. A "frame" list serves both when the
// separate lists are missing, so it is then packed twice.
bool Reader::packSlotTimelines(const Value &object, const ArmatureData &armature, AnimationData &animation) {
    const std::string name = text(object, "name");
    if (!armature.getSlot(name))
        return fail("animation \"%s\" keys slot \"%s\", which does not exist", animation.name.c_str(), name.c_str());
    // 5.0 files key display index and colour together in "frame".
    const Value *legacy = array(object, "frame");
    const Value *displayFrames = array(object, "displayFrame");
    if (!displayFrames)
        displayFrames = legacy; // a 5.0 key without "displayIndex" shows display 0
    if (displayFrames && displayFrames->Size() > 0) {
        std::vector<Key> keys;
        if (!keysOf(*displayFrames, animation, keys))
            return false;
        TimelineData *timeline = beginTimeline(object, animation, TimelineType::SlotDisplay, keys, 0, 0);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            beginKey(*timeline, animation, keys, i);
            long index = 0;
            // "value" is read in displayFrame lists and passed over in the combined form;
            // displayIndex is tried next, and 0 is left when neither is present.
            const Value *value = displayFrames == legacy ? nullptr : member(*keys[i].frame, "value");
            if (!value)
                value = member(*keys[i].frame, "displayIndex");
            if (value && !integral(*value, -1, 1023, index)) {
                timeline->returnToPool();
                return fail("slot \"%s\" is keyed to a display index out of range", name.c_str());
            }
            _data->frameArray.push_back(static_cast<std::int16_t>(index));
        }
        animation.addSlotTimeline(name, timeline);
    }
    const Value *frames = array(object, "colorFrame");
    if (!frames)
        frames = legacy;
    if (frames && frames->Size() > 0) {
        std::vector<Key> keys;
        if (!keysOf(*frames, animation, keys))
            return false;
        if (relativeInt(animation) > kMaxU16)
            return fail("animation \"%s\": offsets do not fit 16 bits", animation.name.c_str());
        TimelineData *timeline =
            beginTimeline(object, animation, TimelineType::SlotColor, keys, 1, relativeInt(animation));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const Value &frame = *keys[i].frame;
            beginTweenedKey(*timeline, animation, keys, i);
            const Value *color = member(frame, "value");
            if (!color)
                color = member(frame, "color");
            // Colour entries are 8 int16 named by an unsigned 16-bit index; keys without a colour
            // (most keys of a 5.0 "frame" timeline) share one default entry.
            const bool keyed = color && color->IsObject();
            // The first key without a colour goes on below, writes the default entry and stores
            // its index in _defaultColor; later ones, in other animations and armatures too, stop
            // here. That saves 8 ints per key in an array limited to 65536.
            if (!keyed && _defaultColor >= 0) {
                _data->frameIntArray.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(_defaultColor)));
                continue;
            }
            if (_data->intArray.size() + 8 > kMaxU16 + 1) {
                timeline->returnToPool();
                return fail("animation \"%s\": offsets do not fit 16 bits", animation.name.c_str());
            }
            const auto at = static_cast<std::uint16_t>(_data->intArray.size());
            if (!keyed)
                _defaultColor = at;
            _data->frameIntArray.push_back(static_cast<std::int16_t>(at));
            ColorTransform c;
            readColor(keyed ? color : nullptr, c);
            auto &I = _data->intArray;
            // An entry is the alpha, red, green and blue multipliers in percent, then the four
            // offsets. Rounding undoes the scaling in readColor, where truncation could turn 57
            // into 56.
            for (float m : {c.alphaMultiplier, c.redMultiplier, c.greenMultiplier, c.blueMultiplier})
                I.push_back(static_cast<std::int16_t>(std::lround(m * 100.0f)));
            for (int o : {c.alphaOffset, c.redOffset, c.greenOffset, c.blueOffset})
                I.push_back(static_cast<std::int16_t>(o));
        }
        animation.addSlotTimeline(name, timeline);
    }
    return true;
}

// Deforms are keyed by skin, slot and mesh name. The timeline's ints are a header of five values
// shared by its keys, and the offsets proper are floats, deformCount per key: two per vertex, or
// two per vertex-bone entry when the mesh is weighted. A mesh of 4 vertices with 6 entries thus
// has 12 floats a key instead of 8.
bool Reader::packDeformTimeline(const Value &object, const ArmatureData &armature, AnimationData &animation) {
    const std::string slotName = text(object, "slot");
    const std::string skinName = text(object, "skin");
    const std::string meshName = text(object, "name");
    MeshDisplayData *mesh = armature.getMesh(skinName, slotName, meshName);
    if (!mesh || !armature.getSlot(slotName))
        return fail("animation \"%s\" deforms mesh \"%s\", which does not exist", animation.name.c_str(),
                    meshName.c_str());
    const Value *frames = array(object, "frame");
    if (!frames || frames->Size() == 0)
        return true;
    std::vector<Key> keys;
    if (!keysOf(*frames, animation, keys))
        return false;
    const VerticesData &vertices = mesh->vertices;
    const auto &I = _data->intArray;
    const unsigned n = static_cast<std::uint16_t>(I[vertices.offset]);
    const unsigned deformCount = vertices.weight ? vertices.weight->count * 2 : n * 2;
    if (relativeInt(animation) > kMaxU16 || relativeFloat(animation) > kMaxU16)
        return fail("animation \"%s\": offsets do not fit 16 bits", animation.name.c_str());
    TimelineData *timeline =
        beginTimeline(object, animation, TimelineType::SlotDeform, keys, deformCount, relativeInt(animation));
    auto &FI = _data->frameIntArray;
    // These five follow the Deform positions of BinaryOffset. The float start is taken before the
    // first key is written, and the int start was passed to beginTimeline before these were
    // pushed; both would point too far otherwise.
    FI.push_back(static_cast<std::int16_t>(vertices.offset));
    FI.push_back(static_cast<std::int16_t>(std::min(deformCount, 32767u)));
    FI.push_back(static_cast<std::int16_t>(std::min(deformCount, 32767u)));
    FI.push_back(0);
    FI.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(relativeFloat(animation))));
    // For weighted meshes a display-space offset becomes one offset per (vertex, bone) entry, in
    // that bone's space at binding time.
    std::vector<int> entryBone;
    std::vector<int> entryVertex;
    const MeshDisplayData *owner = mesh;
    // A shared mesh has no binds of its own. Meshes with the same vertex offset use the same
    // geometry, so the unshared one among them is the key under which readMesh stored the
    // matrices.
    for (const MeshDisplayData *candidate : _meshes)
        if (!candidate->vertices.isShared && candidate->vertices.offset == vertices.offset)
            owner = candidate;
    const auto binds = _entryBinds.find(owner);
    if (vertices.weight) {
        const unsigned w = vertices.weight->offset;
        const unsigned boneCount = static_cast<std::uint16_t>(I[w]);
        // Skips the two header values and the bone list, then walks a count and its entries per
        // vertex, in the order readMesh wrote them. With 2 bones the first count is at w + 4.
        unsigned at = w + 2 + boneCount;
        for (unsigned v = 0; v < n; ++v) {
            const unsigned count = static_cast<std::uint16_t>(I[at++]);
            for (unsigned e = 0; e < count; ++e) {
                entryBone.push_back(I[at++]);
                entryVertex.push_back(static_cast<int>(v));
            }
        }
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Value &frame = *keys[i].frame;
        beginTweenedKey(*timeline, animation, keys, i);
        // Starts at zero, so vertices outside the given range stay put. offset and the list count
        // single coordinates: with n = 4, offset 2 and three values, entries 2, 3 and 4 of the 8
        // are set. Values beyond 2n are ignored, while an offset beyond 2n is refused.
        std::vector<float> offsets(2 * n, 0.0f);
        if (const Value *values = array(frame, "vertices")) {
            const double start = number(frame, "offset", 0.0);
            if (start < 0.0 || start > 2.0 * n || std::floor(start) != start) {
                timeline->returnToPool();
                return fail("a deform key of \"%s\" has a bad offset", meshName.c_str());
            }
            for (rapidjson::SizeType k = 0; k < values->Size() && start + k < 2.0 * n; ++k)
                offsets[static_cast<std::size_t>(start) + k] = element(*values, k) * _scale;
        }
        auto &F = _data->frameFloatArray;
        if (!vertices.weight) {
            F.insert(F.end(), offsets.begin(), offsets.end());
        } else {
            for (std::size_t e = 0; e < entryBone.size(); ++e) {
                // A vertex's offset is repeated for its entries, turned into the space of the bone
                // concerned. e counts entries across the whole mesh, matching the order of the
                // binds.
                Point local{offsets[2 * entryVertex[e]], offsets[2 * entryVertex[e] + 1]};
                if (binds != _entryBinds.end() && e < binds->second.size())
                    binds->second[e].transformPoint(local.x, local.y, local, true);
                F.push_back(local.x);
                F.push_back(local.y);
            }
        }
    }
    animation.addSlotTimeline(slotName, timeline);
    return true;
}

// Packs two ints per key: 1 or 0 for bendPositive, and the weight in percent, so 0.25 is stored as
// 25. A key that gives neither counts as positive with full weight. The constraint is found by
// name but handed to addConstraintTimeline as an object.
bool Reader::packConstraintTimeline(const Value &object, const ArmatureData &armature, AnimationData &animation) {
    const std::string name = text(object, "name");
    ConstraintData *constraint = armature.getConstraint(name);
    if (!constraint)
        return fail("animation \"%s\" keys constraint \"%s\", which does not exist", animation.name.c_str(),
                    name.c_str());
    const Value *frames = array(object, "frame");
    if (!frames || frames->Size() == 0)
        return true;
    std::vector<Key> keys;
    if (!keysOf(*frames, animation, keys))
        return false;
    if (relativeInt(animation) > kMaxU16)
        return fail("animation \"%s\": offsets do not fit 16 bits", animation.name.c_str());
    TimelineData *timeline =
        beginTimeline(object, animation, TimelineType::IKConstraint, keys, 2, relativeInt(animation));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Value &frame = *keys[i].frame;
        beginTweenedKey(*timeline, animation, keys, i);
        _data->frameIntArray.push_back(boolean(frame, "bendPositive", true) ? 1 : 0);
        _data->frameIntArray.push_back(
            static_cast<std::int16_t>(std::lround(std::clamp(floatOf(frame, "weight", 1.0f), 0.0f, 1.0f) * 100.0f)));
    }
    animation.addConstraintTimeline(constraint, timeline);
    return true;
}

// Keys hold complete slot orders, a count and then the slot index for each place, with a bare 0
// for the setup order. They have no tween, since an order can't be blended.
bool Reader::packZOrderTimeline(const Value &object, const ArmatureData &armature, AnimationData &animation) {
    const Value *frames = array(object, "frame");
    if (!frames || frames->Size() == 0)
        return true;
    std::vector<Key> keys;
    if (!keysOf(*frames, animation, keys))
        return false;
    TimelineData *timeline = beginTimeline(object, animation, TimelineType::ZOrder, keys, 0, 0);
    const long slotCount = static_cast<long>(armature.sortedSlots.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        beginKey(*timeline, animation, keys, i);
        const Value *offsets = array(*keys[i].frame, "zOrder");
        if (!offsets || offsets->Size() == 0) {
            _data->frameArray.push_back(0); // the setup order
            continue;
        }
        // Listed slots move by their offset; the others keep their relative order.
        std::vector<int> order(slotCount, -1);
        std::vector<int> unchanged;
        long original = 0;
        // Pairs of slot index and offset must be in rising order of slot, because original moves
        // forward and is the lower bound for the next index. Slots passed over on the way go to
        // unchanged. The last term refuses two slots moved to the same place.
        for (rapidjson::SizeType k = 0; k + 1 < offsets->Size(); k += 2) {
            long slot = 0, offset = 0;
            if (!integral((*offsets)[k], original, slotCount - 1, slot) ||
                !integral((*offsets)[k + 1], -slotCount, slotCount, offset) || slot + offset < 0 ||
                slot + offset >= slotCount || order[slot + offset] != -1) {
                timeline->returnToPool();
                return fail("a z-order key of \"%s\" has an index out of range", animation.name.c_str());
            }
            while (original != slot)
                unchanged.push_back(static_cast<int>(original++));
            order[slot + offset] = static_cast<int>(original++);
        }
        while (original < slotCount)
            unchanged.push_back(static_cast<int>(original++));
        // Free places are filled from the back with the unmoved slots. Four slots with the pair 0,
        // 2: order[2] = 0 and unchanged = {1, 2, 3}, then places 3, 1 and 0 take 3, 2 and 1,
        // giving 1, 2, 0, 3.
        for (long k = slotCount - 1; k >= 0; --k) {
            if (order[k] != -1)
                continue;
            if (unchanged.empty()) {
                timeline->returnToPool();
                return fail("a z-order key of \"%s\" has an index out of range", animation.name.c_str());
            }
            order[k] = unchanged.back();
            unchanged.pop_back();
        }
        _data->frameArray.push_back(static_cast<std::int16_t>(slotCount));
        for (int slot : order)
            _data->frameArray.push_back(static_cast<std::int16_t>(slot));
    }
    animation.zOrderTimeline = timeline;
    return true;
}

// Actions are gathered first and numbered afterwards, since frames and several slots may
// contribute to the same position. Until the last loop byFrame owns them, and drop returns what is
// left. A frame in the main list makes an entry even if it carries no action, which gives a key
// with a count of 0.
bool Reader::packActionTimeline(const Value &object, ArmatureData &armature, AnimationData &animation) {
    // Frame actions and events, and the actions of slot display keys, merged by frame: a display
    // key's actions play on that slot's child armature when the key is reached.
    std::map<int, std::vector<ActionData *>> byFrame;
    auto drop = [&]() {
        for (auto &[position, actions] : byFrame)
            for (ActionData *action : actions)
                if (action)
                    action->returnToPool();
        return false;
    };
    if (const Value *frames = array(object, "frame"); frames && frames->Size() > 0) {
        std::vector<Key> keys;
        if (!keysOf(*frames, animation, keys))
            return false;
        for (const Key &key : keys) {
            const Value &frame = *key.frame;
            std::vector<ActionData *> &actions = byFrame[key.position];
            if (const Value *events = array(frame, "events"))
                for (const Value &event : events->GetArray())
                    if (event.IsObject())
                        actions.push_back(readEventAction(event, armature, ActionType::Frame));
            if (const Value *event = member(frame, "event"); event && event->IsString()) {
                // The frame itself serves as the event object here, with its bone, slot and user
                // data; its own name is then replaced by the event string.
                ActionData *action = readEventAction(frame, armature, ActionType::Frame);
                action->name = event->GetString();
                actions.push_back(action);
            }
            if (const Value *sound = member(frame, "sound"); sound && sound->IsString()) {
                ActionData *action = readEventAction(frame, armature, ActionType::Sound);
                action->name = sound->GetString();
                actions.push_back(action);
            }
            if (const Value *play = member(frame, "action"); play && play->IsString()) {
                ActionData *action = BaseObject::borrowObject<ActionData>();
                action->type = ActionType::Play;
                action->name = play->GetString();
                actions.push_back(action);
            }
            readActions(array(frame, "actions"), armature, actions, ActionType::Play, nullptr, nullptr);
        }
    }
    if (const Value *slots = array(object, "slot")) {
        for (const Value &timeline : slots->GetArray()) {
            const Value *frames = array(timeline, "displayFrame");
            if (!frames)
                frames = array(timeline, "frame"); // 5.0 keys carry their actions with the display
            // A slot that isn't found is skipped, as packSlotTimelines reports it later in the
            // same animation.
            const SlotData *slot = armature.getSlot(text(timeline, "name"));
            if (!frames || !slot)
                continue;
            std::vector<Key> keys;
            if (!keysOf(*frames, animation, keys))
                return drop();
            for (const Key &key : keys)
                if (const Value *list = array(*key.frame, "actions"); list && list->Size() > 0)
                    readActions(list, armature, byFrame[key.position], ActionType::Play, nullptr, slot);
        }
    }
    if (byFrame.empty())
        return true;
    std::vector<Key> keys;
    // The map iterates by position, so the keys come out in rising order. They have no JSON frame
    // behind them.
    for (const auto &[position, actions] : byFrame)
        keys.push_back({nullptr, position});
    if (keys.size() > 32767) {
        drop();
        return fail("too many key frames in \"%s\"", animation.name.c_str());
    }
    static const Value unscaled; // the animation's own scale is not the timeline's
    TimelineData *timeline = beginTimeline(unscaled, animation, TimelineType::Action, keys, 0, 0);
    std::size_t i = 0;
    for (auto &[position, actions] : byFrame) {
        beginKey(*timeline, animation, keys, i++);
        _data->frameArray.push_back(static_cast<std::int16_t>(actions.size()));
        for (ActionData *&action : actions) {
            // Keys name actions by int16 index into the armature's list, so the highest index is
            // 32767. The list runs across the armature's animations, and one with many events uses
            // up the room of the others.
            if (armature.actions.size() > 32767) {
                timeline->returnToPool();
                drop();
                return fail("animation \"%s\" has too many actions", animation.name.c_str());
            }
            _data->frameArray.push_back(static_cast<std::int16_t>(armature.actions.size()));
            armature.actions.push_back(action);
            action = nullptr; // owned by the armature now
        }
    }
    animation.actionTimeline = timeline;
    return true;
}

// kind is 0 for bones, 1 for slots and 2 for constraints. The map leads from a name to a flat list
// of type and offset pairs: [11, 40, 12, 52] gives a translate timeline at 40 and a rotate
// timeline at 52. Here just the start of a timeline is tested against the array; readAnimation
// calls checkAnimation once the lists are complete.
bool Reader::addBinaryTimelines(const Value *map, AnimationData &animation, int kind) {
    if (!map)
        return true;
    if (!map->IsObject())
        return fail("timeline map of \"%s\" is not an object", animation.name.c_str());
    const ArmatureData &armature = *animation.parent;
    for (auto it = map->MemberBegin(); it != map->MemberEnd(); ++it) {
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        ConstraintData *constraint = nullptr;
        if (kind == 0 && !armature.getBone(name))
            return fail("animation \"%s\" keys bone \"%s\", which does not exist", animation.name.c_str(),
                        name.c_str());
        if (kind == 1 && !armature.getSlot(name))
            return fail("animation \"%s\" keys slot \"%s\", which does not exist", animation.name.c_str(),
                        name.c_str());
        if (kind == 2 && !(constraint = armature.getConstraint(name)))
            return fail("animation \"%s\" keys constraint \"%s\", which does not exist", animation.name.c_str(),
                        name.c_str());
        const Value &pairs = it->value;
        if (!pairs.IsArray() || pairs.Size() % 2 != 0)
            return fail("timeline list of \"%s\" is malformed", name.c_str());
        for (rapidjson::SizeType i = 0; i < pairs.Size(); i += 2) {
            long type = 0, offset = 0;
            if (!integral(pairs[i], 0, 100, type) ||
                !integral(pairs[i + 1], 0, static_cast<long>(_data->timelineArray.size()) - 1, offset))
                return fail("timeline of \"%s\" leaves the timeline array", name.c_str());
            // A type must suit the kind of its owner: 22 under a bone is left out like an unknown
            // number.
            const bool fits = kind == 0   ? (type >= 10 && type <= 13)
                              : kind == 1 ? (type >= 20 && type <= 22)
                                          : type == 30;
            if (!fits) {
                // A kind of timeline this runtime does not play: left out, with a warning.
                unsupported.insert("timelines of type " + std::to_string(type));
                continue;
            }
            TimelineData *timeline = BaseObject::borrowObject<TimelineData>();
            timeline->type = static_cast<TimelineType>(type);
            timeline->offset = static_cast<unsigned>(offset);
            if (kind == 0)
                animation.addBoneTimeline(name, timeline);
            else if (kind == 1)
                animation.addSlotTimeline(name, timeline);
            else
                animation.addConstraintTimeline(constraint, timeline);
        }
    }
    return true;
}

// Nothing is packed, as the arrays were copied before the reader started. The three offsets are
// the animation's bases in frameIntArray, frameFloatArray and frameArray, in that order, and
// replace those set by readAnimation. A base equal to the array's size is accepted, which suits an
// animation without such values.
bool Reader::readBinaryAnimation(const Value &object, ArmatureData &armature, AnimationData &animation) {
    (void)armature;
    const Value *offsets = array(object, "offset");
    long bases[3] = {0, 0, 0};
    const std::size_t limits[3] = {_data->frameIntArray.size(), _data->frameFloatArray.size(),
                                   _data->frameArray.size()};
    if (!offsets || offsets->Size() < 3)
        return fail("animation \"%s\" has no offsets", animation.name.c_str());
    for (int i = 0; i < 3; ++i)
        if (!integral((*offsets)[i], 0, static_cast<long>(limits[i]), bases[i]))
            return fail("animation \"%s\" has an offset outside its array", animation.name.c_str());
    animation.frameIntOffset = static_cast<unsigned>(bases[0]);
    animation.frameFloatOffset = static_cast<unsigned>(bases[1]);
    animation.frameOffset = static_cast<unsigned>(bases[2]);
    for (const char *key : {"action", "zOrder"}) {
        const Value *value = member(object, key);
        if (!value)
            continue;
        long offset = 0;
        if (!integral(*value, 0, static_cast<long>(_data->timelineArray.size()) - 1, offset))
            return fail("timeline of \"%s\" leaves the timeline array", animation.name.c_str());
        TimelineData *timeline = BaseObject::borrowObject<TimelineData>();
        timeline->offset = static_cast<unsigned>(offset);
        timeline->type = key[0] == 'a' ? TimelineType::Action : TimelineType::ZOrder;
        (key[0] == 'a' ? animation.actionTimeline : animation.zOrderTimeline) = timeline;
    }
    return addBinaryTimelines(member(object, "bone"), animation, 0) &&
           addBinaryTimelines(member(object, "slot"), animation, 1) &&
           addBinaryTimelines(member(object, "ik"), animation, 2);
}

// The stop-when-done flag makes the parser accept bytes after the root value, such as padding
// behind the JSON. The text needs no terminating zero, because the size is passed.
bool readRoot(const char *text, std::size_t size, rapidjson::Document &document, std::string &error) {
    // Iterative parsing: deeply nested input cannot exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(text, size);
    if (document.HasParseError()) {
        char line[96];
        std::snprintf(line, sizeof line, "invalid JSON at offset %zu", document.GetErrorOffset());
        error = line;
        return false;
    }
    return true;
}

// offset and length are bytes within the block, and both must be multiples of the element size:
// offset 4 and length 6 copy three int16 values. The length is compared with what remains after
// offset, as adding the two could overflow. memcpy is used because the block may begin at an odd
// address, where a cast pointer would be misaligned.
template <class T>
bool copyArray(const std::uint8_t *block, std::size_t blockSize, long offset, long length, std::vector<T> &out) {
    if (offset < 0 || length < 0 || offset % static_cast<long>(sizeof(T)) != 0 ||
        length % static_cast<long>(sizeof(T)) != 0 || static_cast<std::size_t>(offset) > blockSize ||
        static_cast<std::size_t>(length) > blockSize - static_cast<std::size_t>(offset))
        return false;
    out.resize(static_cast<std::size_t>(length) / sizeof(T));
    if (length > 0)
        std::memcpy(out.data(), block + offset, static_cast<std::size_t>(length)); // little-endian host
    return true;
}

// "DragonBones: ", what was refused and the input's name (each when there is one), then why.
void logRefusal(const std::string &source, const char *what, const std::string &why) {
    // An atlas from a source called hero gives: DragonBones: texture atlas "hero": not an object.
    // For skeletons what is empty, and the quoted name comes first.
    std::string line = what;
    if (!source.empty())
        line += (line.empty() ? "\"" : " \"") + printable(source) + "\"";
    if (!line.empty())
        line += ": ";
    kelvo::log("DragonBones: %s%s", line.c_str(), why.c_str());
}

} // namespace

// Null data returns quietly; the refusals after that are logged. The result is borrowed from the
// pool first, since the reader fills it in place, and goes back on failure, which releases the
// armatures already added. On success it passes to the caller. An unusable scale counts as 1.
DragonBonesData *JSONDataParser::parseDragonBonesData(const char *rawData, std::size_t size, float scale,
                                                      const std::string &source) {
    if (!rawData)
        return nullptr;
    if (!(scale > 0.0f) || !std::isfinite(scale))
        scale = 1.0f;
    // Four bytes tell the forms apart. The binary one has its header length at byte 8 and the JSON
    // header at 12, followed directly by the arrays: a header of 100 bytes puts them at 112. Bytes
    // 4 to 7 are passed over.
    const bool binary = size >= 4 && std::memcmp(rawData, "DBDT", 4) == 0;
    rapidjson::Document document;
    std::string error;
    std::set<std::string> unsupported;
    DragonBonesData *data = BaseObject::borrowObject<DragonBonesData>();
    bool ok = false;
    if (binary) {
        std::uint32_t headerLength = 0;
        if (size < 12) {
            error = "binary data is shorter than its header";
        } else {
            std::memcpy(&headerLength, rawData + 8, 4);
            if (headerLength > size - 12)
                error = "binary header runs past the end of the data";
        }
        if (error.empty() && readRoot(rawData + 12, headerLength, document, error)) {
            const std::uint8_t *block = reinterpret_cast<const std::uint8_t *>(rawData) + 12 + headerLength;
            const std::size_t blockSize = size - 12 - headerLength;
            const Value *offsets = document.IsObject() ? array(document, "offset") : nullptr;
            // Twelve numbers, an offset and a length for each of six arrays, in the order copied
            // below. The test for good in the loop condition stops at the first bad one.
            long pairs[12] = {};
            bool good = offsets && offsets->Size() >= 12;
            for (int i = 0; good && i < 12; ++i)
                good = integral((*offsets)[i], 0, 0x7fffffffL, pairs[i]);
            good = good && copyArray(block, blockSize, pairs[0], pairs[1], data->intArray) &&
                   copyArray(block, blockSize, pairs[2], pairs[3], data->floatArray) &&
                   copyArray(block, blockSize, pairs[4], pairs[5], data->frameIntArray) &&
                   copyArray(block, blockSize, pairs[6], pairs[7], data->frameFloatArray) &&
                   copyArray(block, blockSize, pairs[8], pairs[9], data->frameArray) &&
                   copyArray(block, blockSize, pairs[10], pairs[11], data->timelineArray);
            if (!good) {
                error = "binary array offsets leave the data";
            } else {
                // The arrays are in place before the reader starts, because it checks mesh and
                // timeline offsets against their sizes.
                Reader reader(scale, true);
                ok = reader.readData(document, *data);
                error = reader.error();
                unsupported = std::move(reader.unsupported);
            }
        }
    } else if (readRoot(rawData, size, document, error)) {
        Reader reader(scale, false);
        ok = reader.readData(document, *data);
        error = reader.error();
        unsupported = std::move(reader.unsupported);
    }
    if (!ok) {
        logRefusal(source.empty() ? data->name : source, "", error);
        data->returnToPool();
        return nullptr;
    }
    for (const std::string &feature : unsupported)
        kelvo::log("DragonBones: \"%s\" uses %s, which this runtime does not implement", data->name.c_str(),
                   feature.c_str());
    return data;
}

// Fails before it writes to atlas, so a refused text leaves it as it was. Regions are added to
// what atlas already holds; those of an earlier call aren't cleared here.
bool JSONDataParser::parseTextureAtlasData(const char *rawData, std::size_t size, TextureAtlasData &atlas, float scale,
                                           const std::string &source) {
    rapidjson::Document document;
    std::string error;
    if (!rawData || !readRoot(rawData, size, document, error) || !document.IsObject()) {
        logRefusal(source, "texture atlas", error.empty() ? "not an object" : error);
        return false;
    }
    atlas.name = text(document, "name");
    atlas.imagePath = text(document, "imagePath");
    atlas.width = static_cast<unsigned>(std::clamp(number(document, "width", 0.0), 0.0, 1048576.0));
    atlas.height = static_cast<unsigned>(std::clamp(number(document, "height", 0.0), 0.0, 1048576.0));
    float fileScale = floatOf(document, "scale", 1.0f);
    if (!(fileScale > 0.0f))
        fileScale = 1.0f;
    // A usable scale argument other than 1 overrides the file's. Regions are divided by the
    // result: with 0.5, an x of 10 becomes 20.
    atlas.scale = scale != 1.0f && scale > 0.0f && std::isfinite(scale) ? scale : fileScale;
    const float factor = 1.0f / atlas.scale;
    if (const Value *regions = array(document, "SubTexture")) {
        for (const Value &object : regions->GetArray()) {
            if (!object.IsObject())
                continue;
            TextureData *texture = atlas.createTexture();
            texture->rotated = boolean(object, "rotated", false);
            texture->name = text(object, "name");
            texture->region.x = floatOf(object, "x", 0.0f) * factor;
            texture->region.y = floatOf(object, "y", 0.0f) * factor;
            texture->region.width = floatOf(object, "width", 0.0f) * factor;
            texture->region.height = floatOf(object, "height", 0.0f) * factor;
            // -1 marks absence. A frame is made when both sizes are positive, and one without the
            // other is ignored.
            const float frameWidth = floatOf(object, "frameWidth", -1.0f);
            const float frameHeight = floatOf(object, "frameHeight", -1.0f);
            if (frameWidth > 0.0f && frameHeight > 0.0f) {
                Rectangle *frame = TextureData::createRectangle();
                frame->x = floatOf(object, "frameX", 0.0f) * factor;
                frame->y = floatOf(object, "frameY", 0.0f) * factor;
                frame->width = frameWidth * factor;
                frame->height = frameHeight * factor;
                texture->setFrame(frame);
            }
            atlas.addTexture(texture);
        }
    }
    return true;
}

} // namespace dragonBones
