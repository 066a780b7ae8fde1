#include "kelvo/editor-support/dragonbones/Slot.h"

#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/BoundingBoxData.h"
#include "kelvo/editor-support/dragonbones/DeformVertices.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/UserData.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

void Slot::init(const SlotData *slotData, Armature *armature, void *rawDisplay, void *meshDisplay) {
    if (_slotData)
        return;
    _slotData = slotData;
    _armature = armature;
    _parent = armature->getBone(slotData->parent->name);
    _visibleDirty = true;
    _blendModeDirty = true;
    _colorDirty = true;
    _blendMode = slotData->blendMode;
    _zOrder = slotData->zOrder;
    _colorTransform = slotData->color ? *slotData->color : ColorTransform();
    _rawDisplay = rawDisplay;
    _meshDisplay = meshDisplay;
    userData = slotData->userData;
    _deformVertices = BaseObject::borrowObject<DeformVertices>();
    _initDisplay(_rawDisplay, false);
    if (_meshDisplay != _rawDisplay)
        _initDisplay(_meshDisplay, false);
}

const std::string &Slot::getName() const {
    static const std::string empty;
    return _slotData ? _slotData->name : empty;
}

bool Slot::_isMeshWeighted() const {
    return _deformVertices && _deformVertices->verticesData && _deformVertices->verticesData->weight;
}

void Slot::setRawDisplayDatas(const std::vector<DisplayData *> *value) {
    if (_rawDisplayDatas == value)
        return;
    _rawDisplayDatas = value;
    _displayDatas.clear();
    if (value)
        _displayDatas.assign(value->begin(), value->end());
    _displayDirty = true;
}

void Slot::replaceDisplayData(DisplayData *value, int displayIndex) {
    if (displayIndex < 0)
        displayIndex = _displayIndex < 0 ? 0 : _displayIndex;
    if (displayIndex > MAX_DISPLAY_INDEX)
        return; // a script's index must not size the list
    if (static_cast<std::size_t>(displayIndex) >= _displayDatas.size())
        _displayDatas.resize(displayIndex + 1, nullptr);
    _displayDatas[displayIndex] = value;
    if (displayIndex == _displayIndex)
        _displayDirty = true;
}

void Slot::setVisible(bool value) {
    if (_visible == value)
        return;
    _visible = value;
    _updateVisible();
}

bool Slot::_setDisplayIndex(int value, bool isAnimation) {
    if (isAnimation) {
        if (_animationDisplayIndex == value)
            return false;
        _animationDisplayIndex = value;
    }
    if (_displayIndex == value)
        return false;
    _displayIndex = value;
    _displayDirty = true;
    return true;
}

void Slot::setDisplayIndex(int value) {
    if (_setDisplayIndex(value))
        update(-1);
}

void Slot::setDisplayList(const std::vector<std::pair<void *, DisplayType>> &value) {
    _displayList = value;
    if (_displayList.size() > static_cast<std::size_t>(MAX_DISPLAY_INDEX) + 1)
        _displayList.resize(MAX_DISPLAY_INDEX + 1);
    _displayDirty = true;
}

void Slot::setDisplay(void *value, DisplayType displayType) {
    if (_display == value)
        return;
    if (_displayIndex < 0) {
        if (!_displayList.empty())
            return;
        _displayIndex = 0;
    }
    if (static_cast<std::size_t>(_displayIndex) >= _displayList.size())
        _displayList.resize(_displayIndex + 1, {nullptr, DisplayType::Image});
    _displayList[_displayIndex] = {value, displayType};
    _updateDisplayData();
    _updateDisplay();
}

void Slot::setChildArmature(Armature *value) {
    if (_childArmature == value)
        return;
    setDisplay(value, DisplayType::Armature);
}

void Slot::_setColor(const ColorTransform &value) {
    if (_colorTransform == value)
        return;
    _colorTransform = value;
    _colorDirty = true;
}

bool Slot::_setZOrder(int value) {
    _zOrder = value;
    _zOrderDirty = true;
    return true;
}

void Slot::_updateDisplayData() {
    const bool inRange = _displayIndex >= 0 && static_cast<std::size_t>(_displayIndex) < _displayDatas.size();
    DisplayData *displayData = inRange ? _displayDatas[_displayIndex] : nullptr;
    _displayData = displayData;
    TextureData *texture = nullptr;
    const VerticesData *vertices = nullptr;
    _boundingBoxData = nullptr;
    if (displayData) {
        switch (displayData->type) {
        case DisplayType::Image:
            texture = static_cast<ImageDisplayData *>(displayData)->texture;
            break;
        case DisplayType::Mesh:
            texture = static_cast<MeshDisplayData *>(displayData)->texture;
            vertices = &static_cast<MeshDisplayData *>(displayData)->vertices;
            break;
        case DisplayType::BoundingBox:
            _boundingBoxData = static_cast<BoundingBoxDisplayData *>(displayData)->boundingBox;
            break;
        default:
            break;
        }
    }
    // A replaced texture looks its regions up by name in the replacement atlas.
    if (texture && _armature && _armature->_replaceTextureAtlasData) {
        if (TextureData *replaced = _armature->_replaceTextureAtlasData->getTexture(texture->name))
            texture = replaced;
    }
    _textureData = texture;

    if (_deformVertices) {
        const VerticesData *previous = _deformVertices->verticesData;
        const bool sameGeometry = previous && vertices && previous->data == vertices->data &&
                                  previous->offset == vertices->offset && vertices->inheritDeform;
        if (previous != vertices && !sameGeometry)
            _deformVertices->init(vertices, _armature);
        else if (previous != vertices)
            _deformVertices->verticesData = vertices;
    }

    _pivotX = _pivotY = 0.0f;
    if (displayData && displayData->type == DisplayType::Image && texture) {
        const auto *image = static_cast<ImageDisplayData *>(displayData);
        const Rectangle &region = texture->region;
        const Rectangle *frame = texture->frame;
        const float width = frame ? frame->width : region.width;
        const float height = frame ? frame->height : region.height;
        // Distance from the region's top-left corner to the origin, in the files' y-down space.
        _pivotX = image->pivot.x * width + (frame ? frame->x : 0.0f);
        _pivotY = image->pivot.y * height + (frame ? frame->y : 0.0f);
        // Drawn with y up, the image's vertices start at its bottom edge.
        if (!DragonBones::yDown)
            _pivotY = region.height - _pivotY;
    }
    origin = displayData ? &displayData->transform : nullptr;
    _localMatrixDirty = true;
    _transformDirty = true;
}

void Slot::_updateDisplay() {
    void *previous = _display;
    Armature *previousChild = _childArmature;
    const bool inRange = _displayIndex >= 0 && static_cast<std::size_t>(_displayIndex) < _displayList.size();
    const std::pair<void *, DisplayType> entry =
        inRange ? _displayList[_displayIndex] : std::pair<void *, DisplayType>{nullptr, DisplayType::None};
    _display = entry.first;
    _childArmature = entry.second == DisplayType::Armature ? static_cast<Armature *>(entry.first) : nullptr;

    if (_display != previous) {
        if (previous && !_display)
            _removeDisplay();
        else if (!previous && _display)
            _addDisplay();
        else if (previous && _display)
            _replaceDisplay(previous, previousChild != nullptr);
    }
    if (_childArmature != previousChild) {
        if (previousChild && previousChild->getParent() == this)
            previousChild->_setParent(nullptr);
        if (_childArmature) {
            _childArmature->_setParent(this);
            _childArmature->setClock(nullptr); // the parent slot advances it
            // The child plays the actions of its display data, else its own default.
            const auto *data = _displayData && _displayData->type == DisplayType::Armature
                                   ? static_cast<const ArmatureDisplayData *>(_displayData)
                                   : nullptr;
            if (data)
                _childArmature->inheritAnimation = data->inheritAnimation;
            if (data && !data->actions.empty()) {
                for (const ActionData *action : data->actions)
                    _childArmature->_bufferAction(action, false);
            } else if (_childArmature->getAnimation()) {
                _childArmature->getAnimation()->play();
            }
        }
    }
    if (_display && _display != _childArmature)
        _updateFrame();
    _visibleDirty = true;
    _blendModeDirty = true;
    _colorDirty = true;
    _transformDirty = true;
}

void Slot::_updateGlobalTransformMatrix() {
    if (!_parent)
        return;
    if (origin) {
        if (_localMatrixDirty) {
            origin->toMatrix(_localMatrix);
            _localMatrixDirty = false;
        }
        globalTransformMatrix = _localMatrix;
        globalTransformMatrix.concat(_parent->globalTransformMatrix);
    } else {
        _localMatrix.identity();
        globalTransformMatrix = _parent->globalTransformMatrix;
    }
    _globalDirty = true;
}

void Slot::updateTransformAndMatrix() {
    _updateGlobalTransformMatrix();
    updateGlobalTransform();
}

void Slot::invalidUpdate() {
    _displayDirty = true;
    _transformDirty = true;
}

void Slot::update(int cacheFrameIndex) {
    _cachedFrameIndex = cacheFrameIndex;
    if (!_slotData)
        return;
    if (_displayDirty) {
        _displayDirty = false;
        _updateDisplayData();
        _updateDisplay();
    }
    if (_zOrderDirty) {
        _zOrderDirty = false;
        _updateZOrder();
    }
    if (_blendModeDirty) {
        _blendModeDirty = false;
        _updateBlendMode();
    }
    if (_colorDirty) {
        _colorDirty = false;
        _updateColor();
    }
    if (_visibleDirty) {
        _visibleDirty = false;
        _updateVisible();
    }
    if (!_display)
        return;
    const bool isMesh =
        _display == _meshDisplay && _deformVertices && _deformVertices->verticesData && _display != _childArmature;
    if (isMesh) {
        const bool weighted = _isMeshWeighted();
        if (_deformVertices->verticesDirty || (weighted && _deformVertices->isBonesUpdate())) {
            _deformVertices->verticesDirty = false;
            _updateMesh();
        }
        if (weighted) {
            // Weighted vertices are placed by their bones; the slot itself adds nothing.
            _transformDirty = false;
            _identityTransform();
            return;
        }
    }
    _transformDirty = false;
    _updateGlobalTransformMatrix();
    _updateTransform();
}

bool Slot::containsPoint(float x, float y) {
    if (!_boundingBoxData)
        return false;
    updateTransformAndMatrix();
    Matrix inverse = globalTransformMatrix;
    inverse.invert();
    Point local;
    inverse.transformPoint(x, y, local);
    return _boundingBoxData->containsPoint(local.x, local.y);
}

int Slot::intersectsSegment(float xA, float yA, float xB, float yB, Point *intersectionPointA,
                            Point *intersectionPointB, Point *normalRadians) {
    if (!_boundingBoxData)
        return 0;
    updateTransformAndMatrix();
    Matrix inverse = globalTransformMatrix;
    inverse.invert();
    Point a, b;
    inverse.transformPoint(xA, yA, a);
    inverse.transformPoint(xB, yB, b);
    const int count =
        _boundingBoxData->intersectsSegment(a.x, a.y, b.x, b.y, intersectionPointA, intersectionPointB, normalRadians);
    if (count > 0) {
        if (intersectionPointA)
            globalTransformMatrix.transformPoint(intersectionPointA->x, intersectionPointA->y, *intersectionPointA);
        if (intersectionPointB)
            globalTransformMatrix.transformPoint(intersectionPointB->x, intersectionPointB->y, *intersectionPointB);
        if (normalRadians) {
            Point n;
            globalTransformMatrix.transformPoint(std::cos(normalRadians->x), std::sin(normalRadians->x), n, true);
            normalRadians->x = std::atan2(n.y, n.x);
            globalTransformMatrix.transformPoint(std::cos(normalRadians->y), std::sin(normalRadians->y), n, true);
            normalRadians->y = std::atan2(n.y, n.x);
        }
    }
    return count;
}

void Slot::_onClear() {
    // Child armatures shown by this slot go back to their pools with it.
    std::vector<Armature *> children;
    for (auto &[display, type] : _displayList)
        if (type == DisplayType::Armature && display) {
            auto *child = static_cast<Armature *>(display);
            if (std::find(children.begin(), children.end(), child) == children.end())
                children.push_back(child);
        }
    _displayList.clear();
    _display = nullptr;
    _childArmature = nullptr;
    for (Armature *child : children) {
        if (child->getParent() == this)
            child->_setParent(nullptr);
        child->dispose();
    }
    if (_rawDisplay)
        _disposeDisplay(_rawDisplay, false);
    if (_meshDisplay && _meshDisplay != _rawDisplay)
        _disposeDisplay(_meshDisplay, false);
    if (_deformVertices)
        _deformVertices->returnToPool();
    TransformObject::_onClear();
    displayController.clear();
    _displayDirty = _zOrderDirty = _visibleDirty = _blendModeDirty = _colorDirty = _transformDirty = false;
    _visible = true;
    _blendMode = BlendMode::Normal;
    _displayIndex = -1;
    _animationDisplayIndex = -1;
    _zOrder = 0;
    _cachedFrameIndex = -1;
    _pivotX = _pivotY = 0.0f;
    _localMatrix.identity();
    _localMatrixDirty = true;
    _colorTransform.identity();
    _shown.clear();
    _deformBlend.clear();
    _displayDatas.clear();
    _slotData = nullptr;
    _rawDisplayDatas = nullptr;
    _displayData = nullptr;
    _boundingBoxData = nullptr;
    _textureData = nullptr;
    _deformVertices = nullptr;
    _rawDisplay = nullptr;
    _meshDisplay = nullptr;
    _parent = nullptr;
}

} // namespace dragonBones
