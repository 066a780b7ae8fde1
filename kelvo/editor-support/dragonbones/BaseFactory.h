#pragma once
// Parses skeleton and atlas data, keeps them by name and builds armatures from them. The engine's
// factory derives it and supplies the three hooks that make its atlas, armature and slot objects.
// Script thread only.
#include "kelvo/editor-support/dragonbones/DragonBonesTypes.h"
#include "kelvo/editor-support/dragonbones/JSONDataParser.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dragonBones {

class Armature;
class ArmatureData;
class DisplayData;
class DragonBones;
class DragonBonesData;
class SkinData;
class Slot;
class SlotData;
class TextureAtlasData;
class TextureData;
class WorldClock;

class BuildArmaturePackage {
public:
    std::string dataName;
    std::string textureAtlasName;
    DragonBonesData *data = nullptr;
    ArmatureData *armature = nullptr;
    SkinData *skin = nullptr;
};

class BaseFactory {
public:
    explicit BaseFactory(DataParser *dataParser = nullptr);
    virtual ~BaseFactory();
    BaseFactory(const BaseFactory &) = delete;
    BaseFactory &operator=(const BaseFactory &) = delete;

    bool autoSearch = false;

    // Text (JSON) up to its terminating zero. A .dbbin buffer needs its size: use the overload.
    virtual DragonBonesData *parseDragonBonesData(const char *rawData, const std::string &name = "",
                                                  float scale = 1.0f);
    virtual DragonBonesData *parseDragonBonesData(const char *rawData, std::size_t size, const std::string &name,
                                                  float scale);
    virtual TextureAtlasData *parseTextureAtlasData(const char *rawData, void *textureAtlas,
                                                    const std::string &name = "", float scale = 1.0f);
    void addDragonBonesData(DragonBonesData *data, const std::string &name = "");
    virtual void removeDragonBonesData(const std::string &name, bool disposeData = true);
    void addTextureAtlasData(TextureAtlasData *data, const std::string &name = "");
    virtual void removeTextureAtlasData(const std::string &name, bool disposeData = true);
    DragonBonesData *getDragonBonesData(const std::string &name) const;
    std::vector<TextureAtlasData *> *getTextureAtlasData(const std::string &name);
    ArmatureData *getArmatureData(const std::string &name, const std::string &dragonBonesName = "") const;
    virtual void clear(bool disposeData = true);
    virtual Armature *buildArmature(const std::string &armatureName, const std::string &dragonBonesName = "",
                                    const std::string &skinName = "", const std::string &textureAtlasName = "") const;
    virtual void replaceDisplay(Slot *slot, DisplayData *displayData, int displayIndex = -1) const;
    bool replaceSlotDisplay(const std::string &dragonBonesName, const std::string &armatureName,
                            const std::string &slotName, const std::string &displayName, Slot *slot,
                            int displayIndex = -1) const;
    bool replaceSlotDisplayList(const std::string &dragonBonesName, const std::string &armatureName,
                                const std::string &slotName, Slot *slot) const;
    bool replaceSkin(Armature *armature, SkinData *skin, bool isOverride = false,
                     const std::vector<std::string> &exclude = {}) const;
    bool changeSkin(Armature *armature, SkinData *skin, const std::vector<std::string> &exclude = {}) const {
        return replaceSkin(armature, skin, false, exclude);
    }
    bool replaceAnimation(Armature *armature, ArmatureData *armatureData, bool isOverride = true) const;
    const std::map<std::string, DragonBonesData *> &getAllDragonBonesData() const { return _dragonBonesDataMap; }
    const std::map<std::string, std::vector<TextureAtlasData *>> &getAllTextureAtlasData() const {
        return _textureAtlasDataMap;
    }
    WorldClock *getClock() const;

protected:
    // The three hooks: a new atlas of the engine's kind (textureAtlasData null) or the completion of
    // one; an armature with its proxy; a slot.
    virtual TextureAtlasData *_buildTextureAtlasData(TextureAtlasData *textureAtlasData, void *textureAtlas) const = 0;
    virtual Armature *_buildArmature(const BuildArmaturePackage &dataPackage) const = 0;
    virtual Slot *_buildSlot(const BuildArmaturePackage &dataPackage, const SlotData *slotData,
                             Armature *armature) const = 0;

    // As the public forms, with source naming the input in error lines (a file; otherwise the name).
    DragonBonesData *_parseDragonBonesText(const char *rawData, const std::string &name, float scale,
                                           const std::string &source);
    DragonBonesData *_parseDragonBonesData(const char *rawData, std::size_t size, const std::string &name, float scale,
                                           const std::string &source);
    TextureAtlasData *_parseTextureAtlasData(const char *rawData, void *textureAtlas, const std::string &name,
                                             float scale, const std::string &source);

    bool _fillBuildArmaturePackage(BuildArmaturePackage &dataPackage, const std::string &dragonBonesName,
                                   const std::string &armatureName, const std::string &skinName,
                                   const std::string &textureAtlasName) const;
    void _buildBones(const BuildArmaturePackage &dataPackage, Armature *armature) const;
    void _buildSlots(const BuildArmaturePackage &dataPackage, Armature *armature) const;
    void _buildConstraints(const BuildArmaturePackage &dataPackage, Armature *armature) const;
    Armature *_buildChildArmature(const BuildArmaturePackage *dataPackage, Slot *slot, DisplayData *displayData) const;
    std::pair<void *, DisplayType> _getSlotDisplay(const BuildArmaturePackage *dataPackage, DisplayData *displayData,
                                                   Slot *slot) const;
    TextureData *_getTextureData(const std::string &textureAtlasName, const std::string &textureName) const;

    std::map<std::string, DragonBonesData *> _dragonBonesDataMap;
    std::map<std::string, std::vector<TextureAtlasData *>> _textureAtlasDataMap;
    DragonBones *_dragonBones = nullptr;
    DataParser *_dataParser = nullptr;

private:
    JSONDataParser _defaultParser;
    // Child armatures nest: a file naming itself must not recurse forever, nor one of many slots each
    // showing an armature of many slots multiply without bound.
    mutable int _buildDepth = 0;
    mutable int _childBudget = 0;
};

} // namespace dragonBones
