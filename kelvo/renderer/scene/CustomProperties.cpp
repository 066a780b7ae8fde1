/*
 * Stores overriding properties and defines by name. Changing a define raises the dirty flag and
 * rebuilds the key text; changing a property does neither.
 */
#include "kelvo/renderer/scene/CustomProperties.h"

namespace kelvo::renderer {

CustomProperties::CustomProperties() {
    _properties.max_load_factor(1.0f);
    _defines.max_load_factor(1.0f);
}

void CustomProperties::setProperty(const std::string &name, const Technique::Parameter &parameter) {
    auto found = _properties.find(name);
    if (found != _properties.end()) {
        if (found->second == parameter) {
            return;
        }
        found->second = parameter;
        return;
    }
    _properties.emplace(name, parameter);
}

void CustomProperties::define(const std::string &name, const Value &value) {
    auto found = _defines.find(name);
    // A null value under an unknown name is still stored, unlike in Effect::define.
    if (found != _defines.end() && found->second == value) {
        return;
    }
    _definesDirty = true;
    _defines[name] = value;
    generateDefinesKey();
}

void CustomProperties::generateDefinesKey() {
    // Rebuilt whole rather than appended to, because a changed value alters text in the middle and
    // an insertion can change the map's iteration order.
    std::string key;
    for (const auto &[name, value] : _defines) {
        key += name;
        key += value.asString();
    }
    _definesKey = std::move(key);
}

} // namespace kelvo::renderer
