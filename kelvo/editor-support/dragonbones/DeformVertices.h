#pragma once
// A slot's animated mesh offsets and the bones its weighted vertices follow.
#include "kelvo/editor-support/dragonbones/BaseObject.h"

#include <vector>

namespace dragonBones {

class Armature;
class Bone;
class VerticesData;

class DeformVertices : public BaseObject {
    DRAGONBONES_BIND_CLASS_TYPE(DeformVertices)
public:
    bool verticesDirty = false;
    bool animated = false; // an animation state wrote the offsets since they were last zero
    std::vector<float> vertices;
    std::vector<Bone *> bones;
    const VerticesData *verticesData = nullptr;

    void init(const VerticesData *verticesDataValue, Armature *armature);
    bool isBonesUpdate() const;

protected:
    void _onClear() override {
        verticesDirty = false;
        animated = false;
        vertices.clear();
        bones.clear();
        verticesData = nullptr;
    }
};

} // namespace dragonBones
