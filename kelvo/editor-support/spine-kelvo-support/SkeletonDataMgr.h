#pragma once
// Skeleton data that scripts load once and share between skeletons, keyed by the asset's UUID and
// counted by its users. When a UUID's last user lets go, the entry leaves the registry, the destroy
// callback hears each texture index of its pages (so scripts may free those textures), and the
// data, its atlas and its attachment loader are deleted. Main thread only.
#include "kelvo/base/Ref.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace spine {

class Atlas;
class AttachmentLoader;
class SkeletonData;

class SkeletonDataMgr {
public:
    using DestroyCallback = std::function<void(int32_t textureIndex)>;

    static SkeletonDataMgr *getInstance();
    static void destroyInstance();

    // Managers besides the singleton share its registry but have their own destroy callback, which
    // the engine never calls.
    SkeletonDataMgr() = default;
    virtual ~SkeletonDataMgr() = default;

    bool hasSkeletonData(const std::string &uuid) const;
    // Registers the data, its atlas and loader (all owned from now on) with one user. A UUID already
    // registered gives up that registration's reference first; when others still use it, it lives
    // on apart from the registry until their last release.
    void setSkeletonData(const std::string &uuid, SkeletonData *data, Atlas *atlas, AttachmentLoader *attachmentLoader,
                         const std::vector<int32_t> &textureIndexes);
    // Adds a user; null for an unknown UUID.
    SkeletonData *retainByUUID(const std::string &uuid);
    // Removes a user of the UUID's current data; nothing for an unknown UUID.
    void releaseByUUID(const std::string &uuid);
    // Removes a user of the given data of the UUID, which may have been replaced since it was
    // retained: a skeleton gives back exactly what it took.
    void releaseByUUID(const std::string &uuid, SkeletonData *data);
    void setDestroyCallback(DestroyCallback callback) { _destroyCallback = std::move(callback); }
    // Ends every registration (at the end of the script engine life that made them) without calling
    // a destroy callback: data no skeleton uses is deleted, data still in use lives on apart from
    // the registry until its users release it.
    static void releaseRegistrations();

private:
    DestroyCallback _destroyCallback;
};

} // namespace spine
