#pragma once
// A posable instance of skeleton data: bones, slots, constraints, draw order and current skin.
// Main thread only.
#include "kelvo/editor-support/spine/Color.h"
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

class Attachment;
class Bone;
class IkConstraint;
class PathAttachment;
class PathConstraint;
class SkeletonData;
class Skin;
class Slot;
class TransformConstraint;
class Updatable;

class Skeleton : public SpineObject {
public:
    explicit Skeleton(SkeletonData *skeletonData);
    ~Skeleton() override;

    // Rebuilds the update order; needed after bones, constraints or the skin change.
    void updateCache();
    void printUpdateCache();
    void updateWorldTransform();

    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();

    Bone *findBone(const String &boneName);
    int findBoneIndex(const String &boneName);
    Slot *findSlot(const String &slotName);
    int findSlotIndex(const String &slotName);

    // An unknown name changes nothing; an empty name removes the skin.
    void setSkin(const String &skinName);
    void setSkin(Skin *newSkin);

    Attachment *getAttachment(const String &slotName, const String &attachmentName);
    // Current skin first, then the default skin; null for a slot index outside the skeleton.
    Attachment *getAttachment(int slotIndex, const String &attachmentName);
    // An empty attachment name clears the slot. Unknown slot or attachment names change nothing
    // and give false.
    bool setAttachment(const String &slotName, const String &attachmentName);

    IkConstraint *findIkConstraint(const String &constraintName);
    TransformConstraint *findTransformConstraint(const String &constraintName);
    PathConstraint *findPathConstraint(const String &constraintName);

    void update(float delta);

    // Axis-aligned bounds of the visible region and mesh attachments.
    void getBounds(float &outX, float &outY, float &outWidth, float &outHeight, Vector<float> &outVertexBuffer);

    Bone *getRootBone();
    SkeletonData *getData() { return _data; }
    Vector<Bone *> &getBones() { return _bones; }
    Vector<Updatable *> &getUpdateCacheList() { return _updateCache; }
    Vector<Slot *> &getSlots() { return _slots; }
    Vector<Slot *> &getDrawOrder() { return _drawOrder; }
    Vector<IkConstraint *> &getIkConstraints() { return _ikConstraints; }
    Vector<PathConstraint *> &getPathConstraints() { return _pathConstraints; }
    Vector<TransformConstraint *> &getTransformConstraints() { return _transformConstraints; }
    Skin *getSkin() { return _skin; }
    Color &getColor() { return _color; }
    float getTime() const { return _time; }
    void setTime(float v) { _time = v; }
    void setPosition(float x, float y) { _x = x, _y = y; }
    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }

private:
    void sortIkConstraint(IkConstraint *constraint);
    void sortPathConstraint(PathConstraint *constraint);
    void sortTransformConstraint(TransformConstraint *constraint);
    void sortPathConstraintAttachment(Skin *skin, size_t slotIndex, Bone &slotBone);
    void sortPathConstraintAttachment(Attachment *attachment, Bone &slotBone);
    void sortBone(Bone *bone);
    void sortReset(Vector<Bone *> &bones);
    bool constraintActive(bool skinRequired, const void *data);

    SkeletonData *_data;
    Vector<Bone *> _bones;
    Vector<Slot *> _slots;
    Vector<Slot *> _drawOrder;
    Vector<IkConstraint *> _ikConstraints;
    Vector<TransformConstraint *> _transformConstraints;
    Vector<PathConstraint *> _pathConstraints;
    Vector<Updatable *> _updateCache;
    Vector<Bone *> _updateCacheReset;
    Skin *_skin = nullptr;
    Color _color{1, 1, 1, 1};
    float _time = 0, _scaleX = 1, _scaleY = 1, _x = 0, _y = 0;
};

} // namespace spine
