/*
 * Counts the users of skeleton data in two static maps: the registry holds the current data of
 * each UUID, and a second map holds data that lost its registration while still in use.
 * Registering makes an entry with one user, retaining adds one, and releasing drops one through a
 * shared helper. The maps are shared by all managers and outlast the singleton; only the destroy
 * callback belongs to a manager. A user whose data may have been replaced has to release it by
 * data pointer, or the newer data loses a user instead.
 */
#include "kelvo/editor-support/spine-kelvo-support/SkeletonDataMgr.h"

#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/AttachmentLoader.h"
#include "kelvo/editor-support/spine/SkeletonData.h"

#include <map>

namespace spine {

namespace {

// One registered UUID; its reference count is the number of users.
class SkeletonDataInfo : public kelvo::Ref {
public:
    SkeletonDataInfo(SkeletonData *data, Atlas *atlas, AttachmentLoader *loader, std::vector<int32_t> indexes,
                     std::string uuid)
        : data(data), atlas(atlas), attachmentLoader(loader), textureIndexes(std::move(indexes)), uuid(std::move(uuid)) {}
    ~SkeletonDataInfo() override {
        delete data;
        delete atlas;
        delete attachmentLoader;
    }

    SkeletonData *data;
    Atlas *atlas;
    AttachmentLoader *attachmentLoader;
    std::vector<int32_t> textureIndexes;
    std::string uuid;
};

std::map<std::string, SkeletonDataInfo *> &registry() {
    static std::map<std::string, SkeletonDataInfo *> map;
    return map;
}

// Replaced registrations that still have users, by UUID.
std::multimap<std::string, SkeletonDataInfo *> &replaced() {
    static std::multimap<std::string, SkeletonDataInfo *> map;
    return map;
}

// Drops one user of info. The last user first takes it out of its map (erase) and reports its
// textures, then the release deletes the data.
template <typename Erase>
void dropUser(SkeletonDataInfo *info, const SkeletonDataMgr::DestroyCallback &destroyed, Erase erase) {
    // The entry leaves its map before the callback runs, so a callback that asks for the UUID
    // can't find data about to be deleted. The texture indexes belong to info, so they are read
    // before the release.
    if (info->getReferenceCount() == 1) {
        erase();
        if (destroyed)
            for (int32_t index : info->textureIndexes) destroyed(index);
    }
    info->release();
}

SkeletonDataMgr *g_instance = nullptr;

} // namespace

SkeletonDataMgr *SkeletonDataMgr::getInstance() {
    if (!g_instance) {
        KelvoExtension::install();
        g_instance = new SkeletonDataMgr();
    }
    return g_instance;
}

void SkeletonDataMgr::destroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

bool SkeletonDataMgr::hasSkeletonData(const std::string &uuid) const { return registry().count(uuid) != 0; }

void SkeletonDataMgr::setSkeletonData(const std::string &uuid, SkeletonData *data, Atlas *atlas,
                                      AttachmentLoader *attachmentLoader, const std::vector<int32_t> &textureIndexes) {
    auto it = registry().find(uuid);
    if (it != registry().end()) {
        SkeletonDataInfo *old = it->second;
        // With 3 users the entry joins replaced() and the release leaves 2; its registry slot is
        // overwritten below. With 1 user the release erases it, reports its textures and deletes
        // it.
        if (old->getReferenceCount() > 1) replaced().emplace(uuid, old);
        releaseByUUID(uuid);
    }
    registry()[uuid] = new SkeletonDataInfo(data, atlas, attachmentLoader, textureIndexes, uuid);
}

void SkeletonDataMgr::releaseRegistrations() {
    std::map<std::string, SkeletonDataInfo *> registrations;
    // The registry is empty before the first release, so nothing deleted in the loop can still be
    // looked up.
    registrations.swap(registry());
    for (const auto &[uuid, info] : registrations) {
        if (info->getReferenceCount() > 1) replaced().emplace(uuid, info);
        info->release();
    }
}

SkeletonData *SkeletonDataMgr::retainByUUID(const std::string &uuid) {
    auto it = registry().find(uuid);
    if (it == registry().end()) return nullptr;
    it->second->retain();
    return it->second->data;
}

void SkeletonDataMgr::releaseByUUID(const std::string &uuid) {
    auto it = registry().find(uuid);
    if (it == registry().end()) return;
    dropUser(it->second, _destroyCallback, [&] { registry().erase(it); });
}

void SkeletonDataMgr::releaseByUUID(const std::string &uuid, SkeletonData *data) {
    auto [begin, end] = replaced().equal_range(uuid);
    for (auto it = begin; it != end; ++it) {
        // One UUID can have several replaced entries, one for each registration that was still in
        // use, so the data pointer picks the right one.
        if (it->second->data != data) continue;
        dropUser(it->second, _destroyCallback, [&] { replaced().erase(it); });
        return;
    }
    auto current = registry().find(uuid);
    if (current != registry().end() && current->second->data == data) releaseByUUID(uuid);
}

} // namespace spine
