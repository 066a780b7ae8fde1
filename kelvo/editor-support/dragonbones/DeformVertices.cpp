/*
 * Binds a slot's deform buffer to a mesh and to the live bones of its armature, then tells whether
 * a bone's movement calls for a new mesh update.
 */
#include "kelvo/editor-support/dragonbones/DeformVertices.h"

#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/dragonbones/DataValidator.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"

namespace dragonBones {

void DeformVertices::init(const VerticesData *value, Armature *armature) {
    verticesData = value;
    animated = false;
    bones.clear();
    vertices.clear();
    // Set before the early return, so a change to no mesh is marked too.
    verticesDirty = true;
    if (!value || !value->data)
        return;
    // Zero offsets leave the mesh undeformed.
    vertices.assign(validator::deformCount(*value->data, value->offset), 0.0f);
    if (value->weight)
        for (const BoneData *boneData : value->weight->bones)
            bones.push_back(armature->getBone(boneData->name));
}

bool DeformVertices::isBonesUpdate() const {
    // Null entries are skipped, and an unweighted mesh has no bones, so it gives false.
    for (const Bone *bone : bones)
        if (bone && bone->_childrenTransformDirty)
            return true;
    return false;
}

} // namespace dragonBones
