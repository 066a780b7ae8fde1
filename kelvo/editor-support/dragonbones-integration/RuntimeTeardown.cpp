#include "kelvo/editor-support/dragonbones-integration/RuntimeTeardown.h"

#include "kelvo/editor-support/dragonbones-integration/KLFactory.h"
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"

#include <cstdio>
#include <typeinfo>
#include <vector>

namespace dragonBones {

std::size_t cleanupDragonBonesRuntime() {
    // A factory made by a script constructor may have made the runtime instance without a singleton.
    DragonBones *instance = KLFactory::sharedInstance();
    if (!KLFactory::isInit() && instance == nullptr)
        return 0;
    BaseObject::setPoolLimit(false);
    // The factory's maps hold their data and the instance its buffered events and objects: both
    // let go first, so that nothing refuses to go back for being held.
    if (KLFactory::isInit()) {
        KLFactory *factory = KLFactory::getFactory();
        kelvo::middleware::MiddlewareManager::getInstance()->removeTimer(factory);
        factory->clear(false);
    }
    if (instance != nullptr)
        instance->clearBuffers();

    const std::vector<BaseObject *> objects = BaseObject::getAllObjects();
    std::printf("Starting to cleanup dragonbones object, count: %d\n", static_cast<int>(objects.size()));
    // With the pool limit off nothing is deleted here, so every pointer of the copy stays valid;
    // an object its owner already gave back is skipped.
    for (BaseObject *object : objects)
        if (!object->isInPool())
            object->returnToPool();
    BaseObject::clearPool();
    KLFactory::destroyFactory();
    BaseObject::setPoolLimit(true);

    const std::vector<BaseObject *> &remaining = BaseObject::getAllObjects();
    std::printf("After cleanup, dragonbones object remained count: %d\n", static_cast<int>(remaining.size()));
    for (BaseObject *object : remaining)
        std::printf("Leak dragonbones object: %s, %p\n", typeid(*object).name(), static_cast<void *>(object));
    const std::size_t leaks = remaining.size();
    BaseObject::clearAllObjectsList();
    std::fflush(stdout);
    return leaks;
}

} // namespace dragonBones
