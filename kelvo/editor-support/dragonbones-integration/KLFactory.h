#pragma once
// The engine's DragonBones factory: parses skeleton data (JSON text or .dbbin files) and atlases,
// builds armatures whose displays are KLArmatureDisplay objects and whose slots are KLSlot objects,
// and drives the process-wide runtime instance from the middleware manager (the world clock advances
// in the update pass, its armatures render in the render pass). Main thread only.
#include "kelvo/editor-support/dragonbones/BaseFactory.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"

#include <string>

namespace dragonBones {

class IAnimatable;
class KLArmatureDisplay;

class KLFactory : public BaseFactory, public kelvo::middleware::IMiddleware {
public:
    // The singleton, created on first use.
    static KLFactory *getFactory();
    static bool isInit();
    // Deletes the runtime instance and then the singleton (each when there is one); the singleton
    // leaves the middleware manager and its script wrapper is unbound.
    static void destroyFactory();

    KLFactory();
    ~KLFactory() override;

    void update(float dt) override;
    void render(float dt) override;

    // A name already cached gives the cached data. A path containing ".dbbin" is read as a binary
    // file (null when missing); anything else is the JSON text itself.
    virtual DragonBonesData *parseDragonBonesDataByPath(const std::string &filePath, const std::string &name = "",
                                                        float scale = 1.0f);
    // Reads the file: as text when its full path contains ".json", else as binary.
    virtual DragonBonesData *loadDragonBonesData(const std::string &filePath, const std::string &name = "",
                                                 float scale = 1.0f);
    // The atlas's image path gets the folder of the atlas file.
    virtual TextureAtlasData *loadTextureAtlasData(const std::string &filePath, const std::string &name = "",
                                                   float scale = 1.0f);
    // The armature's display, or null when no armature could be built.
    virtual KLArmatureDisplay *buildArmatureDisplay(const std::string &armatureName,
                                                    const std::string &dragonBonesName = "",
                                                    const std::string &skinName = "",
                                                    const std::string &textureAtlasName = "") const;
    // The runtime instance's event manager.
    virtual KLArmatureDisplay *getSoundEventManager() const;

    // Every data entry whose name contains uuid (all for an empty one) is removed.
    void removeDragonBonesDataByUUID(const std::string &uuid, bool disposeData = true);
    // The first atlas of the name whose render texture has that real texture index, or null.
    TextureAtlasData *getTextureAtlasDataByIndex(const std::string &name, int textureIndex) const;
    // Takes that atlas off the name's list (without disposing it).
    void removeTextureAtlasDataByIndex(const std::string &name, int textureIndex);

    void removeDragonBonesData(const std::string &name, bool disposeData = true) override;
    void removeTextureAtlasData(const std::string &name, bool disposeData = true) override;
    void clear(bool disposeData = true) override;

    void add(IAnimatable *value);
    void remove(IAnimatable *value);
    // The runtime instance's clock and the instance; null without one.
    static WorldClock *getClock();
    static DragonBones *sharedInstance();
    DragonBones *getDragonBones() const;
    float getTimeScale() const;
    void setTimeScale(float value);
    // Takes the factory off the middleware manager.
    void stopSchedule();

protected:
    TextureAtlasData *_buildTextureAtlasData(TextureAtlasData *textureAtlasData, void *textureAtlas) const override;
    Armature *_buildArmature(const BuildArmaturePackage &dataPackage) const override;
    Slot *_buildSlot(const BuildArmaturePackage &dataPackage, const SlotData *slotData,
                     Armature *armature) const override;

private:
    // The process-wide instance, re-read at every use: teardown may have deleted it.
    DragonBones *instance() const;
    // filePath names the file in error lines; fullPath is where it is read.
    DragonBonesData *parseBytes(const std::string &filePath, const std::string &fullPath, const std::string &name,
                                float scale);

    std::string _prevPath;
};

} // namespace dragonBones
