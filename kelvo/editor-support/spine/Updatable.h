#pragma once
// Something the skeleton updates in its update order: bones and constraints. Main thread only.
#include "kelvo/editor-support/spine/SpineObject.h"

namespace spine {

class Updatable : public SpineObject {
public:
    ~Updatable() override = default;
    virtual void update() = 0;
    virtual bool isActive() { return _active; }
    virtual void setActive(bool active) { _active = active; }

private:
    bool _active = false;
};

} // namespace spine
