/*
 * Holds the setup values that a Slot reads when it is built or reset; the bone is kept by
 * reference and must outlive this object.
 */
#pragma once
// Setup data of one slot: its bone, colours, setup attachment name and blend mode. Main thread only.
#include "kelvo/editor-support/spine/BoneData.h"

namespace spine {

enum BlendMode : unsigned int { BlendMode_Normal = 0, BlendMode_Additive = 1, BlendMode_Multiply = 2, BlendMode_Screen = 3 };

class SlotData : public SpineObject {
public:
    SlotData(int index, const String &name, BoneData &boneData) : _index(index), _name(name), _boneData(boneData) {}

    int getIndex() const { return _index; }
    const String &getName() const { return _name; }
    BoneData &getBoneData() { return _boneData; }
    Color &getColor() { return _color; }
    Color &getDarkColor() { return _darkColor; }
    bool hasDarkColor() const { return _hasDarkColor; }
    void setHasDarkColor(bool v) { _hasDarkColor = v; }
    const String &getAttachmentName() const { return _attachmentName; }
    void setAttachmentName(const String &v) { _attachmentName = v; }
    BlendMode getBlendMode() const { return _blendMode; }
    void setBlendMode(BlendMode v) { _blendMode = v; }

private:
    int _index;
    String _name;
    BoneData &_boneData;
    Color _color{1, 1, 1, 1};
    Color _darkColor{0, 0, 0, 0};
    // A Slot copies this flag once, in its constructor, so a later change does not reach slots
    // already built.
    bool _hasDarkColor = false;
    // While this is empty, Slot::setToSetupPose shows no attachment; otherwise it looks the name
    // up in the skeleton together with _index.
    String _attachmentName;
    BlendMode _blendMode = BlendMode_Normal;
};

} // namespace spine
