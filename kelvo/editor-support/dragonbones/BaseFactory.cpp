/*
 * Parses skeleton and atlas data, keeps both registered by name, and builds armatures from them. A
 * build first resolves names into a package, then creates bones, slots and constraints, and
 * finally takes the first pose. Slots with armature displays lead back into buildArmature, with
 * _buildDepth and _childBudget shared across the whole recursion to bound it. Atlases should be
 * registered before building, because textures are looked up while the slots get their displays.
 * The replace methods reuse the same display lookup on living armatures, without a package.
 */
#include "kelvo/editor-support/dragonbones/BaseFactory.h"

#include "kelvo/base/Log.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationData.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/Constraint.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/Slot.h"
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/UserData.h"

#include <algorithm>
#include <cstring>

namespace dragonBones {

namespace {

// Bounds recursion when an armature contains itself: eight nested levels are built below the top
// one and the ninth is refused.
constexpr int kMaxChildDepth = 8;
// Counts children at any depth below one top-level armature. Depth alone would not do: with four
// children per level, eight levels would already mean tens of thousands of armatures.
constexpr int kMaxChildArmatures = 256; // per armature built

// Gives up an object that the factory owned. Without a DragonBones instance there is no later
// advance to wait for, so the object goes back to the pool at once.
void dispose(DragonBones *dragonBones, BaseObject *object) {
    object->_setOwner(nullptr);
    // Armatures may still point into the data during this frame: it goes back at the next advance.
    if (dragonBones)
        dragonBones->bufferObject(object);
    else
        object->returnToPool();
}

} // namespace

// Without a parser of the caller's, the built-in one is used, so _dataParser is not null
// afterwards.
BaseFactory::BaseFactory(DataParser *dataParser) : _dataParser(dataParser ? dataParser : &_defaultParser) {}

BaseFactory::~BaseFactory() {
    // Registered data is released from ownership but not returned to the pool, so armatures built
    // from it can outlive the factory.
    clear(false);
}

WorldClock *BaseFactory::getClock() const {
    return _dragonBones ? _dragonBones->getClock() : nullptr;
}

DragonBonesData *BaseFactory::parseDragonBonesData(const char *rawData, const std::string &name, float scale) {
    // The name serves twice, as the key to register under and as the source shown in messages.
    return _parseDragonBonesText(rawData, name, scale, name);
}

DragonBonesData *BaseFactory::_parseDragonBonesText(const char *rawData, const std::string &name, float scale,
                                                    const std::string &source) {
    if (!rawData)
        return nullptr;
    // Binary data can contain zero bytes, where strlen would cut it short, so it is turned away
    // here and has to come in with an explicit size. strncmp stops at the terminator, which makes
    // texts shorter than four characters fine to compare.
    if (std::strncmp(rawData, "DBDT", 4) == 0) {
        // The quotes are printed only around a source that exists: "hero" gives "hero": binary
        // data needs its size, and an empty source gives just the message.
        kelvo::log("DragonBones: %s%s%sbinary data needs its size", source.empty() ? "" : "\"", source.c_str(),
                   source.empty() ? "" : "\": ");
        return nullptr;
    }
    return _parseDragonBonesData(rawData, std::strlen(rawData), name, scale, source);
}

DragonBonesData *BaseFactory::parseDragonBonesData(const char *rawData, std::size_t size, const std::string &name,
                                                   float scale) {
    return _parseDragonBonesData(rawData, size, name, scale, name);
}

DragonBonesData *BaseFactory::_parseDragonBonesData(const char *rawData, std::size_t size, const std::string &name,
                                                    float scale, const std::string &source) {
    // A name already registered returns the existing data without reading rawData or applying
    // scale. To load new content under that name, remove the old entry first.
    if (!name.empty())
        if (DragonBonesData *cached = getDragonBonesData(name))
            return cached;
    DragonBonesData *data = _dataParser->parseDragonBonesData(rawData, size, scale, source);
    if (data)
        addDragonBonesData(data, name);
    return data;
}

TextureAtlasData *BaseFactory::parseTextureAtlasData(const char *rawData, void *textureAtlas, const std::string &name,
                                                     float scale) {
    return _parseTextureAtlasData(rawData, textureAtlas, name, scale, name);
}

TextureAtlasData *BaseFactory::_parseTextureAtlasData(const char *rawData, void *textureAtlas, const std::string &name,
                                                      float scale, const std::string &source) {
    if (!rawData)
        return nullptr;
    // The atlas is built in two steps: the call with nulls supplies an object for the parser to
    // fill, and the second call passes it on together with the texture once its contents are
    // known.
    TextureAtlasData *atlas = _buildTextureAtlasData(nullptr, nullptr);
    if (!atlas)
        return nullptr;
    if (!_dataParser->parseTextureAtlasData(rawData, std::strlen(rawData), *atlas, scale, source)) {
        // Nothing has registered the atlas yet, so this is the one place that can give it back.
        atlas->returnToPool();
        return nullptr;
    }
    _buildTextureAtlasData(atlas, textureAtlas);
    addTextureAtlasData(atlas, name);
    return atlas;
}

void BaseFactory::addDragonBonesData(DragonBonesData *data, const std::string &name) {
    if (!data)
        return;
    // An empty name falls back to the name stored in the data.
    const std::string key = name.empty() ? data->name : name;
    auto found = _dragonBonesDataMap.find(key);
    if (found != _dragonBonesDataMap.end()) {
        // Adding the same data twice is silent. Different data under a taken key is reported and
        // refused: the first entry stays, and the factory does not become owner of the second.
        if (found->second != data)
            kelvo::log("DragonBones: data named \"%s\" is already added", key.c_str());
        return;
    }
    data->_setOwner(this);
    _dragonBonesDataMap[key] = data;
}

void BaseFactory::removeDragonBonesData(const std::string &name, bool disposeData) {
    auto found = _dragonBonesDataMap.find(name);
    if (found == _dragonBonesDataMap.end())
        return;
    // Ownership is settled before the erase, which would invalidate the iterator. With disposeData
    // false the caller takes over the data.
    if (disposeData)
        dispose(_dragonBones, found->second);
    else
        found->second->_setOwner(nullptr);
    _dragonBonesDataMap.erase(found);
}

void BaseFactory::addTextureAtlasData(TextureAtlasData *data, const std::string &name) {
    if (!data)
        return;
    // One name can hold several atlases, for instance the pages of one skeleton. Lookups go
    // through them in the order they were added.
    std::vector<TextureAtlasData *> &list = _textureAtlasDataMap[name.empty() ? data->name : name];
    if (std::find(list.begin(), list.end(), data) == list.end()) {
        data->_setOwner(this);
        list.push_back(data);
    }
}

void BaseFactory::removeTextureAtlasData(const std::string &name, bool disposeData) {
    auto found = _textureAtlasDataMap.find(name);
    if (found == _textureAtlasDataMap.end())
        return;
    // Applies to each atlas under the name; a single page cannot be removed this way.
    for (TextureAtlasData *atlas : found->second) {
        if (disposeData)
            dispose(_dragonBones, atlas);
        else
            atlas->_setOwner(nullptr);
    }
    _textureAtlasDataMap.erase(found);
}

DragonBonesData *BaseFactory::getDragonBonesData(const std::string &name) const {
    auto found = _dragonBonesDataMap.find(name);
    return found == _dragonBonesDataMap.end() ? nullptr : found->second;
}

// The pointer leads to the factory's own list and is valid until that name is removed or the
// factory is cleared.
std::vector<TextureAtlasData *> *BaseFactory::getTextureAtlasData(const std::string &name) {
    auto found = _textureAtlasDataMap.find(name);
    return found == _textureAtlasDataMap.end() ? nullptr : &found->second;
}

// Follows the same search as a build, so with autoSearch on, the result may come from data other
// than the one named.
ArmatureData *BaseFactory::getArmatureData(const std::string &name, const std::string &dragonBonesName) const {
    BuildArmaturePackage package;
    return _fillBuildArmaturePackage(package, dragonBonesName, name, "", "") ? package.armature : nullptr;
}

void BaseFactory::clear(bool disposeData) {
    for (auto &[name, data] : _dragonBonesDataMap)
        disposeData ? dispose(_dragonBones, data) : data->_setOwner(nullptr);
    for (auto &[name, list] : _textureAtlasDataMap)
        for (TextureAtlasData *atlas : list)
            disposeData ? dispose(_dragonBones, atlas) : atlas->_setOwner(nullptr);
    // The maps are emptied only after the loops have dealt with the objects they point to.
    _dragonBonesDataMap.clear();
    _textureAtlasDataMap.clear();
}

// Resolves names to data, armature and skin, and returns false only when no armature is found. The
// package is written after that point, so a failed search leaves it untouched.
bool BaseFactory::_fillBuildArmaturePackage(BuildArmaturePackage &package, const std::string &dragonBonesName,
                                            const std::string &armatureName, const std::string &skinName,
                                            const std::string &textureAtlasName) const {
    DragonBonesData *data = nullptr;
    ArmatureData *armature = nullptr;
    std::string dataName = dragonBonesName;
    if (!dataName.empty()) {
        data = getDragonBonesData(dataName);
        armature = data ? data->getArmature(armatureName) : nullptr;
    }
    // The other data is searched when no name was given, or when the named data lacks the armature
    // and autoSearch is on. The first match in map order wins.
    if (!armature && (dataName.empty() || autoSearch)) {
        for (const auto &[key, candidate] : _dragonBonesDataMap) {
            if (!dataName.empty() && !candidate->autoSearch && !autoSearch)
                continue;
            if (ArmatureData *found = candidate->getArmature(armatureName)) {
                data = candidate;
                armature = found;
                // The name changes to where the armature was really found, as the atlas name
                // defaults to it. Asking for "ui" and finding the armature in "shared" makes
                // textures come from "shared" too, unless an atlas was named.
                dataName = key;
                break;
            }
        }
    }
    if (!armature)
        return false;
    package.dataName = dataName;
    package.textureAtlasName = textureAtlasName.empty() ? dataName : textureAtlasName;
    package.data = data;
    package.armature = armature;
    package.skin = skinName.empty() ? nullptr : armature->getSkin(skinName);
    // An unknown skin name ends here as well, not just an empty one. The skin can still be null if
    // the armature has none.
    if (!package.skin)
        package.skin = armature->defaultSkin;
    return true;
}

// Builds one armature, either for a caller or, through _buildChildArmature, for a slot;
// _buildDepth tells the two apart. Returns null when the data is not found or _buildArmature
// provides no object.
Armature *BaseFactory::buildArmature(const std::string &armatureName, const std::string &dragonBonesName,
                                     const std::string &skinName, const std::string &textureAtlasName) const {
    BuildArmaturePackage package;
    if (!_fillBuildArmaturePackage(package, dragonBonesName, armatureName, skinName, textureAtlasName)) {
        kelvo::log("DragonBones: no armature data \"%s\" in \"%s\"", armatureName.c_str(), dragonBonesName.c_str());
        return nullptr;
    }
    // Refilled at the top only. Refilling in nested builds would give each child its own 256 and
    // remove the limit on the total.
    if (_buildDepth == 0)
        _childBudget = kMaxChildArmatures;
    Armature *armature = _buildArmature(package);
    if (!armature)
        return nullptr;
    // Bones come first, because slots and constraints refer to them.
    _buildBones(package, armature);
    _buildSlots(package, armature);
    _buildConstraints(package, armature);
    // Only child armatures run their default actions; a top-level armature waits for its caller.
    if (_buildDepth > 0)
        for (const ActionData *action : package.armature->defaultActions)
            armature->_bufferAction(action, true);
    // Everything is marked for update before the first pose, and the default actions are buffered
    // by now so that this pose can start their states.
    armature->invalidUpdate("", true);
    armature->_advanceFirstPose();
    return armature;
}

void BaseFactory::_buildBones(const BuildArmaturePackage &package, Armature *armature) const {
    // Walks sortedBones and not boneList, so the order worked out by sortBones carries over to the
    // armature.
    for (const BoneData *boneData : package.armature->sortedBones) {
        Bone *bone = BaseObject::borrowObject<Bone>();
        bone->init(boneData, armature);
        armature->_addBone(bone);
    }
}

void BaseFactory::_buildConstraints(const BuildArmaturePackage &package, Armature *armature) const {
    for (const ConstraintData *constraintData : package.armature->constraintList) {
        // Each constraint data becomes an IKConstraint; a new kind of constraint data needs a
        // branch here.
        IKConstraint *constraint = BaseObject::borrowObject<IKConstraint>();
        constraint->init(constraintData, armature);
        armature->_addConstraint(constraint);
    }
}

void BaseFactory::_buildSlots(const BuildArmaturePackage &package, Armature *armature) const {
    SkinData *skin = package.skin;
    SkinData *defaultSkin = package.armature->defaultSkin;
    for (const SlotData *slotData : package.armature->sortedSlots) {
        std::vector<DisplayData *> *displays = skin ? skin->getDisplays(slotData->name) : nullptr;
        // A slot that the chosen skin does not mention takes its displays from the default skin.
        // The second lookup is skipped when both are the same skin.
        if (!displays && defaultSkin && defaultSkin != skin)
            displays = defaultSkin->getDisplays(slotData->name);
        Slot *slot = _buildSlot(package, slotData, armature);
        if (!slot)
            continue;
        slot->setRawDisplayDatas(displays);
        // Gets one entry per display, null ones included, so indexes stay aligned. For image,
        // null, mesh the mesh remains at 2, which is what a displayIndex of 2 expects.
        std::vector<std::pair<void *, DisplayType>> list;
        if (displays)
            for (DisplayData *display : *displays)
                list.push_back(_getSlotDisplay(&package, display, slot));
        slot->setDisplayList(list);
        // Comes after the display list, since the index selects from it.
        slot->_setDisplayIndex(slotData->displayIndex, true);
        armature->_addSlot(slot);
    }
}

// Builds the armature shown by a slot, with its default skin and the parent's atlas name. Returns
// null once the depth or the budget is used up, and the slot then has an empty armature entry.
Armature *BaseFactory::_buildChildArmature(const BuildArmaturePackage *package, Slot *slot,
                                           DisplayData *displayData) const {
    (void)slot;
    const auto *data = static_cast<ArmatureDisplayData *>(displayData);
    if (_buildDepth >= kMaxChildDepth || _childBudget <= 0) {
        // A budget of 0 is used up but not yet reported, and -1 is reported. Both fail the check
        // above, so later refusals stay silent.
        if (_childBudget != -1)
            kelvo::log("DragonBones: child armature \"%s\" nests too deep or too often", displayData->path.c_str());
        _childBudget = -1; // one line per build
        return nullptr;
    }
    --_childBudget;
    // Raised around the nested build, which reads it to know that it is a child, and lowered again
    // before returning so that siblings start from the same depth.
    ++_buildDepth;
    std::string dataName = package ? package->dataName : std::string();
    // Without a package, as in the replace methods, the data that owns the referenced armature
    // supplies the name.
    if (dataName.empty() && data->armature && data->armature->parent)
        dataName = data->armature->parent->name;
    const std::string name = data->armature ? data->armature->name : displayData->path;
    Armature *child = buildArmature(name, dataName, "", package ? package->textureAtlasName : std::string());
    --_buildDepth;
    return child;
}

// Turns display data into the object and type that a slot's list holds. Images and meshes use the
// slot's own displays, and an armature display builds a new child on each call.
std::pair<void *, DisplayType> BaseFactory::_getSlotDisplay(const BuildArmaturePackage *package,
                                                            DisplayData *displayData, Slot *slot) const {
    if (!displayData)
        return {nullptr, DisplayType::Image};
    // Without a package the atlas name is found by going up from the display through its skin and
    // armature to the skeleton data. If no atlas has the texture, the current one is kept instead
    // of being overwritten with null.
    auto textureFor = [&](TextureData *current) -> TextureData * {
        std::string atlasName;
        if (package)
            atlasName = package->textureAtlasName;
        else if (displayData->parent && displayData->parent->parent && displayData->parent->parent->parent)
            atlasName = displayData->parent->parent->parent->name;
        TextureData *found = _getTextureData(atlasName, displayData->path);
        return found ? found : current;
    };
    switch (displayData->type) {
    case DisplayType::Image: {
        auto *image = static_cast<ImageDisplayData *>(displayData);
        // The texture is written into the shared display data, so other slots that use the same
        // data see it as well.
        image->texture = textureFor(image->texture);
        return {slot->getRawDisplay(), DisplayType::Image};
    }
    case DisplayType::Mesh: {
        auto *mesh = static_cast<MeshDisplayData *>(displayData);
        mesh->texture = textureFor(mesh->texture);
        return {slot->getMeshDisplay(), DisplayType::Mesh};
    }
    case DisplayType::Armature:
        return {_buildChildArmature(package, slot, displayData), DisplayType::Armature};
    case DisplayType::BoundingBox:
    default:
        // There is nothing to draw, but the entry still records its type and holds its place in
        // the list.
        return {nullptr, displayData->type};
    }
}

TextureData *BaseFactory::_getTextureData(const std::string &textureAtlasName, const std::string &textureName) const {
    // Atlases under the requested name come first, so a texture of the same name elsewhere cannot
    // take precedence.
    auto found = _textureAtlasDataMap.find(textureAtlasName);
    if (found != _textureAtlasDataMap.end())
        for (TextureAtlasData *atlas : found->second)
            if (TextureData *texture = atlas->getTexture(textureName))
                return texture;
    // The wide search needs two switches: autoSearch on the factory, and autoSearch on each atlas
    // that may be used.
    if (autoSearch)
        for (const auto &[name, list] : _textureAtlasDataMap)
            for (TextureAtlasData *atlas : list)
                if (atlas->autoSearch)
                    if (TextureData *texture = atlas->getTexture(textureName))
                        return texture;
    return nullptr;
}

// Replaces one entry of a slot's display list and leaves the others as they are. Null display data
// empties the entry.
void BaseFactory::replaceDisplay(Slot *slot, DisplayData *displayData, int displayIndex) const {
    if (!slot)
        return;
    // A negative index means the display now shown, or the first if none is. Passing -1 while the
    // slot shows 2 replaces 2; while it shows -1, entry 0 is replaced.
    if (displayIndex < 0)
        displayIndex = slot->getDisplayIndex() < 0 ? 0 : slot->getDisplayIndex();
    if (displayIndex > Slot::MAX_DISPLAY_INDEX)
        return;
    slot->replaceDisplayData(displayData, displayIndex);
    std::vector<std::pair<void *, DisplayType>> list = slot->getDisplayList();
    // Grows the list up to the index: writing entry 4 of a list of two makes it five long, with 2
    // and 3 as empty images.
    if (list.size() <= static_cast<std::size_t>(displayIndex))
        list.resize(displayIndex + 1, {nullptr, DisplayType::Image});
    list[displayIndex] = _getSlotDisplay(nullptr, displayData, slot);
    slot->setDisplayList(list);
}

bool BaseFactory::replaceSlotDisplay(const std::string &dragonBonesName, const std::string &armatureName,
                                     const std::string &slotName, const std::string &displayName, Slot *slot,
                                     int displayIndex) const {
    ArmatureData *armature = getArmatureData(armatureName, dragonBonesName);
    if (!slot || !armature || !armature->defaultSkin)
        return false;
    // Searches the default skin only; displays found solely in other skins count as missing.
    DisplayData *display = armature->defaultSkin->getDisplay(slotName, displayName);
    if (!display)
        return false;
    replaceDisplay(slot, display, displayIndex);
    return true;
}

bool BaseFactory::replaceSlotDisplayList(const std::string &dragonBonesName, const std::string &armatureName,
                                         const std::string &slotName, Slot *slot) const {
    ArmatureData *armature = getArmatureData(armatureName, dragonBonesName);
    if (!slot || !armature || !armature->defaultSkin)
        return false;
    std::vector<DisplayData *> *displays = armature->defaultSkin->getDisplays(slotName);
    if (!displays)
        return false;
    // The index also advances over null displays, so each one lands at the position it has in the
    // skin.
    int index = 0;
    for (DisplayData *display : *displays)
        replaceDisplay(slot, display, index++);
    return true;
}

// Gives the armature's slots the displays of another skin, except for slots named in exclude.
// Without isOverride, slots that the skin does not list keep what they have. Returns true if at
// least one slot received a list; emptying a slot does not count.
bool BaseFactory::replaceSkin(Armature *armature, SkinData *skin, bool isOverride,
                              const std::vector<std::string> &exclude) const {
    if (!armature || !skin)
        return false;
    bool success = false;
    // Taken from the armature data the skin belongs to, which need not be the data this armature
    // was built from.
    SkinData *defaultSkin = skin->parent ? skin->parent->defaultSkin : nullptr;
    for (Slot *slot : armature->getSlots()) {
        if (std::find(exclude.begin(), exclude.end(), slot->getName()) != exclude.end())
            continue;
        std::vector<DisplayData *> *displays = skin->getDisplays(slot->getName());
        if (!displays) {
            if (defaultSkin && isOverride && defaultSkin != skin)
                displays = defaultSkin->getDisplays(slot->getName());
            if (!displays) {
                // Neither skin knows the slot, so an override empties it to keep nothing of the
                // old look.
                if (isOverride) {
                    slot->setRawDisplayDatas(nullptr);
                    slot->setDisplayList({});
                }
                continue;
            }
        }
        slot->setRawDisplayDatas(displays);
        std::vector<std::pair<void *, DisplayType>> list;
        for (DisplayData *display : *displays)
            list.push_back(_getSlotDisplay(nullptr, display, slot));
        slot->setDisplayList(list);
        success = true;
    }
    return success;
}

bool BaseFactory::replaceAnimation(Armature *armature, ArmatureData *armatureData, bool isOverride) const {
    if (!armature || !armatureData || !armature->getAnimation())
        return false;
    if (isOverride) {
        armature->getAnimation()->setAnimations(armatureData->animations);
    } else {
        // Works on a copy in which the new animations win: walk and run merged with another run
        // and jump gives the old walk, the new run, and jump. The entries are pointers, so the
        // data they come from has to stay alive while the armature plays them.
        std::map<std::string, AnimationData *> merged = armature->getAnimation()->getAnimations();
        for (const auto &[name, animation] : armatureData->animations)
            merged[name] = animation;
        armature->getAnimation()->setAnimations(merged);
    }
    return true;
}

} // namespace dragonBones
