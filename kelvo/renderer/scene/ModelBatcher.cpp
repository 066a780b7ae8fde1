/*
 * Turns the assemblers submitted during a frame into pooled models and adds them to the flow's
 * scene. beginFrameBatch() opens the frame, submit() and submitVertexInput() extend or replace the
 * open batch, and endFrameBatch() closes it and uploads the geometry. The open batch is the
 * current effect, node, matrix, mask and custom properties, together with the unflushed range of
 * the current mesh buffer or, for custom input, the pending binding. Whatever changes one of these
 * has to flush first, because a model takes their values when it is committed, not when its
 * geometry is submitted.
 */
#include "kelvo/renderer/scene/ModelBatcher.h"

#include "kelvo/renderer/gfx/IndexBuffer.h"
#include "kelvo/renderer/gfx/VertexBuffer.h"
#include "kelvo/renderer/scene/Assembler.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/MeshBuffer.h"
#include "kelvo/renderer/scene/Model.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/RenderFlow.h"
#include "kelvo/renderer/scene/Scene.h"
#include "kelvo/renderer/scene/StencilManager.h"

#include <algorithm>

namespace kelvo::renderer {

namespace {
constexpr std::size_t kInitialModels = 16;

// How many indices (or vertices) a custom binding may draw: never past its own buffer.
int32_t drawableCount(const VertexInputBinding &binding) {
    int64_t total = 0;
    // An index buffer decides the limit when there is one, else the vertex buffer; with neither,
    // the result is 0.
    if (IndexBuffer *indices = binding.getIndexBuffer()) {
        total = indices->getCount();
    } else if (VertexBuffer *vertices = binding.getVertexBuffer()) {
        total = vertices->getCount();
    }
    // With 100 indices, start 90 and count 20 give 10, and so does a count of -1, which means all
    // that remain. A start of 120 is clamped to 100 and gives 0.
    const int64_t start = std::clamp<int64_t>(binding.getStart(), 0, total);
    const int64_t available = total - start;
    const int64_t count = binding.getCount() < 0 ? available : std::min<int64_t>(binding.getCount(), available);
    return static_cast<int32_t>(count);
}
} // namespace

ModelBatcher::ModelBatcher(RenderFlow *flow) : _flow(flow), _stencilManager(StencilManager::getInstance()) {
    _modelPool.reserve(kInitialModels);
    for (std::size_t i = 0; i < kInitialModels; ++i) {
        _modelPool.push_back(std::make_unique<Model>());
    }
}

ModelBatcher::~ModelBatcher() {
    _currentEffect = nullptr;
    _node = nullptr;
    // The models go before the mesh buffers their input came from, and the buffers before
    // _formats, whose references keep the buffers' raw format pointers valid.
    _modelPool.clear();
    _buffers.clear();
}

DeviceGraphics *ModelBatcher::getDevice() const {
    return _flow != nullptr ? _flow->getDevice() : nullptr;
}

void ModelBatcher::beginFrameBatch() {
    // reset() clears _walking, so the flag is raised after it. Outside a frame, submissions and
    // flushes produce no model.
    reset();
    _walking = true;
}

void ModelBatcher::endFrameBatch() {
    // Only the flush that matches the current mode can add a model. Both need _walking still set,
    // so it is lowered last.
    flush();
    flushVertexInputs();
    for (auto &entry : _buffers) {
        entry.second->uploadData();
    }
    _walking = false;
}

void ModelBatcher::reset() {
    // Only the models used in the last frame need a reset. They stay in the pool, and the scene's
    // list is emptied before they are handed out again.
    for (int32_t i = 0; i < _modelCount; ++i) {
        _modelPool[static_cast<std::size_t>(i)]->reset();
    }
    if (_flow != nullptr && _flow->getScene() != nullptr) {
        _flow->getScene()->removeModels();
    }
    _modelCount = 0;
    for (auto &entry : _buffers) {
        entry.second->reset();
    }
    _buffer = nullptr;
    _mode = SubmitMode::None;
    _currentEffect = nullptr;
    _node = nullptr;
    _pending.clear();
    _cullingMask = 0;
    _useModel = false;
    _walking = false;
    _modelMatrix.setIdentity();
    _customProperties = nullptr;
    _stencilManager->resetStack();
}

void ModelBatcher::switchSubmitMode(SubmitMode mode) {
    if (mode == _mode) {
        return;
    }
    // The old batch is closed while _mode still names its kind, since each flush does nothing for
    // the other kind.
    if (_mode == SubmitMode::Common) {
        flush();
    } else if (_mode == SubmitMode::Custom) {
        flushVertexInputs();
    }
    // Without a current effect the next submission cannot continue a batch and has to start one.
    _currentEffect = nullptr;
    _customProperties = nullptr;
    _mode = mode;
}

void ModelBatcher::setCurrentEffect(Effect *effect) {
    // Nothing is flushed here: geometry already gathered would be committed with the new effect,
    // or held back while the effect is null.
    _currentEffect = effect;
}

void ModelBatcher::setNode(NodeProxy *node) {
    _node = node;
}

MeshBuffer *ModelBatcher::getBuffer(VertexFormat *format) {
    auto found = _buffers.find(format);
    if (found != _buffers.end()) {
        return found->second.get();
    }
    // The reference is stored with the buffer's creation, as the map key and the buffer hold only
    // raw pointers. The buffer becomes current later, in its allocate().
    _formats.emplace_back(format);
    return _buffers.emplace(format, std::make_unique<MeshBuffer>(this, format)).first->second.get();
}

void ModelBatcher::startBatch(NodeProxy *node, Effect *effect, CustomProperties *properties, const Mat4 &matrix,
                              bool useModel, int32_t cullingMask) {
    // A batch in world space can merge several nodes, so it names none. The previous batch must be
    // flushed before this call, which overwrites its values.
    _node = useModel ? node : nullptr;
    _currentEffect = effect;
    _customProperties = properties;
    _modelMatrix = matrix;
    _useModel = useModel;
    _cullingMask = cullingMask;
}

void ModelBatcher::submit(NodeProxy *node, Assembler *assembler, int32_t cullingMask) {
    // The mode changes before the checks below, so even an assembler that is then skipped closes
    // an open custom batch.
    switchSubmitMode(SubmitMode::Common);
    VertexFormat *format = assembler->getVertexFormat();
    if (format == nullptr || !_walking || !node->isBound()) {
        return;
    }
    const Mat4 &world = assembler->isIgnoreWorldMatrix() ? Mat4::IDENTITY : *node->getWorldMatrix();
    const bool useModel = assembler->getUseModel();
    const Mat4 &batchMatrix = useModel ? world : Mat4::IDENTITY;
    // Either the assembler's own flag or the node's change flag asks for new opacity, unless the
    // assembler opts out.
    const bool rewriteOpacity =
        (assembler->isDirty(AssemblerBase::kOpacityDirty) || (node->getDirtyFlag() & NodeProxy::OPACITY_CHANGED) != 0) &&
        !assembler->isIgnoreOpacityFlag();

    // The entry count and the open batch are read again after each beforeIA, which may batch
    // other nodes in between (tiled maps).
    for (std::size_t i = 0; i < assembler->getIACount(); ++i) {
        assembler->beforeIA(i);
        Effect *effect = assembler->getEffect(i);
        if (effect == nullptr) {
            continue;
        }
        // A batch drawn with a model matrix takes nothing else: world-space vertices would be moved twice.
        const bool continues = _currentEffect && _currentEffect->getHash() == effect->getHash() && !useModel &&
                               !_useModel && cullingMask == _cullingMask;
        if (!continues) {
            // The old geometry is committed with its own effect and matrix before startBatch()
            // replaces them.
            flush();
            startBatch(node, effect, assembler->getCustomProperties(), batchMatrix, useModel, cullingMask);
        }
        if (rewriteOpacity) {
            assembler->writeOpacity(i, node->getRealOpacity());
        }
        // The current buffer saves a map lookup when its format matches. It is read in each round
        // because beforeIA() or an allocation may have changed it.
        MeshBuffer *buffer = _buffer != nullptr && _buffer->getVertexFormat() == format ? _buffer : getBuffer(format);
        assembler->fillMeshBuffer(node, buffer, i);
    }
}

void ModelBatcher::submitVertexInput(NodeProxy *node, CustomAssembler *assembler, int32_t cullingMask) {
    switchSubmitMode(SubmitMode::Custom);
    Effect *firstEffect = assembler->getEffect(0);
    VertexInputBinding *first = assembler->getIA(0);
    if (!_walking || firstEffect == nullptr || first == nullptr || !node->isBound()) {
        return;
    }
    const bool useModel = assembler->getUseModel();
    const Mat4 &batchMatrix = useModel ? *node->getWorldMatrix() : Mat4::IDENTITY;
    // Besides the rules of submit(), the first binding must be mergeable with the pending one, as
    // the merged run is drawn as a single range.
    const bool continues = _currentEffect && _currentEffect->getHash() == firstEffect->getHash() && !useModel &&
                           !_useModel && cullingMask == _cullingMask && _pending.isMergeable(*first);
    if (!continues) {
        flushVertexInputs();
        startBatch(node, firstEffect, nullptr, batchMatrix, useModel, cullingMask);
        _pending.setVertexBuffer(first->getVertexBuffer());
        _pending.setIndexBuffer(first->getIndexBuffer());
        _pending.setStart(first->getStart());
        // The count starts at 0 because the loop adds the first binding in both cases. Bindings of
        // 6 and then 12 indices go 0, 6, 18 while the start stays put.
        _pending.setCount(0);
    }
    for (std::size_t i = 0; i < assembler->getIACount(); ++i) {
        Effect *effect = assembler->getEffect(i);
        VertexInputBinding *binding = assembler->getIA(i);
        if (effect == nullptr || binding == nullptr) {
            continue;
        }
        if (i == 0) {
            _pending.setCount(_pending.getCount() + drawableCount(*binding));
            continue;
        }
        // Each later binding gets a batch of its own. The last one stays open, so the next
        // assembler may still extend it.
        flushVertexInputs();
        startBatch(node, effect, nullptr, batchMatrix, useModel, cullingMask);
        _pending.setVertexBuffer(binding->getVertexBuffer());
        _pending.setIndexBuffer(binding->getIndexBuffer());
        _pending.setStart(binding->getStart());
        _pending.setCount(drawableCount(*binding));
    }
}

void ModelBatcher::flush() {
    if (_mode != SubmitMode::Common || !_walking || !_currentEffect || _buffer == nullptr ||
        _buffer->indexStart >= _buffer->indexOffset) {
        return;
    }
    // getVertexBuffer() returns the current page, so a batch has to be flushed before its buffer
    // moves to another page.
    _pending.setVertexBuffer(_buffer->getVertexBuffer());
    _pending.setIndexBuffer(_buffer->getIndexBuffer());
    _pending.setStart(static_cast<int32_t>(_buffer->indexStart));
    // With indexStart 6 and indexOffset 18 the model draws 12 indices from 6. The starts then
    // catch up with the offsets, so a second flush finds nothing.
    _pending.setCount(static_cast<int32_t>(_buffer->indexOffset - _buffer->indexStart));
    commitModel();
    _buffer->byteStart = _buffer->byteOffset;
    _buffer->indexStart = _buffer->indexOffset;
    _buffer->vertexStart = _buffer->vertexOffset;
}

void ModelBatcher::flushVertexInputs() {
    // An empty or foreign pending range is dropped without a model. In common mode this loses
    // nothing, since flush() fills the binding anew.
    if (_mode != SubmitMode::Custom || !_walking || !_currentEffect || _pending.getCount() <= 0) {
        _pending.clear();
        return;
    }
    commitModel();
}

void ModelBatcher::commitModel() {
    // The pool holds pointers, so growing it does not move the models already handed to the scene.
    if (static_cast<std::size_t>(_modelCount) >= _modelPool.size()) {
        _modelPool.push_back(std::make_unique<Model>());
    }
    Model *model = _modelPool[static_cast<std::size_t>(_modelCount++)].get();
    model->setWorldMatrix(_modelMatrix);
    model->setCullingMask(_cullingMask);
    model->setEffect(_currentEffect.get(), _customProperties);
    model->setNode(_node.get());
    model->setInputAssembler(_pending);
    // The mask stage is read at commit time, so geometry gathered before a stage change must be
    // flushed before that change.
    model->setStencilState(_stencilManager->handleEffect());
    _pending.clear();
    // Without a scene the model still counts and can be reached through getModel().
    if (_flow != nullptr && _flow->getScene() != nullptr) {
        _flow->getScene()->addModel(model);
    }
}

} // namespace kelvo::renderer
