#pragma once
// A slot of a live armature: which display it shows, its colour, blend mode, deform vertices and
// global matrix. The engine derives it and answers the display hooks, which the runtime calls in
// update() when the matching state changed.
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/ColorTransform.h"
#include "kelvo/editor-support/dragonbones/DragonBonesTypes.h"
#include "kelvo/editor-support/dragonbones/TransformObject.h"

#include <string>
#include <utility>
#include <vector>

namespace dragonBones {

class BoundingBoxData;
class DeformVertices;
class DisplayData;
class Point;
class SlotData;
class TextureData;

// The layers of the states that set a slot's display and colour in one advance (the highest first).
struct SlotShown {
    bool set = false;    // by the keys of a state that is in
    bool fading = false; // by a fading state: pulled toward the setup pose, or keyed
    int setLayer = 0;
    int fadingLayer = 0;

    void clear() { *this = SlotShown(); }
    void setBy(int layer) {
        if (!set)
            set = true, setLayer = layer;
    }
    void fadingBy(int layer) {
        if (!fading)
            fading = true, fadingLayer = layer;
    }
    bool setAbove(int layer) const { return set && setLayer > layer; }
    bool fadingAbove(int layer) const { return fading && fadingLayer > layer; }
};

class Slot : public TransformObject {
public:
    // Display indices past this are refused: outside data must not size the display list.
    static constexpr int MAX_DISPLAY_INDEX = 1023;

    std::string displayController;

    bool _displayDirty = false;
    bool _zOrderDirty = false;
    bool _visibleDirty = false;
    bool _blendModeDirty = false;
    bool _colorDirty = false;
    bool _transformDirty = false;
    bool _localMatrixDirty = true; // the display's own transform, rebuilt only when the display changes
    bool _visible = true;
    BlendMode _blendMode = BlendMode::Normal;
    int _displayIndex = -1;
    int _animationDisplayIndex = -1;
    int _zOrder = 0;
    int _cachedFrameIndex = -1;
    float _pivotX = 0.0f;
    float _pivotY = 0.0f;
    Matrix _localMatrix;
    ColorTransform _colorTransform;
    SlotShown _shown;
    BlendState _deformBlend;
    std::vector<DisplayData *> _displayDatas;
    std::vector<std::pair<void *, DisplayType>> _displayList;
    const SlotData *_slotData = nullptr;
    const std::vector<DisplayData *> *_rawDisplayDatas = nullptr;
    DisplayData *_displayData = nullptr;
    BoundingBoxData *_boundingBoxData = nullptr;
    TextureData *_textureData = nullptr;
    DeformVertices *_deformVertices = nullptr;
    void *_rawDisplay = nullptr;
    void *_meshDisplay = nullptr;
    void *_display = nullptr;
    Armature *_childArmature = nullptr;
    Bone *_parent = nullptr;

    virtual void init(const SlotData *slotData, Armature *armature, void *rawDisplay, void *meshDisplay);
    void update(int cacheFrameIndex);
    void updateTransformAndMatrix();
    void invalidUpdate();
    bool containsPoint(float x, float y);
    int intersectsSegment(float xA, float yA, float xB, float yB, Point *intersectionPointA = nullptr,
                          Point *intersectionPointB = nullptr, Point *normalRadians = nullptr);
    // Puts the display data at the index (-1: the current one), growing the list up to
    // MAX_DISPLAY_INDEX; larger indices are refused.
    void replaceDisplayData(DisplayData *value, int displayIndex = -1);
    void setRawDisplayDatas(const std::vector<DisplayData *> *value);

    bool getVisible() const { return _visible; }
    void setVisible(bool value);
    int getDisplayIndex() const { return _displayIndex; }
    void setDisplayIndex(int value);
    const std::vector<std::pair<void *, DisplayType>> &getDisplayList() const { return _displayList; }
    void setDisplayList(const std::vector<std::pair<void *, DisplayType>> &value);
    void *getDisplay() const { return _display; }
    void setDisplay(void *value, DisplayType displayType);
    void *getRawDisplay() const { return _rawDisplay; }
    void *getMeshDisplay() const { return _meshDisplay; }
    Armature *getChildArmature() const { return _childArmature; }
    void setChildArmature(Armature *value);
    const SlotData *getSlotData() const { return _slotData; }
    const std::string &getName() const;
    Bone *getParent() const { return _parent; }
    BoundingBoxData *getBoundingBoxData() const { return _boundingBoxData; }
    TextureData *getTextureData() const { return _textureData; }
    DeformVertices *getDeformVertices() const { return _deformVertices; }
    const ColorTransform &getColorTransform() const { return _colorTransform; }
    BlendMode getBlendMode() const { return _blendMode; }

    // Display hooks, in the order the engine's slot overrides them.
    virtual void _initDisplay(void *value, bool isRetain) = 0;
    virtual void _disposeDisplay(void *value, bool isRelease) = 0;
    virtual void _onUpdateDisplay() = 0;
    virtual void _addDisplay() = 0;
    virtual void _replaceDisplay(void *value, bool isArmatureDisplay) = 0;
    virtual void _removeDisplay() = 0;
    virtual void _updateZOrder() = 0;
    virtual void _updateFrame() = 0;
    virtual void _updateMesh() = 0;
    virtual void _updateTransform() = 0;
    virtual void _identityTransform() = 0;
    virtual void _updateVisible() = 0;
    virtual void _updateBlendMode() = 0;
    virtual void _updateColor() = 0;

    // Used by the animation and the armature.
    bool _setDisplayIndex(int value, bool isAnimation = false);
    bool _setZOrder(int value);
    void _setColor(const ColorTransform &value);
    void _updateDisplayData();
    void _updateDisplay();
    void _updateGlobalTransformMatrix();

protected:
    void _onClear() override;
    bool _isMeshWeighted() const;
};

} // namespace dragonBones
