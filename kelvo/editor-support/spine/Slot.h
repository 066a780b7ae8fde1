#pragma once
// One slot of a skeleton instance: its attachment, colours, attachment time and deform offsets.
// Main thread only.
#include "kelvo/editor-support/spine/SlotData.h"
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

class Attachment;
class Bone;
class Skeleton;

class Slot : public SpineObject {
public:
    Slot(SlotData &data, Bone &bone);

    void setToSetupPose();

    SlotData &getData() { return _data; }
    Bone &getBone() { return _bone; }
    Skeleton &getSkeleton();
    Color &getColor() { return _color; }
    Color &getDarkColor() { return _darkColor; }
    bool hasDarkColor() const { return _hasDarkColor; }
    Attachment *getAttachment() const { return _attachment; }
    // A new attachment restarts the attachment time and drops the deform offsets.
    void setAttachment(Attachment *attachment);
    int getAttachmentState() const { return _attachmentState; }
    void setAttachmentState(int v) { _attachmentState = v; }
    float getAttachmentTime() const;
    void setAttachmentTime(float time);
    Vector<float> &getDeform() { return _deform; }
    Vector<float> &getAttachmentVertices() { return _deform; }

private:
    SlotData &_data;
    Bone &_bone;
    Color _color{1, 1, 1, 1};
    Color _darkColor{0, 0, 0, 0};
    bool _hasDarkColor;
    Attachment *_attachment = nullptr;
    int _attachmentState = 0;
    float _attachmentTime = 0;
    Vector<float> _deform;
};

} // namespace spine
