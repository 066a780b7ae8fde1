#pragma once
// Per-object overrides of an effect's properties and defines, with their own key text. Main thread only.
#include "kelvo/base/Value.h"
#include "kelvo/renderer/scene/Effect.h"

#include <string>

namespace kelvo::renderer {

class CustomProperties {
public:
    CustomProperties();

    // Nothing changes when an equal parameter (same storage) is stored under the name.
    void setProperty(const std::string &name, const Technique::Parameter &parameter);
    // Nothing changes when the stored value equals the new one; otherwise the key text is rebuilt.
    void define(const std::string &name, const Value &value);

    const PropertyMap &getProperties() const { return _properties; }
    PropertyMap &getProperties() { return _properties; }
    const ValueMap &getDefines() const { return _defines; }
    const std::string &getDefinesKey() const { return _definesKey; }
    // Set whenever a define changes; whoever caches the key clears it.
    bool isDefinesDirty() const { return _definesDirty; }
    void setDefinesDirty(bool dirty) { _definesDirty = dirty; }

private:
    void generateDefinesKey();

    PropertyMap _properties;
    ValueMap _defines;
    std::string _definesKey;
    bool _definesDirty = false;
};

} // namespace kelvo::renderer
