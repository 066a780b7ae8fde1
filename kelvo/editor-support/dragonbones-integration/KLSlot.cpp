/*
 * Turns a slot's current display into vertices, indices and a world matrix that a renderer can
 * read. _updateFrame sizes the arrays and fills positions, texture coordinates and indices;
 * _updateMesh then rewrites only the positions when a mesh is deformed or skinned.
 * _updateTransform or _identityTransform sets the local matrix and marks the world matrix dirty,
 * and updateWorldMatrix combines it with the matrices of the parent slots. writeWorldVertices
 * finally applies a matrix and a colour to the local vertices, so the arrays must have been filled
 * before it runs.
 */
#include "kelvo/editor-support/dragonbones-integration/KLSlot.h"

#include "kelvo/editor-support/dragonbones-integration/KLTextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/DeformVertices.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/renderer/gfx/Texture2D.h"

#include <algorithm>
#include <cstring>

namespace dragonBones {

namespace {

// Start value of the running minima, negated for the maxima, so that the first point included
// replaces all four limits.
constexpr float kBoundsStart = 999999.0f;

} // namespace

// _onClear ends up deleting the three arrays, so their pointers must already be null when this
// body runs.
KLSlot::KLSlot() {
    _onClear();
}

KLSlot::~KLSlot() {
    freeArrays();
}

// Resetting pointers and capacities along with the delete makes a repeated call harmless, as when
// _onClear is followed by the destructor, and makes the next sizeArrays allocate afresh.
void KLSlot::freeArrays() {
    delete[] localVertices;
    delete[] worldVertices;
    delete[] indices;
    localVertices = worldVertices = nullptr;
    indices = nullptr;
    vertexCount = indexCount = 0;
    _vertexCapacity = _indexCapacity = 0;
}

void KLSlot::_onClear() {
    Slot::_onClear();
    freeArrays();
    localMatrix = kelvo::Mat4::IDENTITY;
    worldMatrix = kelvo::Mat4::IDENTITY;
    worldMatDirty = true;
    color = kelvo::Color4B(0, 0, 0, 0);
    std::fill(std::begin(boundingRect), std::end(boundingRect), 0.0f);
}

// Grows the arrays but does not shrink them: a quad after a 20-vertex mesh sets vertexCount to 4
// and keeps room for 20. Growing discards the old contents, so the caller must refill both
// vertices and indices. Loops must use the counts, not the capacities.
void KLSlot::sizeArrays(int32_t vertices, int32_t indexEntries) {
    if (_vertexCapacity < vertices) {
        delete[] localVertices;
        delete[] worldVertices;
        localVertices = new Vertex[vertices]();
        worldVertices = new Vertex[vertices]();
        _vertexCapacity = vertices;
    }
    vertexCount = vertices;
    if (_indexCapacity < indexEntries) {
        delete[] indices;
        indices = new uint16_t[indexEntries]();
        _indexCapacity = indexEntries;
    }
    indexCount = indexEntries;
}

void KLSlot::resetBounds() {
    _minX = _minY = kBoundsStart;
    _maxX = _maxY = -kBoundsStart;
}

// Keeps boundingRect valid after each point, as x, y, width and height. The points (10, -5) and
// (30, 15) give 10, -5, 20, 20. resetBounds must come before the first point of a new shape.
void KLSlot::includeInBounds(float x, float y) {
    _minX = std::min(_minX, x);
    _minY = std::min(_minY, y);
    _maxX = std::max(_maxX, x);
    _maxY = std::max(_maxY, y);
    boundingRect[0] = _minX;
    boundingRect[1] = _minY;
    boundingRect[2] = _maxX - _minX;
    boundingRect[3] = _maxY - _minY;
}

kelvo::middleware::Texture2D *KLSlot::getTexture() const {
    const auto *texture = static_cast<const KLTextureData *>(_textureData);
    if (texture == nullptr || texture->spriteFrame == nullptr)
        return nullptr;
    return texture->spriteFrame->getTexture();
}

// The texture must not be null; one without a native texture yields 0.
int32_t KLSlot::glNameOf(const kelvo::middleware::Texture2D *texture) {
    const kelvo::renderer::Texture2D *native = texture->getNativeTexture();
    return native != nullptr ? static_cast<int32_t>(native->getHandle()) : 0;
}

// Applies the 2D part of a column-major matrix, with the translation in m[12] and m[13]. Texture
// coordinates are not written here, because _updateFrame has already copied them into
// worldVertices.
void KLSlot::writeWorldVertices(const kelvo::Mat4 &matrix, kelvo::Color4B vertexColor) {
    const float *m = matrix.m;
    for (int32_t k = 0; k < vertexCount; ++k) {
        const Vertex &local = localVertices[k];
        Vertex &world = worldVertices[k];
        world.x = m[0] * local.x + m[4] * local.y + m[12];
        world.y = m[1] * local.x + m[5] * local.y + m[13];
        world.r = vertexColor.r;
        world.g = vertexColor.g;
        world.b = vertexColor.b;
        world.a = vertexColor.a;
    }
}

void KLSlot::_initDisplay(void *, bool) {}
void KLSlot::_disposeDisplay(void *, bool) {}
void KLSlot::_onUpdateDisplay() {}
void KLSlot::_replaceDisplay(void *, bool) {}
void KLSlot::_updateZOrder() {}

void KLSlot::_addDisplay() {
    _visible = true;
}

void KLSlot::_removeDisplay() {
    _visible = false;
}

void KLSlot::_updateFrame() {
    const auto *texture = static_cast<const KLTextureData *>(_textureData);
    if (_displayIndex < 0 || texture == nullptr || _display == nullptr || texture->spriteFrame == nullptr)
        return;
    const kelvo::middleware::Texture2D *image = texture->spriteFrame->getTexture();
    if (image == nullptr)
        return;
    const float W = static_cast<float>(image->getPixelsWide());
    const float H = static_cast<float>(image->getPixelsHigh());
    const Rectangle &region = texture->region;
    const VerticesData *mesh = _deformVertices != nullptr ? _deformVertices->verticesData : nullptr;

    // In intArray a mesh starts at o with its vertex count, triangle count and float offset; the
    // triangle indices begin at o + 4. In floatArray all positions come first and all texture
    // coordinates after them: with n = 4 and f = 100, positions fill 100 to 107 and coordinates
    // 108 to 115.
    if (_display == _meshDisplay && mesh != nullptr && mesh->data != nullptr) {
        const std::vector<int16_t> &I = mesh->data->intArray;
        const std::vector<float> &F = mesh->data->floatArray;
        const std::size_t o = mesh->offset;
        if (o + 4 > I.size())
            return;
        const int32_t n = std::max<int32_t>(I[o], 0);
        const int32_t triangles = std::max<int32_t>(I[o + 1], 0);
        // The offset is stored in a signed 16-bit entry but means an unsigned value: -25536 stands
        // for 40000.
        const std::size_t f = static_cast<uint16_t>(I[o + 2]);
        // The loaders refuse meshes that pass their arrays; a mesh that still does is not drawn.
        if (f + 4 * static_cast<std::size_t>(n) > F.size() || o + 4 + 3 * static_cast<std::size_t>(triangles) > I.size())
            return;
        sizeArrays(n, 3 * triangles);
        resetBounds();
        for (int32_t k = 0; k < n; ++k) {
            Vertex &vertex = localVertices[k];
            vertex.x = F[f + 2 * k];
            // Local y is stored negated; the matrices built in this class negate their y column as
            // well, so the two signs cancel.
            vertex.y = -F[f + 2 * k + 1];
            const float su = F[f + 2 * n + 2 * k];
            const float sv = F[f + 2 * n + 2 * k + 1];
            // Mesh coordinates run from 0 to 1 within the region and are mapped to the whole
            // texture. With su = 0.25, a region at x = 64 of width 128 and W = 512, u is (32 + 64)
            // / 512 = 0.1875. If rotated with sv = 0.1, u is (0.9 * 128 + 64) / 512 = 0.35, and v
            // follows su instead.
            vertex.u = ((texture->rotated ? 1.0f - sv : su) * region.width + region.x) / W;
            vertex.v = ((texture->rotated ? su : sv) * region.height + region.y) / H;
            vertex.r = vertex.g = vertex.b = vertex.a = 255;
            includeInBounds(vertex.x, vertex.y);
        }
        for (int32_t j = 0; j < 3 * triangles; ++j)
            indices[j] = static_cast<uint16_t>(I[o + 4 + j]);
        // Skinned positions come out of _updateMesh with the bone transforms already applied, so
        // the slot's own transform must not be applied on top.
        if (mesh->weight != nullptr)
            _identityTransform();
    } else {
        // Without mesh data the display is a plain quad of the region's size, with its origin at
        // the bottom-left corner; _updateTransform accounts for the pivot.
        sizeArrays(4, 6);
        const float left = region.x / W, right = (region.x + region.width) / W;
        const float top = region.y / H, bottom = (region.y + region.height) / H;
        const float x[4] = {0, region.width, 0, region.width};
        const float y[4] = {0, 0, region.height, region.height};
        // Corners bottom-left, bottom-right, top-left, top-right; a rotated region lies turned a
        // quarter in the texture, as the mesh path reads it.
        const float u[4] = {left, right, left, right};
        const float v[4] = {bottom, bottom, top, top};
        const float ru[4] = {left, left, right, right};
        const float rv[4] = {top, bottom, top, bottom};
        for (int k = 0; k < 4; ++k) {
            Vertex &vertex = localVertices[k];
            vertex.x = x[k];
            vertex.y = y[k];
            vertex.u = texture->rotated ? ru[k] : u[k];
            vertex.v = texture->rotated ? rv[k] : v[k];
        }
        // The two triangles share the edge from corner 1 to corner 2 and wind the same way.
        static constexpr uint16_t kQuad[6] = {0, 1, 2, 1, 3, 2};
        std::memcpy(indices, kQuad, sizeof kQuad);
    }
    // Carries the texture coordinates over as well, which writeWorldVertices relies on.
    std::memcpy(worldVertices, localVertices, sizeof(Vertex) * static_cast<std::size_t>(vertexCount));
    _visibleDirty = true;
    _blendModeDirty = true;
    _colorDirty = true;
}

// Needs the arrays as _updateFrame left them: it changes x and y of the local vertices and refuses
// a mesh with more vertices than are in use.
void KLSlot::_updateMesh() {
    resetBounds();
    boundingRect[0] = boundingRect[1] = kBoundsStart;
    boundingRect[2] = boundingRect[3] = -kBoundsStart;
    const auto *texture = static_cast<const KLTextureData *>(_textureData);
    const VerticesData *mesh = _deformVertices != nullptr ? _deformVertices->verticesData : nullptr;
    if (texture == nullptr || mesh == nullptr || mesh->data == nullptr)
        return;
    const std::vector<int16_t> &I = mesh->data->intArray;
    const std::vector<float> &F = mesh->data->floatArray;
    const std::vector<float> &D = _deformVertices->vertices;
    const float s = _armature != nullptr && _armature->getArmatureData() != nullptr
                        ? _armature->getArmatureData()->scale
                        : 1.0f;
    const std::size_t o = mesh->offset;
    if (o + 4 > I.size())
        return;
    const int32_t n = I[o];
    // The extent that maxima minus minima give when no point was included: -999999 - 999999 =
    // -1999998.
    const float emptyExtent = -kBoundsStart - kBoundsStart;

    if (mesh->weight != nullptr) {
        if (n > vertexCount)
            return;
        const std::size_t w = mesh->weight->offset;
        const std::vector<Bone *> &bones = _deformVertices->bones;
        if (w + 2 > I.size())
            return;
        std::size_t f = static_cast<uint16_t>(I[w + 1]);
        // The weight block holds two header entries, then one entry per bone, then for each vertex
        // a count followed by that many bone indices. With w = 50 and three bones, the vertex
        // lists start at 55.
        std::size_t list = w + 2 + bones.size();
        std::size_t deformed = 0;
        for (int32_t k = 0; k < n; ++k) {
            if (list >= I.size())
                return;
            const int32_t count = I[list++];
            float X = 0, Y = 0;
            for (int32_t j = 0; j < count; ++j) {
                if (list >= I.size() || f + 3 > F.size())
                    return;
                const int32_t boneIndex = I[list++];
                const Bone *bone =
                    boneIndex >= 0 && static_cast<std::size_t>(boneIndex) < bones.size() ? bones[boneIndex] : nullptr;
                // A missing bone still owns its entry: skipping it must not shift the later ones.
                const float weight = F[f];
                float xL = F[f + 1] * s, yL = F[f + 2] * s;
                // Skinned deform offsets come in one pair per bone influence, not per vertex, so
                // this position advances with each influence. They are added after scaling, so
                // they are not scaled themselves.
                if (deformed + 1 < D.size()) {
                    xL += D[deformed];
                    yL += D[deformed + 1];
                }
                f += 3;
                deformed += 2;
                if (bone == nullptr)
                    continue;
                const Matrix &m = bone->globalTransformMatrix;
                // Sums the weighted position from each bone: two bones of weight 0.5 that place
                // the point at x = 10 and x = 20 give 15.
                X += (m.a * xL + m.c * yL + m.tx) * weight;
                Y += (m.b * xL + m.d * yL + m.ty) * weight;
            }
            localVertices[k].x = X;
            localVertices[k].y = -Y;
            includeInBounds(X, -Y);
        }
        if (n == 0)
            boundingRect[2] = boundingRect[3] = emptyExtent;
        _identityTransform();
        return;
    }

    // Without offsets there is nothing to rewrite, and the positions from _updateFrame stay in
    // place.
    if (D.empty() || n == 0) {
        boundingRect[2] = boundingRect[3] = emptyExtent;
        return;
    }
    if (n > vertexCount)
        return;
    const std::size_t f = static_cast<uint16_t>(I[o + 2]);
    if (f + 2 * static_cast<std::size_t>(n) > F.size() || D.size() < 2 * static_cast<std::size_t>(n))
        return;
    for (int32_t k = 0; k < n; ++k) {
        // Here the offsets come in one pair per vertex and are added after scaling: a stored 10
        // with scale 0.5 and offset 2 gives 7.
        const float x = F[f + 2 * k] * s + D[2 * k];
        const float y = -(F[f + 2 * k + 1] * s + D[2 * k + 1]);
        localVertices[k].x = x;
        localVertices[k].y = y;
        includeInBounds(x, y);
    }
}

// The y column is negated to match the negated y of the local vertices.
void KLSlot::_updateTransform() {
    const Matrix &g = globalTransformMatrix;
    float *m = localMatrix.m;
    m[0] = g.a;
    m[1] = g.b;
    m[4] = -g.c;
    m[5] = -g.d;
    if (_childArmature != nullptr) {
        m[12] = g.tx;
        m[13] = g.ty;
    } else {
        // Shifts the origin so that the pivot lands exactly on (tx, ty). With no rotation or
        // scaling, pivot (50, 20) and translation (100, 30), both m[12] and m[13] become 50, and
        // the point (50, 20) maps to 50 + 50 = 100 and -20 + 50 = 30.
        m[12] = g.tx - (g.a * _pivotX - g.c * _pivotY);
        m[13] = g.ty - (g.b * _pivotX - g.d * _pivotY);
    }
    worldMatDirty = true;
}

// Not a true identity: m[5] is -1 so that the negated y of skinned vertices is turned back.
void KLSlot::_identityTransform() {
    float *m = localMatrix.m;
    m[0] = 1.0f;
    m[1] = 0.0f;
    m[4] = -0.0f;
    m[5] = -1.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    worldMatDirty = true;
}

void KLSlot::_updateVisible() {
    _visible = _parent != nullptr ? _parent->getVisible() : _visible;
}

// A child armature's slots take over this slot's mode, and the call on each of them carries it on
// into deeper armatures.
void KLSlot::_updateBlendMode() {
    if (_childArmature == nullptr)
        return;
    for (Slot *slot : _childArmature->getSlots()) {
        slot->_blendMode = _blendMode;
        slot->_updateBlendMode();
    }
}

void KLSlot::_updateColor() {
    // Multipliers outside 0 to 1 (or NaN) from outside data must not overflow the byte conversion.
    const auto byte = [](float multiplier) {
        const float value = multiplier * 255.0f;
        // The comparison is false for NaN, which therefore becomes 0. Fractions are cut off: 0.5
        // gives 127, while 1.7 is capped at 255.
        return static_cast<uint8_t>(value > 0.0f ? std::min(value, 255.0f) : 0.0f);
    };
    color.r = byte(_colorTransform.redMultiplier);
    color.g = byte(_colorTransform.greenMultiplier);
    color.b = byte(_colorTransform.blueMultiplier);
    color.a = byte(_colorTransform.alphaMultiplier);
}

// Uses the parent slot's worldMatrix as it stands, so that one must be up to date first;
// updateWorldMatrix sees to this.
void KLSlot::computeWorldMatrix() {
    const Slot *parentSlot = _armature != nullptr ? _armature->getParent() : nullptr;
    if (parentSlot != nullptr)
        kelvo::Mat4::multiply(static_cast<const KLSlot *>(parentSlot)->worldMatrix, localMatrix, &worldMatrix);
    else
        worldMatrix = localMatrix;
    worldMatDirty = false;
}

void KLSlot::updateWorldMatrix() {
    if (_armature == nullptr)
        return;
    // Parents go first, and the dirty test comes after them, because recomputing a parent slot
    // marks this one dirty. Testing earlier would miss a movement further up the chain.
    if (Slot *parentSlot = _armature->getParent())
        static_cast<KLSlot *>(parentSlot)->updateWorldMatrix();
    if (!worldMatDirty)
        return;
    computeWorldMatrix();
    // Marking one level is enough: each child slot marks its own child armature's slots when it is
    // recomputed in turn.
    if (_childArmature != nullptr)
        for (Slot *slot : _childArmature->getSlots())
            static_cast<KLSlot *>(slot)->worldMatDirty = true;
}

} // namespace dragonBones
