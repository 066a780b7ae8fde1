/*
 * Draws a live armature by writing its slots' transformed vertices into the shared mesh buffer and
 * grouping them into as few draw ranges as their order allows. dbRender resets the range state and
 * starts traverse, which calls openRange whenever the texture, blend mode or vertex buffer
 * changes. A range's length is known only once the next one opens, so dbRender closes the last.
 * The rest ties the display's lifetime to its armature, forwards events to one script callback and
 * writes bone lines for debugging.
 */
#include "kelvo/editor-support/dragonbones-integration/KLArmatureDisplay.h"

#include "kelvo/base/Log.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/editor-support/dragonbones-integration/KLSlot.h"
#include "kelvo/editor-support/dragonbones-integration/RangeMaterial.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/Bone.h"
#include "kelvo/editor-support/middleware/IOTypedArray.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dragonBones {

using kelvo::middleware::IOBuffer;
using kelvo::middleware::MeshBuffer;
using kelvo::middleware::MiddlewareManager;

namespace {

// Stride of a slot's vertices, used to turn buffer positions in bytes into vertex numbers.
constexpr std::size_t kVertexBytes = sizeof(KLSlot::Vertex);

uint8_t colorByte(float value) {
    return static_cast<uint8_t>(value > 0.0f ? std::min(value, 255.0f) : 0.0f);
}

} // namespace

// The caller gets an autoreleased display and must retain it to keep it; null when the allocation
// fails.
KLArmatureDisplay *KLArmatureDisplay::create() {
    auto *display = new (std::nothrow) KLArmatureDisplay();
    if (display != nullptr)
        display->autorelease();
    return display;
}

KLArmatureDisplay::KLArmatureDisplay() = default;

KLArmatureDisplay::~KLArmatureDisplay() {
    dispose();
}

// Takes the reference held on the armature's behalf. The flag stands for a single reference, which
// dbClear gives back, so call this once per armature.
void KLArmatureDisplay::retainForArmature() {
    retain();
    _armatureReference = true;
}

bool KLArmatureDisplay::hasDBEventListener(const std::string &type) const {
    return _listenerIDs.count(type) != 0;
}

void KLArmatureDisplay::dispatchDBEvent(const std::string &type, EventObject *value) {
    if (!hasDBEventListener(type) || !_dbEventCallback)
        return;
    // The callback may drop the script's last reference to this display.
    kelvo::RefPtr<KLArmatureDisplay> self(this);
    // Runs a copy because the callback may replace the stored function while it is executing.
    DBEventCallback callback = _dbEventCallback;
    callback(value);
}

// The callback argument is ignored: registering a type only lets its events through to the one
// callback in _dbEventCallback.
void KLArmatureDisplay::addDBEventListener(const std::string &type, const DBEventCallback &) {
    _listenerIDs[type] = true;
}

void KLArmatureDisplay::removeDBEventListener(const std::string &type, const DBEventCallback &) {
    _listenerIDs.erase(type);
}

void KLArmatureDisplay::dbInit(Armature *armature) {
    _armature = armature;
}

// The release may delete this display, so it comes last, with both members already cleared. The
// destructor's dispose then finds no armature and returns.
void KLArmatureDisplay::dbClear() {
    _armature = nullptr;
    if (_armatureReference) {
        _armatureReference = false;
        release();
    }
}

void KLArmatureDisplay::dbUpdate() {}

void KLArmatureDisplay::dispose(bool) {
    if (_armature == nullptr)
        return;
    Armature *armature = _armature;
    // Cleared before the armature is disposed, so that a nested dispose reached from there returns
    // at once instead of disposing it twice.
    _armature = nullptr;
    armature->dispose();
}

Animation *KLArmatureDisplay::getAnimation() const {
    return _armature != nullptr ? _armature->getAnimation() : nullptr;
}

void KLArmatureDisplay::setEffect(kelvo::renderer::Effect *effect) {
    if (effect != _effect.get())
        _effect = effect;
}

void KLArmatureDisplay::bindNodeProxy(kelvo::renderer::NodeProxy *node) {
    if (node != _nodeProxy.get())
        _nodeProxy = node;
}

// Null until debug drawing has run once, since the buffer is made on first use.
se::Object *KLArmatureDisplay::getDebugData() const {
    return _debugBuffer != nullptr ? _debugBuffer->getTypeArray() : nullptr;
}

// Maps a point through the matrix of the slot that holds this armature; a root armature has no
// such slot and gets the point back unchanged. With a matrix that only moves by (10, 5), the point
// (2, 3) becomes (12, 8).
kelvo::Vec2 KLArmatureDisplay::convertToRootSpace(const kelvo::Vec2 &point) const {
    if (_armature == nullptr)
        return point;
    auto *parentSlot = static_cast<KLSlot *>(_armature->getParent());
    if (parentSlot == nullptr)
        return point;
    // Brings the matrix up to date before it is read.
    parentSlot->updateWorldMatrix();
    const float *m = parentSlot->worldMatrix.m;
    return {m[0] * point.x + m[4] * point.y + m[12], m[1] * point.x + m[5] * point.y + m[13]};
}

// Climbs from armature to parent slot to that slot's armature until there is no further parent.
// Falls back to this display when the top armature's proxy is of another type, and gives null
// without an armature.
KLArmatureDisplay *KLArmatureDisplay::getRootDisplay() {
    if (_armature == nullptr)
        return nullptr;
    Armature *armature = _armature;
    while (armature->getParent() != nullptr && armature->getParent()->getArmature() != nullptr)
        armature = armature->getParent()->getArmature();
    auto *root = dynamic_cast<KLArmatureDisplay *>(armature->getProxy());
    return root != nullptr ? root : this;
}

void KLArmatureDisplay::dbRender() {
    if (_nodeProxy == nullptr)
        return;
    _assembler = dynamic_cast<kelvo::renderer::CustomAssembler *>(_nodeProxy->getAssembler());
    if (_assembler == nullptr)
        return;
    // Done before the checks below, so the assembler is reset even when this display draws
    // nothing.
    _assembler->reset();
    _assembler->setUseModel(!_batch);

    MiddlewareManager *manager = MiddlewareManager::getInstance();
    // A child armature stops here, so a traversal starts only from a root.
    if (_armature == nullptr || _armature->getParent() != nullptr || !manager->isRendering())
        return;

    // A _preISegWritePos of -1 means that no range is open. _materialLen counts the ranges opened
    // so far, so the open one has the number _materialLen - 1.
    _preBlendMode = _preTextureIndex = _curTextureIndex = -1;
    _preISegWritePos = -1;
    _curISegLen = 0;
    _materialLen = 0;
    traverse(_armature, 1.0f);
    // Closes the last range. For three slots of 6 indices each with textures 7, 7 and 9 and equal
    // blending, opening the second range closed the first with 12 indices, and this call writes
    // the second with 6.
    if (_preISegWritePos != -1)
        _assembler->updateIARange(static_cast<std::size_t>(_materialLen - 1), _preISegWritePos, _curISegLen);

    if (_debugDraw)
        writeDebugData();
}

// Closes the open range, if there is one, and starts another at the current index position. It
// must run before the slot's indices are written and counted, since both the start and the length
// are taken from that moment.
void KLArmatureDisplay::openRange(int blendMode, kelvo::renderer::Texture2D *texture) {
    MeshBuffer *mb = MiddlewareManager::getInstance()->getMeshBuffer(5);
    if (_preISegWritePos != -1)
        _assembler->updateIARange(static_cast<std::size_t>(_materialLen - 1), _preISegWritePos, _curISegLen);
    const BlendFactors factors = blendFactorsOf(blendMode, _premultipliedAlpha);
    _curBlendSrc = factors.src;
    _curBlendDst = factors.dst;
    const double key = rangeMaterialKey(blendMode, static_cast<uint32_t>(_curTextureIndex), _batch);
    if (!applyRangeMaterial(_assembler, static_cast<std::size_t>(_materialLen), _effect.get(), texture, factors, key,
                            "ArmatureDisplay:update get effect failed"))
        return;
    // Positions are in bytes and ranges count 16-bit indices: byte 24 is index 12.
    _preISegWritePos = static_cast<int32_t>(mb->getIB().getCurPos() / 2);
    _assembler->updateIABuffer(static_cast<std::size_t>(_materialLen), mb->getGLVB(), mb->getGLIB());
    _preBlendMode = blendMode;
    _preTextureIndex = _curTextureIndex;
    _curISegLen = 0;
    _materialLen += 1;
}

// Appends each visited slot to the open range, or to a new one when it cannot share the state.
// Slots are written in the order they are visited, so equal textures separated by a different one
// still need separate ranges.
void KLArmatureDisplay::traverse(Armature *armature, float parentOpacity) {
    const float nodeOpacity = _nodeProxy->getRealOpacity() / 255.0f;
    const kelvo::Mat4 *nodeWorld = _nodeProxy->getWorldMatrix();
    MeshBuffer *mb = MiddlewareManager::getInstance()->getMeshBuffer(5);
    IOBuffer &vb = mb->getVB();
    IOBuffer &ib = mb->getIB();

    visitDrawnSlots(armature, parentOpacity, [&](KLSlot *slot, kelvo::middleware::Texture2D *texture,
                                                 int32_t textureName, float opacity) {
        _curTextureIndex = textureName;
        const std::size_t vertexBytes = static_cast<std::size_t>(slot->vertexCount) * kVertexBytes;
        // Checked before openRange, so that a new range is tied to the buffer that will take these
        // vertices. A true result forces a new range even for the same texture and blend mode, as
        // a range draws from one vertex buffer.
        const bool full = vb.checkSpace(vertexBytes, true);
        const int blendMode = static_cast<int>(slot->getBlendMode());
        if (_preTextureIndex != _curTextureIndex || full || blendMode != _preBlendMode)
            openRange(blendMode, texture->getNativeTexture());

        // Slot colours are on a 0..255 scale and the opacities are factors. Slot alpha 255 with
        // node opacity 0.5 and inherited opacity 0.5 gives 63.75; premultiplied, the multiplier is
        // then 0.25 and a red of 200 becomes 50.
        const float alpha = slot->color.a * nodeOpacity * opacity;
        const float mult = _premultipliedAlpha ? alpha / 255.0f : 1.0f;
        const kelvo::Color4B vertexColor(colorByte(slot->color.r * _nodeColor.r * mult),
                                         colorByte(slot->color.g * _nodeColor.g * mult),
                                         colorByte(slot->color.b * _nodeColor.b * mult), colorByte(alpha));
        // Batched vertices carry the node's transform themselves because the model matrix is off:
        // the slot's matrix applies first, then the node's. Otherwise they stay in armature space.
        if (_batch && nodeWorld != nullptr) {
            kelvo::Mat4 batched;
            kelvo::Mat4::multiply(*nodeWorld, slot->worldMatrix, &batched);
            slot->writeWorldVertices(batched, vertexColor);
        } else {
            slot->writeWorldVertices(slot->worldMatrix, vertexColor);
        }

        const std::size_t start = vb.getCurPos();
        vb.writeBytes(slot->worldVertices, vertexBytes);
        ib.checkSpace(static_cast<std::size_t>(slot->indexCount) * 2, true);
        // Slot indices count from the slot's own first vertex. If its vertices start at byte 60
        // the shift is 3, so index 2 becomes 5; with no shift the indices are copied in one block.
        const auto first = static_cast<uint16_t>(start / kVertexBytes);
        if (first == 0) {
            ib.writeBytes(slot->indices, static_cast<std::size_t>(slot->indexCount) * 2);
        } else {
            for (int32_t j = 0; j < slot->indexCount; ++j)
                ib.writeUint16(static_cast<uint16_t>(slot->indices[j] + first));
        }
        // Collected here and handed to the assembler when the range is closed.
        _curISegLen += slot->indexCount;
    });
}

// Layout: the number of floats that follow, then x and y of both ends of each bone. Two bones give
// 8 followed by eight coordinates, 36 bytes in all.
void KLArmatureDisplay::writeDebugData() {
    if (_debugBuffer == nullptr)
        _debugBuffer = std::make_unique<kelvo::middleware::IOTypedArray>(se::Object::TypedArrayType::FLOAT32,
                                                                         kMaxDebugBufferSize, false);
    _debugBuffer->reset();
    const std::vector<Bone *> &bones = _armature->getBones();
    _debugBuffer->writeFloat32(4.0f * static_cast<float>(bones.size()));
    for (Bone *bone : bones) {
        const Matrix &g = bone->globalTransformMatrix;
        // Bones shorter than 5, or without data, are drawn 5 long so that they still show as a
        // line.
        const float length = std::max(bone->getBoneData() != nullptr ? bone->getBoneData()->length : 0.0f, 5.0f);
        // The globals are already in the drawn y-up space, as the slots' matrices are.
        _debugBuffer->writeFloat32(g.tx);
        _debugBuffer->writeFloat32(g.ty);
        // The far end lies along the bone's x axis, given by a and b. From (10, 20) with a = 0, b
        // = 1 and length 40 it is (10, 60).
        _debugBuffer->writeFloat32(g.tx + g.a * length);
        _debugBuffer->writeFloat32(g.ty + g.b * length);
    }
    // The buffer's out-of-range flag outlives a rewind, so the size decides.
    if ((1 + 4 * bones.size()) * sizeof(float) > _debugBuffer->getCapacity()) {
        // A zero count tells the reader that no coordinates follow, so a cut-off list is not
        // drawn. A 36-byte buffer, for example, holds two bones, while three need 52.
        if (_debugBuffer->getCapacity() >= 4) {
            const float zero = 0.0f;
            std::memcpy(_debugBuffer->getBuffer(), &zero, sizeof zero);
        }
        kelvo::log("Dragonbones debug data is too large,debug buffer has no space to put in it!!!!!!!!!!");
        kelvo::log("You can adjust MAX_DEBUG_BUFFER_SIZE in MiddlewareMacro");
    }
}

} // namespace dragonBones
