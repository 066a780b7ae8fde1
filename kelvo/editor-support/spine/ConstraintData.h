#pragma once
// What the three constraint definitions share: name, update order and the skin-only flag.
// Main thread only.
#include "kelvo/editor-support/spine/SpineString.h"

namespace spine {

class ConstraintData : public SpineObject {
public:
    explicit ConstraintData(const String &name) : _name(name) {}

    const String &getName() const { return _name; }
    size_t getOrder() const { return _order; }
    void setOrder(size_t v) { _order = v; }
    bool isSkinRequired() const { return _skinRequired; }
    void setSkinRequired(bool v) { _skinRequired = v; }

private:
    String _name;
    size_t _order = 0;
    bool _skinRequired = false;
};

} // namespace spine
