#pragma once
// One draw unit of a frame: the input range, the effect with its per-object overrides, the world
// matrix, the node and the culling mask, and the key that selects the compiled program. Owned by the
// batcher's pool and refilled every frame. Main thread only.
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/renderer/scene/CustomProperties.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "kelvo/renderer/scene/ProgramLib.h"
#include "kelvo/renderer/scene/StencilManager.h"
#include "kelvo/renderer/scene/VertexInputBinding.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::renderer {

class Model;

// Ordered property maps; each parameter is handed to the device in list order.
using UniformList = std::vector<PropertyMap *>;

// What the renderer draws for one model that a view sees.
struct DrawItem {
    Model *model = nullptr;
    const VertexInputBinding *ia = nullptr;
    Effect *effect = nullptr;
    DefineList *defines = nullptr;
    std::size_t definesKeyHash = 0;
    UniformList *uniforms = nullptr;
};

class Model {
public:
    Model();
    ~Model();
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    // The effect's defines and properties, then the custom ones (which override them), and the key
    // hash of both define texts. The maps must outlive the frame the model is drawn in.
    void setEffect(Effect *effect, CustomProperties *customProperties);
    Effect *getEffect() const { return _effect.get(); }
    void setNode(NodeProxy *node) { _node = node; }
    NodeProxy *getNode() const { return _node.get(); }
    void setInputAssembler(const VertexInputBinding &binding) { _inputBinding = binding; }
    const VertexInputBinding &getInputAssembler() const { return _inputBinding; }

    Mat4 &getWorldMatrix() { return _worldMatrix; }
    const Mat4 &getWorldMatrix() const { return _worldMatrix; }
    void setWorldMatrix(const Mat4 &matrix) { _worldMatrix = matrix; }
    int32_t getCullingMask() const { return _cullingMask; }
    void setCullingMask(int32_t mask) { _cullingMask = mask; }
    // The mask stage the model was batched in; applied to its effect's "opaque" passes when drawn.
    const StencilState &getStencilState() const { return _stencilState; }
    void setStencilState(const StencilState &state) { _stencilState = state; }

    std::size_t getDefinesKeyHash() const { return _definesKeyHash; }
    const DefineList &getDefines() const { return _defines; }
    const UniformList &getUniforms() const { return _uniforms; }

    void extractDrawItem(DrawItem &out);
    // Lets go of the effect and node, clears the input range and both lists.
    void reset();

private:
    RefPtr<NodeProxy> _node;
    Mat4 _worldMatrix;
    RefPtr<Effect> _effect;
    VertexInputBinding _inputBinding;
    DefineList _defines;
    UniformList _uniforms;
    int32_t _cullingMask = -1;
    std::size_t _definesKeyHash = 0;
    StencilState _stencilState;
};

} // namespace kelvo::renderer
