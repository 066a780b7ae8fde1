/*
 * Keeps a slot's live state, reset from its SlotData, and measures attachment time against the
 * skeleton's clock.
 */
#include "kelvo/editor-support/spine/Slot.h"

#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/Skeleton.h"

namespace spine {

Slot::Slot(SlotData &data, Bone &bone) : _data(data), _bone(bone), _hasDarkColor(data.hasDarkColor()) {
    setToSetupPose();
}

Skeleton &Slot::getSkeleton() { return _bone.getSkeleton(); }

void Slot::setToSetupPose() {
    _color.set(_data.getColor());
    if (_hasDarkColor) _darkColor.set(_data.getDarkColor());
    const String &name = _data.getAttachmentName();
    if (name.isEmpty()) {
        setAttachment(nullptr);
    } else {
        // Cleared first so that setAttachment does not return early when the setup attachment is
        // already showing, which would keep its old deform offsets and time.
        _attachment = nullptr;
        setAttachment(getSkeleton().getAttachment(_data.getIndex(), name));
    }
}

void Slot::setAttachment(Attachment *attachment) {
    if (_attachment == attachment) return;
    _attachment = attachment;
    _attachmentTime = getSkeleton().getTime();
    _deform.clear();
}

float Slot::getAttachmentTime() const { return _bone.getSkeleton().getTime() - _attachmentTime; }

// Stores a start time: at skeleton time 5, passing 2 stores 3, and at time 6 the getter returns 3.
void Slot::setAttachmentTime(float time) { _attachmentTime = _bone.getSkeleton().getTime() - time; }

} // namespace spine
