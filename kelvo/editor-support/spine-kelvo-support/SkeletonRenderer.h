#pragma once
// Draws one Spine skeleton through the shared middleware mesh buffers: every frame inside the
// middleware manager's render pass the visible region and mesh attachments become vertices and
// 16-bit indices (coloured, clipped, optionally moved by a vertex effect), runs with one texture and
// blend mode become one index range of the node's custom assembler with an effect of their own, and
// on request debug geometry goes into a float typed array that scripts read. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/base/math/Geometry.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"

#include <memory>
#include <string>

namespace se {
class Object;
}

namespace kelvo::middleware {
class IOTypedArray;
}

namespace kelvo::renderer {
class Effect;
class NodeProxy;
} // namespace kelvo::renderer

namespace spine {

class Atlas;
class Attachment;
class Bone;
class KelvoAtlasAttachmentLoader;
class Skeleton;
class SkeletonClipping;
class SkeletonData;
class Slot;
class VertexEffectDelegate;

class SkeletonRenderer : public kelvo::middleware::IMiddleware, public kelvo::Ref {
public:
    // Bytes of the debug typed array.
    static constexpr std::size_t kMaxDebugBufferSize = 409600;

    // A new empty renderer, autoreleased.
    static SkeletonRenderer *create();

    SkeletonRenderer();
    SkeletonRenderer(Skeleton *skeleton, bool ownsSkeleton = false, bool ownsSkeletonData = false,
                     bool ownsAtlas = false);
    explicit SkeletonRenderer(SkeletonData *skeletonData, bool ownsSkeletonData = false);
    SkeletonRenderer(const std::string &skeletonDataFile, Atlas *atlas, float scale = 1);
    SkeletonRenderer(const std::string &skeletonDataFile, const std::string &atlasFile, float scale = 1);
    ~SkeletonRenderer() override;

    void update(float deltaTime) override;
    void render(float deltaTime) override;
    // Bounds of every region and mesh attachment's world vertices; all zero without any.
    virtual kelvo::Rect getBoundingBox();
    virtual void beginSchedule();
    // Off the manager's list; an existing debug buffer is rewound and zeroed.
    virtual void stopSchedule();
    // Clipper, setup pose, world transform, schedule. Without a skeleton only the clipper and schedule.
    virtual void initialize();

    void onEnable();
    void onDisable();

    void initWithSkeleton(Skeleton *skeleton, bool ownsSkeleton = false, bool ownsSkeletonData = false,
                          bool ownsAtlas = false);
    void initWithJsonFile(const std::string &skeletonDataFile, Atlas *atlas, float scale = 1);
    void initWithJsonFile(const std::string &skeletonDataFile, const std::string &atlasFile, float scale = 1);
    void initWithBinaryFile(const std::string &skeletonDataFile, Atlas *atlas, float scale = 1);
    void initWithBinaryFile(const std::string &skeletonDataFile, const std::string &atlasFile, float scale = 1);
    // The data registered under the UUID (retained until destruction); an unknown UUID gives no skeleton.
    void initWithUUID(const std::string &uuid);
    // A skeleton over the data; null data logs one line and changes nothing.
    void setSkeletonData(SkeletonData *skeletonData, bool ownsSkeletonData);

    void updateWorldTransform();
    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();
    Bone *findBone(const std::string &boneName) const;
    Slot *findSlot(const std::string &slotName) const;
    // An empty name removes the skin; an unknown one changes nothing.
    void setSkin(const std::string &skinName);
    void setSkin(const char *skinName);
    // From the current skin, else the default skin.
    Attachment *getAttachment(const std::string &slotName, const std::string &attachmentName) const;
    // Sets the slot's attachment (an empty name clears it); false for an unknown slot or attachment.
    bool setAttachment(const std::string &slotName, const std::string &attachmentName);
    bool setAttachment(const std::string &slotName, const char *attachmentName);
    Skeleton *getSkeleton() const { return _skeleton; }

    void setTimeScale(float scale) { _timeScale = scale; }
    float getTimeScale() const { return _timeScale; }
    void paused(bool value) { _paused = value; }
    bool isPaused() const { return _paused; }
    void setColor(kelvo::Color4B color);
    void setBatchEnabled(bool enabled) { _batch = enabled; }
    void setDebugBonesEnabled(bool enabled) { _debugBones = enabled; }
    void setDebugSlotsEnabled(bool enabled) { _debugSlots = enabled; }
    void setDebugMeshEnabled(bool enabled) { _debugMesh = enabled; }
    void setOpacityModifyRGB(bool value) { _premultipliedAlpha = value; }
    bool isOpacityModifyRGB() const { return _premultipliedAlpha; }
    void setUseTint(bool enabled) { _useTint = enabled; }
    void setVertexEffectDelegate(VertexEffectDelegate *effectDelegate);
    // -1 for no limit on either side.
    void setSlotsRange(int startSlotIndex, int endSlotIndex);
    // The debug typed array, or null before the first frame drawn with debug output.
    se::Object *getDebugData() const;
    void setEffect(kelvo::renderer::Effect *effect);
    void bindNodeProxy(kelvo::renderer::NodeProxy *node);
    const std::string &getUUID() const { return _uuid; }

protected:
    void readSkeletonFile(const std::string &skeletonDataFile, Atlas *atlas, bool ownsAtlas, float scale, bool binary);
    void makeSkeleton(SkeletonData *skeletonData, bool ownsSkeletonData);
    // Frees what the renderer owns (skeleton, data with its atlas and loader, its use of registered
    // data) before an initialiser takes new ones; the skeleton or data being adopted again is kept.
    virtual void releaseOwned(const Skeleton *keepSkeleton, const SkeletonData *keepData);

    bool _ownsSkeletonData = false;
    bool _ownsSkeleton = false;
    bool _ownsAtlas = false;
    Atlas *_atlas = nullptr;
    KelvoAtlasAttachmentLoader *_attachmentLoader = nullptr;
    Skeleton *_skeleton = nullptr;
    kelvo::RefPtr<VertexEffectDelegate> _effectDelegate;
    float _timeScale = 1;
    bool _paused = false;
    bool _batch = false;
    bool _debugMesh = false;
    bool _debugSlots = false;
    bool _debugBones = false;
    kelvo::Color4F _nodeColor{1, 1, 1, 1};
    bool _premultipliedAlpha = false;
    SkeletonClipping *_clipper = nullptr;
    bool _useTint = false;
    std::string _uuid;
    SkeletonData *_uuidData = nullptr; // what initWithUUID retained, given back exactly
    int _startSlotIndex = -1;
    int _endSlotIndex = -1;
    std::unique_ptr<kelvo::middleware::IOTypedArray> _debugBuffer;
    kelvo::RefPtr<kelvo::renderer::NodeProxy> _nodeProxy;
    kelvo::RefPtr<kelvo::renderer::Effect> _effect;
    bool _oversizeLogged = false;
};

} // namespace spine
