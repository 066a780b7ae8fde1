/*
 * Refills one pooled model from an effect and optional custom properties, and lends its contents
 * out as a draw item.
 */
#include "kelvo/renderer/scene/Model.h"

#include "kelvo/renderer/scene/KeyHash.h"

namespace kelvo::renderer {

Model::Model() {
    _defines.reserve(4);
    _uniforms.reserve(2);
}

Model::~Model() = default;

void Model::setEffect(Effect *effect, CustomProperties *customProperties) {
    if (effect != _effect.get()) {
        _effect = effect;
    }
    // Both lists are rebuilt from scratch, so a second call on a filled model does not pile up
    // maps.
    _defines.clear();
    _uniforms.clear();
    _definesKeyHash = 0;
    if (effect != nullptr) {
        _defines.push_back(&effect->getDefines());
        _uniforms.push_back(&effect->getProperties());
        hash_combine(_definesKeyHash, stringHash(effect->getDefinesKey()));
    }
    if (customProperties != nullptr) {
        _defines.push_back(&customProperties->getDefines());
        _uniforms.push_back(&customProperties->getProperties());
        hash_combine(_definesKeyHash, stringHash(customProperties->getDefinesKey()));
    }
}

void Model::extractDrawItem(DrawItem &out) {
    // The item points into this model, so it holds good only until the next setEffect() or
    // reset().
    out.model = this;
    out.ia = &_inputBinding;
    out.effect = _effect.get();
    out.defines = &_defines;
    out.definesKeyHash = _definesKeyHash;
    out.uniforms = &_uniforms;
}

void Model::reset() {
    // The matrix, culling mask and key hash stay as they are; commitModel() sets them again when
    // the model is reused.
    _effect = nullptr;
    _node = nullptr;
    _inputBinding.clear();
    _defines.clear();
    _uniforms.clear();
    _stencilState = StencilState();
}

} // namespace kelvo::renderer
