/*
 * Loads skeleton data and atlases through the base factory's parsers, builds armatures and slots
 * from them, and ticks the one DragonBones runtime that the factories of the process share. The
 * first factory to find no runtime creates it with a retained event manager and registers itself
 * for the middleware passes; later ones just adopt it. Base class code reads a cached copy of the
 * runtime pointer, so methods here refresh that copy through instance() before calling into it.
 * destroyFactory deletes the runtime first and the singleton second; without a runtime the
 * accessors give null, or a neutral value for the time scale.
 */
#include "kelvo/editor-support/dragonbones-integration/KLFactory.h"

#include "kelvo/base/Data.h"
#include "kelvo/editor-support/dragonbones-integration/KLArmatureDisplay.h"
#include "kelvo/editor-support/dragonbones-integration/KLSlot.h"
#include "kelvo/editor-support/dragonbones-integration/KLTextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"
#include "kelvo/platform/FileUtils.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"

#include <vector>

namespace dragonBones {

using kelvo::middleware::MiddlewareManager;

namespace {

// Hands out a reference to the pointer, so callers both test and assign it; isInit can therefore
// ask for the singleton without creating it.
KLFactory *&factorySingleton() {
    static KLFactory *instance = nullptr;
    return instance;
}

DragonBones *&runtimeInstance() {
    static DragonBones *instance = nullptr;
    return instance;
}

// Every live factory: the runtime's own members read the factory's instance pointer directly, so
// each one forgets the instance when it is deleted.
std::vector<KLFactory *> &liveFactories() {
    static std::vector<KLFactory *> factories;
    return factories;
}

} // namespace

KLFactory *KLFactory::getFactory() {
    if (factorySingleton() == nullptr)
        factorySingleton() = new KLFactory();
    return factorySingleton();
}

bool KLFactory::isInit() {
    return factorySingleton() != nullptr;
}

void KLFactory::destroyFactory() {
    // The shared pointer is emptied before the delete, so code that asks for the instance while
    // the runtime is being destroyed gets null instead of a half-destroyed object.
    if (DragonBones *runtime = runtimeInstance()) {
        runtimeInstance() = nullptr;
        for (KLFactory *factory : liveFactories())
            factory->_dragonBones = nullptr;
        // Fetched while the runtime still exists and released after its deletion, so the event
        // manager outlives the runtime that refers to it. The release gives back the retain made
        // in the constructor.
        auto *eventManager = dynamic_cast<KLArmatureDisplay *>(runtime->getEventManager());
        delete runtime;
        if (eventManager != nullptr)
            eventManager->release();
    }
    if (KLFactory *factory = factorySingleton()) {
        factorySingleton() = nullptr;
        // A script may still hold the singleton's wrapper: its calls fail from now on.
        se::unbindWrapperOf(factory);
        delete factory;
    }
}

KLFactory::KLFactory() {
    if (runtimeInstance() == nullptr) {
        KLArmatureDisplay *eventManager = KLArmatureDisplay::create();
        // create() returns an autoreleased display; without this reference it would be freed while
        // the runtime still points to it.
        eventManager->retain();
        runtimeInstance() = new DragonBones(eventManager);
        // Registration happens only along with creating the runtime, so a second factory does not
        // advance the same clock twice in one frame.
        MiddlewareManager::getInstance()->addTimer(this);
    }
    _dragonBones = runtimeInstance();
    liveFactories().push_back(this);
}

KLFactory::~KLFactory() {
    // Leaving the list first keeps destroyFactory from later writing through a pointer to a
    // deleted factory.
    std::erase(liveFactories(), this);
    // The manager would otherwise tick a deleted factory.
    MiddlewareManager::getInstance()->removeTimer(this);
    _dragonBones = runtimeInstance();
    clear(false);
}

// Both refreshes the cached member and returns the current pointer. Callers that drop the result
// want the refresh alone, because the base class method they call next reads the member.
DragonBones *KLFactory::instance() const {
    // Teardown deletes the instance while other factories may live on: never keep a stale pointer.
    const_cast<KLFactory *>(this)->_dragonBones = runtimeInstance();
    return runtimeInstance();
}

void KLFactory::update(float dt) {
    if (DragonBones *runtime = instance())
        runtime->advanceTime(dt);
}

// The time step is unused: the clock has already been advanced in update, and this pass only draws
// what it holds.
void KLFactory::render(float) {
    if (DragonBones *runtime = instance())
        runtime->getClock()->render();
}

void KLFactory::add(IAnimatable *value) {
    if (WorldClock *clock = getClock())
        clock->add(value);
}

void KLFactory::remove(IAnimatable *value) {
    if (WorldClock *clock = getClock())
        clock->remove(value);
}

WorldClock *KLFactory::getClock() {
    DragonBones *runtime = runtimeInstance();
    return runtime != nullptr ? runtime->getClock() : nullptr;
}

DragonBones *KLFactory::sharedInstance() {
    return runtimeInstance();
}

DragonBones *KLFactory::getDragonBones() const {
    return instance();
}

float KLFactory::getTimeScale() const {
    WorldClock *clock = getClock();
    return clock != nullptr ? clock->timeScale : 1.0f;
}

void KLFactory::setTimeScale(float value) {
    if (WorldClock *clock = getClock())
        clock->timeScale = value;
}

void KLFactory::stopSchedule() {
    MiddlewareManager::getInstance()->removeTimer(this);
}

DragonBonesData *KLFactory::parseBytes(const std::string &filePath, const std::string &fullPath,
                                       const std::string &name, float scale) {
    const kelvo::Data bytes = kelvo::FileUtils::getInstance()->getDataFromFile(fullPath);
    if (bytes.isNull())
        return nullptr;
    // Refreshes the base class's runtime pointer before its parser runs.
    instance();
    return _parseDragonBonesData(reinterpret_cast<const char *>(bytes.getBytes()), bytes.getSize(), name, scale,
                                 filePath);
}

DragonBonesData *KLFactory::parseDragonBonesDataByPath(const std::string &filePath, const std::string &name,
                                                       float scale) {
    // An empty name cannot identify a cache entry, so unnamed data is parsed anew on each call.
    if (!name.empty()) {
        if (DragonBonesData *cached = getDragonBonesData(name))
            return cached;
    }
    if (filePath.find(".dbbin") != std::string::npos) {
        kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
        if (!files->isFileExist(filePath))
            return nullptr;
        return parseBytes(filePath, files->fullPathForFilename(filePath), name, scale);
    }
    instance();
    return parseDragonBonesData(filePath.c_str(), name, scale);
}

DragonBonesData *KLFactory::loadDragonBonesData(const std::string &filePath, const std::string &name, float scale) {
    if (!name.empty()) {
        if (DragonBonesData *cached = getDragonBonesData(name))
            return cached;
    }
    kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
    if (!files->isFileExist(filePath))
        return nullptr;
    const std::string fullPath = files->fullPathForFilename(filePath);
    // The resolved path decides the format, not the path passed in, so the test sees the name of
    // the file that is really read.
    if (fullPath.find(".json") != std::string::npos) {
        const std::string text = files->getStringFromFile(fullPath);
        instance();
        return _parseDragonBonesText(text.c_str(), name, scale, filePath);
    }
    return parseBytes(filePath, fullPath, name, scale);
}

TextureAtlasData *KLFactory::loadTextureAtlasData(const std::string &filePath, const std::string &name, float scale) {
    kelvo::FileUtils *files = kelvo::FileUtils::getInstance();
    // Must be set before parsing: _buildTextureAtlasData takes the image folder from this member,
    // not from an argument.
    _prevPath = files->fullPathForFilename(filePath);
    const std::string text = files->getStringFromFile(_prevPath);
    if (text.empty())
        return nullptr;
    instance();
    return _parseTextureAtlasData(text.c_str(), nullptr, name, scale, filePath);
}

KLArmatureDisplay *KLFactory::buildArmatureDisplay(const std::string &armatureName,
                                                   const std::string &dragonBonesName, const std::string &skinName,
                                                   const std::string &textureAtlasName) const {
    if (instance() == nullptr)
        return nullptr;
    Armature *armature = buildArmature(armatureName, dragonBonesName, skinName, textureAtlasName);
    // The downcast holds because _buildArmature gives each armature it makes a KLArmatureDisplay
    // as its proxy.
    return armature != nullptr ? static_cast<KLArmatureDisplay *>(armature->getProxy()) : nullptr;
}

KLArmatureDisplay *KLFactory::getSoundEventManager() const {
    DragonBones *runtime = instance();
    return runtime != nullptr ? dynamic_cast<KLArmatureDisplay *>(runtime->getEventManager()) : nullptr;
}

void KLFactory::removeDragonBonesDataByUUID(const std::string &uuid, bool disposeData) {
    // Names are collected first because removing an entry while walking the map would invalidate
    // the iterator in use.
    std::vector<std::string> names;
    for (const auto &[name, data] : _dragonBonesDataMap)
        if (name.find(uuid) != std::string::npos)
            names.push_back(name);
    for (const std::string &name : names)
        removeDragonBonesData(name, disposeData);
}

void KLFactory::removeDragonBonesData(const std::string &name, bool disposeData) {
    instance();
    BaseFactory::removeDragonBonesData(name, disposeData);
}

void KLFactory::removeTextureAtlasData(const std::string &name, bool disposeData) {
    instance();
    BaseFactory::removeTextureAtlasData(name, disposeData);
}

void KLFactory::clear(bool disposeData) {
    instance();
    BaseFactory::clear(disposeData);
}

TextureAtlasData *KLFactory::getTextureAtlasDataByIndex(const std::string &name, int textureIndex) const {
    auto found = _textureAtlasDataMap.find(name);
    if (found == _textureAtlasDataMap.end())
        return nullptr;
    for (TextureAtlasData *atlas : found->second) {
        auto *engineAtlas = static_cast<KLTextureAtlasData *>(atlas);
        // Atlases without a render texture have no index to compare and are passed over.
        if (engineAtlas->getRenderTexture() != nullptr &&
            engineAtlas->getRenderTexture()->getRealTextureIndex() == textureIndex)
            return atlas;
    }
    return nullptr;
}

void KLFactory::removeTextureAtlasDataByIndex(const std::string &name, int textureIndex) {
    auto found = _textureAtlasDataMap.find(name);
    if (found == _textureAtlasDataMap.end())
        return;
    std::vector<TextureAtlasData *> &list = found->second;
    for (auto it = list.begin(); it != list.end(); ++it) {
        auto *engineAtlas = static_cast<KLTextureAtlasData *>(*it);
        if (engineAtlas->getRenderTexture() != nullptr &&
            engineAtlas->getRenderTexture()->getRealTextureIndex() == textureIndex) {
            (*it)->_setOwner(nullptr);
            // Erasing invalidates the iterator, so the loop has to stop here; at most one atlas is
            // removed per call.
            list.erase(it);
            break;
        }
    }
    // Drops the name with its last atlas, so no empty list stays behind. The map iterator is still
    // valid, since only the vector inside the entry changed.
    if (list.empty())
        _textureAtlasDataMap.erase(found);
}

// Works in two modes: without data it supplies a blank pooled object to be filled, and with data
// it completes the image path and attaches the texture if one is given.
TextureAtlasData *KLFactory::_buildTextureAtlasData(TextureAtlasData *textureAtlasData, void *textureAtlas) const {
    if (textureAtlasData == nullptr)
        return BaseObject::borrowObject<KLTextureAtlasData>();
    // The folder is kept with its slash: "res/hero/tex.json" and an image path "tex.png" give
    // "res/hero/tex.png". A path without a slash leaves the image path as it was parsed.
    const std::size_t slash = _prevPath.rfind('/');
    if (slash != std::string::npos)
        textureAtlasData->imagePath = _prevPath.substr(0, slash + 1) + textureAtlasData->imagePath;
    if (textureAtlas != nullptr)
        static_cast<KLTextureAtlasData *>(textureAtlasData)
            ->setRenderTexture(static_cast<kelvo::middleware::Texture2D *>(textureAtlas));
    return textureAtlasData;
}

Armature *KLFactory::_buildArmature(const BuildArmaturePackage &dataPackage) const {
    DragonBones *runtime = instance();
    if (runtime == nullptr)
        return nullptr;
    auto *armature = BaseObject::borrowObject<Armature>();
    // The display comes autoreleased, so the reference taken on the next line is what keeps it
    // alive for the armature until dbClear gives it up. The same object serves as both proxy and
    // display.
    KLArmatureDisplay *display = KLArmatureDisplay::create();
    display->retainForArmature();
    armature->init(dataPackage.armature, display, display, runtime);
    return armature;
}

Slot *KLFactory::_buildSlot(const BuildArmaturePackage &, const SlotData *slotData, Armature *armature) const {
    // The slot stands in for both its plain and its mesh display, since it holds the vertices
    // itself and has no separate display object.
    auto *slot = BaseObject::borrowObject<KLSlot>();
    slot->init(slotData, armature, slot, slot);
    return slot;
}

} // namespace dragonBones
