/*
 * Holds one spine skeleton, owned or borrowed, and turns its slots into vertices, indices and draw
 * runs for a node's assembler. The init methods let go of what was held, take the new skeleton,
 * pose it and join the middleware timer, whose render call draws. For each slot in draw order,
 * render stages geometry at the buffers' write position, clips and colours it, opens a new run
 * when the material changes, and only then moves the position on. Ownership flags for skeleton,
 * data and atlas, plus a use counted by UUID, decide what is freed.
 */
#include "kelvo/editor-support/spine-kelvo-support/SkeletonRenderer.h"

#include "kelvo/base/Log.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/editor-support/middleware/IOTypedArray.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/spine-kelvo-support/AttachmentVertices.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoAtlasAttachmentLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoExtension.h"
#include "kelvo/editor-support/spine-kelvo-support/KelvoTextureLoader.h"
#include "kelvo/editor-support/spine-kelvo-support/SkeletonDataMgr.h"
#include "kelvo/editor-support/spine-kelvo-support/SlotGeometry.h"
#include "kelvo/editor-support/spine-kelvo-support/VertexEffectDelegate.h"
#include "kelvo/editor-support/spine/Atlas.h"
#include "kelvo/editor-support/spine/Bone.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/Skeleton.h"
#include "kelvo/editor-support/spine/SkeletonBinary.h"
#include "kelvo/editor-support/spine/SkeletonClipping.h"
#include "kelvo/editor-support/spine/SkeletonData.h"
#include "kelvo/editor-support/spine/SkeletonJson.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/SlotData.h"
#include "kelvo/editor-support/spine/VertexEffect.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace spine {

namespace {

using kelvo::middleware::IOBuffer;
using kelvo::middleware::MiddlewareManager;

// Debug record types.
constexpr float kDebugSlot = 1;
constexpr float kDebugMesh = 2;
constexpr float kDebugBones = 3;

String toSpine(const std::string &text) { return String(text.c_str(), text.size()); }

// Scratch space of getBoundingBox, shared by all renderers.
IOBuffer &boundsScratch() {
    static IOBuffer buffer(1024);
    return buffer;
}

// Copies only x and y of each vertex and steps over the rest: with a stride of 5 floats, vertex 3
// starts at float 15. Without indices it takes the first count vertices in order; with them, a
// vertex used by two triangles is written twice.
void writePositions(IOBuffer &debug, const float *vertices, std::size_t strideFloats, const uint16_t *indices,
                    std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float *v = vertices + (indices ? indices[i] : i) * strideFloats;
        debug.writeFloat32(v[0]);
        debug.writeFloat32(v[1]);
    }
}

} // namespace

// The new renderer is autoreleased, so a caller that wants to keep it has to retain it.
SkeletonRenderer *SkeletonRenderer::create() {
    auto *renderer = new SkeletonRenderer();
    renderer->autorelease();
    return renderer;
}

// The other constructors delegate here, so the extension is installed before they create or read
// any spine object.
SkeletonRenderer::SkeletonRenderer() { KelvoExtension::install(); }

SkeletonRenderer::SkeletonRenderer(Skeleton *skeleton, bool ownsSkeleton, bool ownsSkeletonData, bool ownsAtlas)
    : SkeletonRenderer() {
    initWithSkeleton(skeleton, ownsSkeleton, ownsSkeletonData, ownsAtlas);
}

SkeletonRenderer::SkeletonRenderer(SkeletonData *skeletonData, bool ownsSkeletonData) : SkeletonRenderer() {
    setSkeletonData(skeletonData, ownsSkeletonData);
    initialize();
}

SkeletonRenderer::SkeletonRenderer(const std::string &skeletonDataFile, Atlas *atlas, float scale)
    : SkeletonRenderer() {
    initWithJsonFile(skeletonDataFile, atlas, scale);
}

SkeletonRenderer::SkeletonRenderer(const std::string &skeletonDataFile, const std::string &atlasFile, float scale)
    : SkeletonRenderer() {
    initWithJsonFile(skeletonDataFile, atlasFile, scale);
}

// Everything owned is freed here whatever init method set it. Leaving the timer is part of the
// teardown, since the manager was given a plain pointer to this renderer.
SkeletonRenderer::~SkeletonRenderer() {
    _effectDelegate = nullptr;
    SkeletonRenderer::releaseOwned(nullptr, nullptr);
    delete _clipper;
    _clipper = nullptr;
    _debugBuffer.reset();
    _nodeProxy = nullptr;
    _effect = nullptr;
    MiddlewareManager::getInstance()->removeTimer(this);
}

// Frees what the flags say is owned, except what the caller is about to use again. Passing the
// skeleton or data already held keeps it alive across a new init; passing null for both frees all
// of it. Afterwards there is no skeleton, so the caller has to set one or leave the renderer
// empty.
void SkeletonRenderer::releaseOwned(const Skeleton *keepSkeleton, const SkeletonData *keepData) {
    // A borrowed skeleton may be gone already: only one this renderer frees is read.
    SkeletonData *data = _ownsSkeletonData && _skeleton ? _skeleton->getData() : nullptr;
    // The atlas and loader serve the owned data's attachments: they go with it.
    const bool dataKept = data && data == keepData;
    // The skeleton goes before its data, because it refers to that data. The data pointer was read
    // above for the same reason: after this line it can't be asked for.
    if (_ownsSkeleton && _skeleton != keepSkeleton) delete _skeleton;
    _skeleton = nullptr;
    _ownsSkeleton = false;
    _ownsSkeletonData = false;
    if (!dataKept) {
        delete data;
        if (_ownsAtlas) delete _atlas;
        _atlas = nullptr;
        _ownsAtlas = false;
        delete _attachmentLoader;
        _attachmentLoader = nullptr;
    }
    // A use taken by UUID is given back only after the skeleton built on it is gone, since this
    // release may delete the data. When the same data is kept, the use stays and is given back by
    // a later call.
    if (_uuidData && _uuidData != keepData) {
        SkeletonDataMgr::getInstance()->releaseByUUID(_uuid, _uuidData);
        _uuidData = nullptr;
        _uuid.clear();
    }
}

void SkeletonRenderer::initWithSkeleton(Skeleton *skeleton, bool ownsSkeleton, bool ownsSkeletonData,
                                        bool ownsAtlas) {
    // Both pointers are passed as kept, so handing in the skeleton this renderer already owns
    // doesn't delete it before it is stored again.
    releaseOwned(skeleton, skeleton ? skeleton->getData() : nullptr);
    _skeleton = skeleton;
    _ownsSkeleton = ownsSkeleton;
    _ownsSkeletonData = ownsSkeletonData;
    _ownsAtlas = ownsAtlas;
    if (!skeleton) kelvo::log("Spine: the renderer was given no skeleton");
    initialize();
}

// Builds a skeleton on the data but neither poses it nor starts the timer; the constructor calls
// initialize after it for that. Null data returns before anything held is released.
void SkeletonRenderer::setSkeletonData(SkeletonData *skeletonData, bool ownsSkeletonData) {
    if (!skeletonData) {
        kelvo::log("Spine: no skeleton data, the renderer draws nothing");
        return;
    }
    releaseOwned(nullptr, skeletonData);
    makeSkeleton(skeletonData, ownsSkeletonData);
}

// The skeleton made here is always owned; the flag passed in concerns only the data under it.
void SkeletonRenderer::makeSkeleton(SkeletonData *skeletonData, bool ownsSkeletonData) {
    _skeleton = new Skeleton(skeletonData);
    _ownsSkeleton = true;
    _ownsSkeletonData = ownsSkeletonData;
}

// Common path of the four file loaders, which differ in the reader and in who owns the atlas: one
// passed in stays the caller's, one made from a file name is freed here. If reading fails, atlas
// and loader are still held and go with the next releaseOwned, where the data is null.
void SkeletonRenderer::readSkeletonFile(const std::string &skeletonDataFile, Atlas *atlas, bool ownsAtlas, float scale,
                                        bool binary) {
    releaseOwned(nullptr, nullptr);
    _atlas = atlas;
    _ownsAtlas = ownsAtlas;
    _attachmentLoader = new KelvoAtlasAttachmentLoader(atlas);
    // A refused atlas has said why in its line: a skeleton read over none of its regions would only
    // add a second one.
    if (atlas && !atlas->isLoaded()) {
        initialize();
        return;
    }
    SkeletonData *data = nullptr;
    // The readers log their own failure once; the renderer then simply has no skeleton.
    if (binary) {
        SkeletonBinary reader(_attachmentLoader);
        reader.setScale(scale);
        data = reader.readSkeletonDataFile(toSpine(skeletonDataFile));
    } else {
        SkeletonJson reader(_attachmentLoader);
        reader.setScale(scale);
        data = reader.readSkeletonDataFile(toSpine(skeletonDataFile));
    }
    // Data read from a file has no other holder, so the renderer owns it, and the loader and an
    // owned atlas are freed along with it.
    if (data) makeSkeleton(data, true);
    initialize();
}

void SkeletonRenderer::initWithJsonFile(const std::string &skeletonDataFile, Atlas *atlas, float scale) {
    readSkeletonFile(skeletonDataFile, atlas, false, scale, false);
}

void SkeletonRenderer::initWithJsonFile(const std::string &skeletonDataFile, const std::string &atlasFile,
                                        float scale) {
    auto *atlas = new Atlas(toSpine(atlasFile), KelvoTextureLoader::getInstance());
    readSkeletonFile(skeletonDataFile, atlas, true, scale, false);
}

void SkeletonRenderer::initWithBinaryFile(const std::string &skeletonDataFile, Atlas *atlas, float scale) {
    readSkeletonFile(skeletonDataFile, atlas, false, scale, true);
}

void SkeletonRenderer::initWithBinaryFile(const std::string &skeletonDataFile, const std::string &atlasFile,
                                          float scale) {
    auto *atlas = new Atlas(toSpine(atlasFile), KelvoTextureLoader::getInstance());
    readSkeletonFile(skeletonDataFile, atlas, true, scale, true);
}

void SkeletonRenderer::initWithUUID(const std::string &uuid) {
    // Taken before the old use is given back: the two may be the same data, and that its last use.
    SkeletonData *data = SkeletonDataMgr::getInstance()->retainByUUID(uuid);
    // Nothing is passed as kept, even if the data is the same: the old use is given back and the
    // new one stands. With one user before, the count goes from 1 to 2 and back to 1, and the data
    // survives.
    releaseOwned(nullptr, nullptr);
    _uuid = uuid;
    _uuidData = data;
    if (!data) kelvo::log("Spine: no skeleton data is registered for \"%s\"", uuid.c_str());
    else makeSkeleton(data, false);
    initialize();
}

// Runs after each load, also a failed one, so the clipper exists and the timer is set even with no
// skeleton. The clipper is made once and reused. World transforms follow the setup pose because
// drawing and bounds read world values, not the local pose.
void SkeletonRenderer::initialize() {
    if (!_clipper) _clipper = new SkeletonClipping();
    if (_skeleton) {
        _skeleton->setToSetupPose();
        _skeleton->updateWorldTransform();
    }
    beginSchedule();
}

void SkeletonRenderer::beginSchedule() { MiddlewareManager::getInstance()->addTimer(this); }

void SkeletonRenderer::stopSchedule() {
    MiddlewareManager::getInstance()->removeTimer(this);
    if (_debugBuffer) {
        _debugBuffer->reset();
        // Zeros the whole buffer, so a script that still holds the typed array finds type 0, the
        // end mark, at its start and not the last frame's shapes.
        if (_debugBuffer->getBuffer()) std::memset(_debugBuffer->getBuffer(), 0, _debugBuffer->getCapacity());
    }
}

void SkeletonRenderer::onEnable() { beginSchedule(); }

void SkeletonRenderer::onDisable() { stopSchedule(); }

// Time moves nothing here: the pose stays as the setters or other users of the skeleton leave it.
void SkeletonRenderer::update(float) {}

void SkeletonRenderer::render(float) {
    if (!_nodeProxy) return;
    auto *assembler = dynamic_cast<kelvo::renderer::CustomAssembler *>(_nodeProxy->getAssembler());
    if (!assembler) return;
    // The assembler is emptied before the checks below, so a renderer with no skeleton or a fully
    // transparent one shows nothing rather than the runs of an earlier frame.
    assembler->reset();
    // With batching, vertices are put into world space further down, so the model matrix must not
    // be applied again; without it, they stay in skeleton space and the assembler uses the matrix.
    assembler->setUseModel(!_batch);
    MiddlewareManager *manager = MiddlewareManager::getInstance();
    if (!_skeleton || !manager->isRendering()) return;
    // Opacity comes from the node on each render and replaces the alpha given to setColor.
    _nodeColor.a = static_cast<float>(_nodeProxy->getRealOpacity()) / 255.0f;
    const Color &skeletonColor = _skeleton->getColor();
    if (skeletonColor.a == 0) return;

    // Tinted vertices are one float longer: 6 floats or 24 bytes, against 5 floats or 20 bytes.
    // The mesh buffer is chosen by this size, and all offsets below depend on it.
    const std::size_t strideFloats = _useTint ? 6 : 5;
    const std::size_t stride = strideFloats * sizeof(float);
    kelvo::middleware::MeshBuffer *mb = manager->getMeshBuffer(static_cast<int>(strideFloats));
    IOBuffer &vb = mb->getVB();
    IOBuffer &ib = mb->getIB();
    const kelvo::Mat4 *world = _nodeProxy->getWorldMatrix();
    const float *wm = world ? world->m : kelvo::Mat4::IDENTITY.m;

    // Debug output is a list of records, each a type, a float count and then x, y pairs; a type of
    // 0 ends it. The buffer is made when a debug switch is first on and is rewritten from the
    // start on each render.
    const bool debug = _debugSlots || _debugBones || _debugMesh;
    if (debug) {
        if (!_debugBuffer) {
            _debugBuffer = std::make_unique<kelvo::middleware::IOTypedArray>(se::Object::TypedArrayType::FLOAT32,
                                                                             kMaxDebugBufferSize);
        }
        _debugBuffer->reset();
    }
    VertexEffect *effect = _effectDelegate ? _effectDelegate->getVertexEffect() : nullptr;
    if (effect) effect->begin(*_skeleton);

    // Without a range all slots are drawn. Otherwise drawing follows draw order, not index order,
    // and includes both ends: with start 3, end 5 and the draw order 1, 3, 7, 5, 2, the slots 3, 7
    // and 5 are drawn.
    bool inRange = _startSlotIndex == -1 && _endSlotIndex == -1;
    // No slot has blend mode -1, so the first slot drawn opens a run. A preISegWritePos of -1
    // means that there is no run to close yet.
    uint32_t preTextureIndex = UINT32_MAX;
    int preBlendMode = -1;
    int64_t preISegWritePos = -1;
    int32_t curISegLen = 0;
    std::size_t materialLen = 0;
    // Tint and batching are separate bits, so their four combinations give four different values
    // for runKey: 0, 16777216, 33554432 and 50331648.
    const uint32_t flags = (_useTint ? 16777216u : 0u) + (_batch ? 33554432u : 0u);

    Vector<Slot *> &drawOrder = _skeleton->getDrawOrder();
    for (std::size_t n = 0; n < drawOrder.size(); ++n) {
        Slot &slot = *drawOrder[n];
        const int index = slot.getData().getIndex();
        if (_startSlotIndex >= 0 && index == _startSlotIndex) inRange = true;
        if (!inRange) {
            // A slot that isn't drawn may still be the one where a clipping attachment ends.
            // Without this call the clip would go on and cut the slots after it.
            _clipper->clipEnd(slot);
            continue;
        }
        if (_endSlotIndex >= 0 && index == _endSlotIndex) inRange = false;

        StagedSlot staged;
        if (!stageSlot(slot, *_clipper, vb, ib, strideFloats, staged, _oversizeLogged)) continue;

        if (debug && ((_debugSlots && !staged.isMesh) || (_debugMesh && staged.isMesh))) {
            // Debug shapes are taken before clipping and before the node's matrix, so they show
            // the whole attachment in skeleton space. The indices still count from the slot's own
            // first vertex here; the offset is added further down.
            const auto *positions = reinterpret_cast<const float *>(vb.getCurBuffer());
            if (!staged.isMesh) {
                _debugBuffer->writeFloat32(kDebugSlot);
                _debugBuffer->writeFloat32(8);
                writePositions(*_debugBuffer, positions, strideFloats, nullptr, 4);
            } else {
                _debugBuffer->writeFloat32(kDebugMesh);
                // Meshes are written triangle by triangle through the indices: 6 indices give 6
                // points, 12 floats, even if only 4 vertices are behind them.
                _debugBuffer->writeFloat32(static_cast<float>(staged.indexCount * 2));
                writePositions(*_debugBuffer, positions, strideFloats,
                               reinterpret_cast<const uint16_t *>(ib.getCurBuffer()), staged.indexCount / 3 * 3);
            }
        }

        const Color &attachmentColor = *staged.attachmentColor;
        const Color &slotColor = slot.getColor();
        // Alpha runs from 0 to 255 here, while the four factors run from 0 to 1. With a slot alpha
        // of 0.5 and all other factors at 1, alpha is 127.5, and red, green and blue come to 127.5
        // each when premultiplied or 255 when not.
        const float alpha = skeletonColor.a * slotColor.a * attachmentColor.a * _nodeColor.a * 255;
        if (alpha == 0) {
            _clipper->clipEnd(slot);
            continue;
        }
        const float multiplier = _premultipliedAlpha ? alpha : 255;
        const float red = _nodeColor.r * skeletonColor.r * attachmentColor.r * multiplier;
        const float green = _nodeColor.g * skeletonColor.g * attachmentColor.g * multiplier;
        const float blue = _nodeColor.b * skeletonColor.b * attachmentColor.b * multiplier;
        const Color light(slotColor.r * red, slotColor.g * green, slotColor.b * blue, alpha);
        // The dark alpha carries the premultiplied choice, not an opacity. The dark colour takes
        // the node, skeleton and attachment tint, but not the slot's light colour.
        Color dark(0, 0, 0, _premultipliedAlpha ? 255 : 0);
        if (slot.hasDarkColor()) {
            const Color &d = slot.getDarkColor();
            dark.r = red * d.r;
            dark.g = green * d.g;
            dark.b = blue * d.b;
        }

        // Clipping comes before the colours are written and before the counts are used for offsets
        // and run lengths, so all of these go by what it leaves in staged.
        if (!clipStagedSlot(*_clipper, vb, ib, strideFloats, staged, _oversizeLogged)) {
            _clipper->clipEnd(slot);
            continue;
        }
        writeStagedColors(vb, strideFloats, staged, light, dark, effect);

        kelvo::middleware::Texture2D *texture = staged.vertices->_texture;
        const uint32_t curTextureIndex = textureNameOf(texture);
        const int blendMode = static_cast<int>(slot.getData().getBlendMode());
        // Neighbouring slots with the same texture and blend mode share one run. A full page
        // starts a new one as well, because a run is tied to the vertex and index buffers that mb
        // holds when it opens.
        if (curTextureIndex != preTextureIndex || blendMode != preBlendMode || staged.pageFull) {
            if (preISegWritePos != -1) {
                // A run's length is known only when the next one begins, so the previous run, at
                // materialLen - 1, gets its range here.
                assembler->updateIARange(materialLen - 1, static_cast<int32_t>(preISegWritePos), curISegLen);
            }
            const double key = runKey(curTextureIndex, blendMode, flags);
            if (!effectForRun(*assembler, materialLen, _effect.get(), texture, blendMode, _premultipliedAlpha, key)) {
                kelvo::log("SkeletonRenderer:update get effect failed");
                assembler->reset();
            } else {
                // The range is counted in indices, not bytes: at byte 120 of the index buffer, the
                // run starts at index 60.
                preISegWritePos = static_cast<int64_t>(ib.getCurPos() / 2);
                assembler->updateIABuffer(materialLen, mb->getGLVB(), mb->getGLIB());
                preBlendMode = blendMode;
                preTextureIndex = curTextureIndex;
                ++materialLen;
                curISegLen = 0;
            }
        }

        const std::size_t vertexBytes = staged.vertexCount * stride;
        const std::size_t indexBytes = staged.indexCount * sizeof(uint16_t);
        if (vertexBytes > 0 && indexBytes > 0) {
            // Staged indices count from 0 for each slot, so the vertices already in the buffer are
            // added: at byte 288 with a stride of 24 the offset is 12, and the indices 0 to 3
            // become 12 to 15. It has to be read before the position moves.
            const auto vertexOffset = static_cast<uint16_t>(vb.getCurPos() / stride);
            if (_batch) {
                auto *v = reinterpret_cast<float *>(vb.getCurBuffer());
                for (std::size_t i = 0; i < staged.vertexCount; ++i, v += strideFloats) {
                    const float x = v[0];
                    const float y = v[1];
                    // Spine vertices are flat, so the matrix's x and y columns and its translation
                    // are enough; with a translation of (100, 50) and no rotation or scale, (2, 3)
                    // becomes (102, 53).
                    v[0] = wm[0] * x + wm[4] * y + wm[12];
                    v[1] = wm[1] * x + wm[5] * y + wm[13];
                }
            }
            if (vertexOffset > 0) {
                auto *indices = reinterpret_cast<uint16_t *>(ib.getCurBuffer());
                for (std::size_t i = 0; i < staged.indexCount; ++i) indices[i] += vertexOffset;
            }
            // Until this point the slot is only staged at the write position. A slot skipped
            // earlier never moves it, so the next slot is written over the leftovers.
            vb.move(vertexBytes);
            ib.move(indexBytes);
            curISegLen += static_cast<int32_t>(staged.indexCount);
        }
        _clipper->clipEnd(slot);
    }
    // Ends a clip whose end slot did not come up in the loop, so that it doesn't reach into the
    // next render.
    _clipper->clipEnd();
    if (effect) effect->end();
    // The loop closes a run only when another one opens, so the last run gets its range here.
    if (preISegWritePos != -1) {
        assembler->updateIARange(materialLen - 1, static_cast<int32_t>(preISegWritePos), curISegLen);
    }

    if (debug) {
        if (_debugBones) {
            Vector<Bone *> &bones = _skeleton->getBones();
            _debugBuffer->writeFloat32(kDebugBones);
            _debugBuffer->writeFloat32(static_cast<float>(bones.size() * 4));
            for (std::size_t i = 0; i < bones.size(); ++i) {
                Bone &bone = *bones[i];
                const float length = bone.getData().getLength();
                _debugBuffer->writeFloat32(bone.getWorldX());
                _debugBuffer->writeFloat32(bone.getWorldY());
                // The bone's tip lies along its own x axis, whose world direction is (a, c): at
                // (5, 5) with length 10, a 0 and c 1, it is (5, 15). Each bone writes 4 floats,
                // its origin and its tip.
                _debugBuffer->writeFloat32(bone.getWorldX() + length * bone.getA());
                _debugBuffer->writeFloat32(bone.getWorldY() + length * bone.getC());
            }
        }
        // Records that didn't all fit are dropped as a whole; the 0 written next then makes the
        // list empty instead of cut off inside a record.
        if (_debugBuffer->isOutRange()) {
            _debugBuffer->reset();
            kelvo::log("Spine debug data is too large, debug buffer has no space to put in it!!!!!!!!!!");
            kelvo::log("You can adjust MAX_DEBUG_BUFFER_SIZE macro");
        }
        _debugBuffer->writeFloat32(0);
    }
}

// The box is in skeleton space, without the node's matrix. It covers the region and mesh
// attachments of all slots, whatever their colour, the slot range or clipping, and relies on world
// transforms being up to date. No such attachment gives an empty rectangle.
kelvo::Rect SkeletonRenderer::getBoundingBox() {
    if (!_skeleton) return {};
    IOBuffer &scratch = boundsScratch();
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    bool any = false;
    Vector<Slot *> &slots = _skeleton->getSlots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot &slot = *slots[i];
        Attachment *attachment = slot.getAttachment();
        std::size_t count = 0;
        scratch.reset();
        if (auto *region = dynamic_cast<RegionAttachment *>(attachment)) {
            count = 4;
            scratch.checkSpace(8 * sizeof(float));
            region->computeWorldVertices(slot.getBone(), reinterpret_cast<float *>(scratch.getBuffer()), 0, 2);
        } else if (auto *mesh = dynamic_cast<MeshAttachment *>(attachment)) {
            // The length counts floats, two for each vertex: 50 means 25 vertices. The scratch
            // buffer is sized before the write, since a mesh can be larger than any seen before.
            count = mesh->getWorldVerticesLength() / 2;
            scratch.checkSpace(count * 2 * sizeof(float));
            mesh->computeWorldVertices(slot, 0, count * 2, reinterpret_cast<float *>(scratch.getBuffer()), 0, 2);
        } else {
            continue;
        }
        const auto *v = reinterpret_cast<const float *>(scratch.getBuffer());
        for (std::size_t k = 0; k < count; ++k) {
            minX = std::min(minX, v[k * 2]);
            maxX = std::max(maxX, v[k * 2]);
            minY = std::min(minY, v[k * 2 + 1]);
            maxY = std::max(maxY, v[k * 2 + 1]);
            any = true;
        }
    }
    if (!any) return {};
    // The extremes become an origin and a size: x from -20 to 60 gives an x of -20 and a width of
    // 80.
    return {minX, minY, maxX - minX, maxY - minY};
}

// Needed after bones change, also after the setup pose methods below: those set local values,
// while render and getBoundingBox use the world ones.
void SkeletonRenderer::updateWorldTransform() {
    if (_skeleton) _skeleton->updateWorldTransform();
}

void SkeletonRenderer::setToSetupPose() {
    if (_skeleton) _skeleton->setToSetupPose();
}

void SkeletonRenderer::setBonesToSetupPose() {
    if (_skeleton) _skeleton->setBonesToSetupPose();
}

void SkeletonRenderer::setSlotsToSetupPose() {
    if (_skeleton) _skeleton->setSlotsToSetupPose();
}

// The bone belongs to the skeleton, so the pointer is good only until a new init or the destructor
// frees that skeleton. The same holds for findSlot.
Bone *SkeletonRenderer::findBone(const std::string &boneName) const {
    return _skeleton ? _skeleton->findBone(toSpine(boneName)) : nullptr;
}

Slot *SkeletonRenderer::findSlot(const std::string &slotName) const {
    return _skeleton ? _skeleton->findSlot(toSpine(slotName)) : nullptr;
}

void SkeletonRenderer::setSkin(const std::string &skinName) {
    if (_skeleton) _skeleton->setSkin(toSpine(skinName));
}

// Passes the pointer straight to String, without a std::string in between, which can't be built
// from null.
void SkeletonRenderer::setSkin(const char *skinName) {
    if (_skeleton) _skeleton->setSkin(String(skinName));
}

Attachment *SkeletonRenderer::getAttachment(const std::string &slotName, const std::string &attachmentName) const {
    return _skeleton ? _skeleton->getAttachment(toSpine(slotName), toSpine(attachmentName)) : nullptr;
}

bool SkeletonRenderer::setAttachment(const std::string &slotName, const std::string &attachmentName) {
    return _skeleton && _skeleton->setAttachment(toSpine(slotName), toSpine(attachmentName));
}

bool SkeletonRenderer::setAttachment(const std::string &slotName, const char *attachmentName) {
    return _skeleton && _skeleton->setAttachment(toSpine(slotName), String(attachmentName));
}

// Scales bytes to the range 0 to 1, so 255 gives 1 and 51 gives 0.2. Red, green and blue last
// until the next call.
void SkeletonRenderer::setColor(kelvo::Color4B color) {
    _nodeColor.r = color.r / 255.0f;
    _nodeColor.g = color.g / 255.0f;
    _nodeColor.b = color.b / 255.0f;
    _nodeColor.a = color.a / 255.0f;
}

void SkeletonRenderer::setVertexEffectDelegate(VertexEffectDelegate *effectDelegate) {
    if (_effectDelegate.get() != effectDelegate) _effectDelegate = effectDelegate;
}

// These are slot data indices, not positions in the draw order; -1 for both draws everything
// again.
void SkeletonRenderer::setSlotsRange(int startSlotIndex, int endSlotIndex) {
    _startSlotIndex = startSlotIndex;
    _endSlotIndex = endSlotIndex;
}

// Null until a render has run with a debug switch on. The array is the live buffer, which later
// renders overwrite.
se::Object *SkeletonRenderer::getDebugData() const { return _debugBuffer ? _debugBuffer->getTypeArray() : nullptr; }

void SkeletonRenderer::setEffect(kelvo::renderer::Effect *effect) {
    if (_effect.get() != effect) _effect = effect;
}

void SkeletonRenderer::bindNodeProxy(kelvo::renderer::NodeProxy *node) {
    if (_nodeProxy.get() != node) _nodeProxy = node;
}

} // namespace spine
