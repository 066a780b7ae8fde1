#pragma once
// What a slot can show: images, child armatures, meshes and bounding boxes, with the mesh's place in
// the data set's arrays (VerticesData) and its bone weights (WeightData).
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/DragonBonesTypes.h"
#include "kelvo/editor-support/dragonbones/Point.h"
#include "kelvo/editor-support/dragonbones/Transform.h"

#include <string>
#include <vector>

namespace dragonBones {

class ActionData;
class ArmatureData;
class BoneData;
class BoundingBoxData;
class DragonBonesData;
class SkinData;
class TextureData;

class WeightData : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(WeightData)
public:
    unsigned count = 0;  // weight entries of all vertices
    unsigned offset = 0; // index of the weight header in the int array
    std::vector<BoneData *> bones;

protected:
    void _onClear() override {
        count = 0;
        offset = 0;
        bones.clear();
    }
};

class VerticesData {
public:
    bool isShared = false;
    bool inheritDeform = false;
    unsigned offset = 0; // index of the mesh header in the int array
    DragonBonesData *data = nullptr;
    WeightData *weight = nullptr;

    void clear();
    void shareFrom(const VerticesData &value);
    int vertexCount() const;
};

class DisplayData : public BaseObject {
public:
    DisplayType type = DisplayType::None;
    std::string name;
    std::string path;
    Transform transform;
    SkinData *parent = nullptr;

protected:
    void _onClear() override;
};

class ImageDisplayData : public DisplayData {
    DRAGONBONES_BIND_CLASS_TYPE(ImageDisplayData)
public:
    Point pivot;
    TextureData *texture = nullptr;

protected:
    void _onClear() override;
};

class ArmatureDisplayData : public DisplayData {
    DRAGONBONES_BIND_CLASS_TYPE(ArmatureDisplayData)
public:
    bool inheritAnimation = true;
    std::vector<ActionData *> actions;
    ArmatureData *armature = nullptr;

    void addAction(ActionData *value) { actions.push_back(value); }

protected:
    void _onClear() override;
};

class MeshDisplayData : public DisplayData {
    DRAGONBONES_BIND_CLASS_TYPE(MeshDisplayData)
public:
    VerticesData vertices;
    TextureData *texture = nullptr;

protected:
    void _onClear() override;
};

class BoundingBoxDisplayData : public DisplayData {
    DRAGONBONES_BIND_CLASS_TYPE(BoundingBoxDisplayData)
public:
    BoundingBoxData *boundingBox = nullptr;

protected:
    void _onClear() override;
};

} // namespace dragonBones
