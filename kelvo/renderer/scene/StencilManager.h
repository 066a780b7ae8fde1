#pragma once
// The stencil stages of nested masks: each open mask owns one stencil bit; a mask's shape is
// cleared into its bit, drawn into it, and the mask's children draw where all open bits are set.
// Process-wide; main thread only.
#include <GL/gl.h>

#include <cstdint>
#include <vector>

namespace kelvo::renderer {

// The stencil setting a batch is drawn with, kept in its model rather than written into the
// effect, so one effect drawn inside and outside a mask is clipped only inside.
struct StencilState {
    enum class Mode : uint8_t {
        Keep, // the passes draw with their own stencil settings
        Off,  // the stencil test is off
        On,   // both faces use the values below
    };
    Mode mode = Mode::Keep;
    uint16_t func = GL_ALWAYS;
    int32_t ref = 0;
    uint8_t readMask = 0xFF;
    uint16_t failOp = GL_KEEP;
    uint16_t zFailOp = GL_KEEP;
    uint16_t zPassOp = GL_KEEP;
    uint8_t writeMask = 0xFF;

    bool operator==(const StencilState &) const = default;
};

class StencilManager {
public:
    enum class Stage : int32_t { Disabled = 0, Clear = 1, EnterLevel = 2, Enabled = 3 };

    static StencilManager *getInstance();

    void pushMask(bool inverted);
    void startClear() { _stage = Stage::Clear; }
    void startLevel() { _stage = Stage::EnterLevel; }
    void startEnabled() { _stage = Stage::Enabled; }
    void exitMask();
    void resetStack();

    // The setting of a batch closed now, from the stage and the open masks.
    StencilState handleEffect() const;

    Stage getStage() const { return _stage; }
    std::size_t getDepth() const { return _maskStack.size(); }

private:
    int32_t _maxLevel = 8;
    std::vector<bool> _maskStack; // true for an inverted mask
    Stage _stage = Stage::Disabled;
};

} // namespace kelvo::renderer
