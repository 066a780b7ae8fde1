#pragma once
// Merges the geometry of consecutive assemblers that share an effect, a culling mask and world-space
// vertices into one model per run, through one mesh buffer per vertex format; assemblers with their
// own GPU buffers become models directly. Main thread only.
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/scene/VertexInputBinding.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kelvo::renderer {

class Assembler;
class CustomAssembler;
class CustomProperties;
class DeviceGraphics;
class Effect;
class MeshBuffer;
class Model;
class NodeProxy;
class RenderFlow;
class StencilManager;
class VertexFormat;

class ModelBatcher {
public:
    enum class SubmitMode : int32_t { None = 0, Common = 1, Custom = 2 };

    explicit ModelBatcher(RenderFlow *flow);
    ~ModelBatcher();
    ModelBatcher(const ModelBatcher &) = delete;
    ModelBatcher &operator=(const ModelBatcher &) = delete;

    void beginFrameBatch();
    // Closes both kinds of batch and uploads every mesh buffer.
    void endFrameBatch();
    void reset();

    void submit(NodeProxy *node, Assembler *assembler, int32_t cullingMask);
    void submitVertexInput(NodeProxy *node, CustomAssembler *assembler, int32_t cullingMask);
    // Close the open batch of the common or the custom kind into a model.
    void flush();
    void flushVertexInputs();
    void switchSubmitMode(SubmitMode mode);

    void setCurrentEffect(Effect *effect);
    void setNode(NodeProxy *node);
    // Created on first request.
    MeshBuffer *getBuffer(VertexFormat *format);
    MeshBuffer *getCurrentBuffer() const { return _buffer; }
    void setCurrentBuffer(MeshBuffer *buffer) { _buffer = buffer; }

    RenderFlow *getFlow() const { return _flow; }
    DeviceGraphics *getDevice() const;
    int32_t getModelCount() const { return _modelCount; }
    Model *getModel(std::size_t index) const { return index < _modelPool.size() ? _modelPool[index].get() : nullptr; }

private:
    void startBatch(NodeProxy *node, Effect *effect, CustomProperties *properties, const Mat4 &matrix, bool useModel,
                    int32_t cullingMask);
    void commitModel();

    int32_t _modelCount = 0;
    int32_t _cullingMask = 0;
    bool _useModel = false;
    bool _walking = false;
    Mat4 _modelMatrix;
    SubmitMode _mode = SubmitMode::None;
    RefPtr<NodeProxy> _node;
    MeshBuffer *_buffer = nullptr;
    RefPtr<Effect> _currentEffect;
    RenderFlow *_flow;
    CustomProperties *_customProperties = nullptr;
    StencilManager *_stencilManager;
    VertexInputBinding _pending;
    std::vector<std::unique_ptr<Model>> _modelPool;
    std::unordered_map<VertexFormat *, std::unique_ptr<MeshBuffer>> _buffers;
    std::vector<RefPtr<VertexFormat>> _formats; // keep the buffers' keys alive
};

} // namespace kelvo::renderer
