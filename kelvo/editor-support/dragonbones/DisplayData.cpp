/*
 * Resets display records for reuse and gives back the pooled objects they own. Derived clears run
 * the base clear first and then set their own type, because the base resets it to None.
 */
#include "kelvo/editor-support/dragonbones/DisplayData.h"

#include "kelvo/editor-support/dragonbones/BoundingBoxData.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/UserData.h"

#include <cstdint>

namespace dragonBones {

void VerticesData::clear() {
    // A shared weight belongs to the mesh it was taken from; returning it here as well would
    // release it twice.
    if (!isShared && weight)
        weight->returnToPool();
    isShared = false;
    inheritDeform = false;
    offset = 0;
    data = nullptr;
    weight = nullptr;
}

// Points at the source's mesh and weight without copying them, so the source must outlive this
// use. inheritDeform is left to the caller.
void VerticesData::shareFrom(const VerticesData &value) {
    isShared = true;
    offset = value.offset;
    data = value.data;
    weight = value.weight;
}

int VerticesData::vertexCount() const {
    // The mesh header starts with the vertex count, stored as unsigned 16 bits.
    return data ? static_cast<std::uint16_t>(data->intArray[offset]) : 0;
}

void DisplayData::_onClear() {
    type = DisplayType::None;
    name.clear();
    path.clear();
    transform.identity();
    parent = nullptr;
}

void ImageDisplayData::_onClear() {
    DisplayData::_onClear();
    type = DisplayType::Image;
    pivot.clear();
    texture = nullptr;
}

void ArmatureDisplayData::_onClear() {
    DisplayData::_onClear();
    // The actions are owned, so they go back before the list forgets them.
    for (ActionData *action : actions)
        action->returnToPool();
    type = DisplayType::Armature;
    inheritAnimation = true;
    actions.clear();
    armature = nullptr;
}

void MeshDisplayData::_onClear() {
    DisplayData::_onClear();
    type = DisplayType::Mesh;
    vertices.clear();
    texture = nullptr;
}

void BoundingBoxDisplayData::_onClear() {
    DisplayData::_onClear();
    if (boundingBox)
        boundingBox->returnToPool();
    type = DisplayType::BoundingBox;
    boundingBox = nullptr;
}

} // namespace dragonBones
