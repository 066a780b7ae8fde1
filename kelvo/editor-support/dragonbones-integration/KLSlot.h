#pragma once
// The engine's slot: answers the runtime's display hooks by keeping ready-made geometry of the
// current display (local vertices with texture coordinates in the single-colour layout, 16-bit
// indices), its colour and its local and world matrices, which the armature display and the
// armature cache read every frame. Main thread only.
#include "kelvo/base/math/Color.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/Slot.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"

#include <cstdint>

namespace kelvo::middleware {
class Texture2D;
}

namespace dragonBones {

class KLSlot : public Slot {
    DRAGONBONES_BIND_CLASS_TYPE(KLSlot)
public:
    using Vertex = kelvo::middleware::V2F_T2F_C4B;

    KLSlot();
    ~KLSlot() override;

    // The middleware texture of the current region's sprite frame, or null.
    kelvo::middleware::Texture2D *getTexture() const;
    // The GL name of the texture's renderer texture (0 without one): draws batch by it.
    static int32_t glNameOf(const kelvo::middleware::Texture2D *texture);
    // Brings worldMatrix up to date, parent slots (of child armatures) first.
    void updateWorldMatrix();
    // worldMatrix = the parent slot's world matrix * localMatrix (or localMatrix).
    void computeWorldMatrix();
    // worldVertices = the local vertices through the column-major matrix, with one colour.
    void writeWorldVertices(const kelvo::Mat4 &matrix, kelvo::Color4B vertexColor);

    kelvo::Mat4 worldMatrix;
    bool worldMatDirty = true;
    Vertex *localVertices = nullptr; // owned
    uint16_t *indices = nullptr;     // owned
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    Vertex *worldVertices = nullptr; // owned; the renderers' copy with world positions and colours
    kelvo::Color4B color{0, 0, 0, 0};
    float boundingRect[4] = {0, 0, 0, 0}; // x, y, width, height of the local vertices
    kelvo::Mat4 localMatrix;

    void _initDisplay(void *value, bool isRetain) override;
    void _disposeDisplay(void *value, bool isRelease) override;
    void _onUpdateDisplay() override;
    void _addDisplay() override;
    void _replaceDisplay(void *value, bool isArmatureDisplay) override;
    void _removeDisplay() override;
    void _updateZOrder() override;
    void _updateFrame() override;
    void _updateMesh() override;
    void _updateTransform() override;
    void _identityTransform() override;
    void _updateVisible() override;
    void _updateBlendMode() override;
    void _updateColor() override;

protected:
    void _onClear() override;

private:
    void freeArrays();
    void sizeArrays(int32_t vertices, int32_t indexEntries);
    void resetBounds();
    void includeInBounds(float x, float y);

    int32_t _vertexCapacity = 0;
    int32_t _indexCapacity = 0;
    float _minX = 0, _minY = 0, _maxX = 0, _maxY = 0;
};

// Walks the slots an armature draws, in draw order, their world matrices brought up to date: each
// visible slot with a texture, and a child armature's slots in place of the slot that shows it, with
// the opacity scaled by that slot's alpha. visit(slot, texture, GL name of its texture, opacity).
template <class Visit> void visitDrawnSlots(Armature *armature, float parentOpacity, const Visit &visit) {
    for (Slot *base : armature->getSlots()) {
        auto *slot = static_cast<KLSlot *>(base);
        if (!slot->getVisible())
            continue;
        slot->updateWorldMatrix();
        if (Armature *child = slot->getChildArmature()) {
            visitDrawnSlots(child, slot->color.a * parentOpacity / 255.0f, visit);
            continue;
        }
        kelvo::middleware::Texture2D *texture = slot->getTexture();
        if (texture != nullptr)
            visit(slot, texture, KLSlot::glNameOf(texture), parentOpacity);
    }
}

} // namespace dragonBones
