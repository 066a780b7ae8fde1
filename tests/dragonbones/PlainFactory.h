#pragma once
// A DragonBones factory with plain hooks, for the runtime's tests, fuzz targets and benchmarks:
// textures and atlases that hold nothing, slots of type SlotT, and a proxy of type ProxyT for each
// armature it builds, kept (as the armature's display too) as long as the factory.
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/BaseFactory.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"

#include <memory>
#include <vector>

namespace dbtest {

class PlainTextureData : public dragonBones::TextureData {
    DRAGONBONES_BIND_CLASS_TYPE(PlainTextureData)
};

class PlainAtlasData : public dragonBones::TextureAtlasData {
    DRAGONBONES_BIND_CLASS_TYPE(PlainAtlasData)
public:
    dragonBones::TextureData *createTexture() const override {
        return dragonBones::BaseObject::borrowObject<PlainTextureData>();
    }
};

template <class SlotT, class ProxyT> class PlainFactory : public dragonBones::BaseFactory {
public:
    PlainFactory() : _instance(nullptr) { _dragonBones = &_instance; }

    dragonBones::DragonBones &instance() { return _instance; }

    mutable std::vector<std::unique_ptr<ProxyT>> proxies;

protected:
    dragonBones::TextureAtlasData *_buildTextureAtlasData(dragonBones::TextureAtlasData *atlas, void *) const override {
        return atlas ? atlas : dragonBones::BaseObject::borrowObject<PlainAtlasData>();
    }
    dragonBones::Armature *_buildArmature(const dragonBones::BuildArmaturePackage &package) const override {
        auto *armature = dragonBones::BaseObject::borrowObject<dragonBones::Armature>();
        proxies.push_back(std::make_unique<ProxyT>());
        armature->init(package.armature, proxies.back().get(), proxies.back().get(),
                       const_cast<dragonBones::DragonBones *>(&_instance));
        return armature;
    }
    dragonBones::Slot *_buildSlot(const dragonBones::BuildArmaturePackage &, const dragonBones::SlotData *slotData,
                                  dragonBones::Armature *armature) const override {
        auto *slot = dragonBones::BaseObject::borrowObject<SlotT>();
        slot->init(slotData, armature, slot, slot);
        return slot;
    }

private:
    // Declared last to end first: its armatures may still reach their proxies as it ends.
    dragonBones::DragonBones _instance;
};

} // namespace dbtest
