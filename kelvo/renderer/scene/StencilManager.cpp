/*
 * Turns the open masks and the current stage into the stencil setting for a batch. A mask is
 * pushed first, then the caller steps through clear, enter level and enabled, asking handleEffect
 * for the setting in each, and finally exits the mask. Pushing alone leaves the stage unchanged.
 */
#include "kelvo/renderer/scene/StencilManager.h"

#include "kelvo/base/Log.h"

namespace kelvo::renderer {

StencilManager *StencilManager::getInstance() {
    static StencilManager instance;
    return &instance;
}

void StencilManager::pushMask(bool inverted) {
    // Going past the limit is only logged; the mask is still pushed, so each push keeps its
    // matching exitMask.
    if (_maskStack.size() >= static_cast<std::size_t>(_maxLevel)) {
        log("StencilManager:pushMask _maxLevel:%d is out of range", _maxLevel);
    }
    _maskStack.push_back(inverted);
}

void StencilManager::exitMask() {
    if (_maskStack.empty()) {
        log("StencilManager:exitMask _maskStack:%lu size is 0", 0UL);
        return;
    }
    _maskStack.pop_back();
    // Back in an outer mask, drawing goes on clipped by the masks that remain.
    _stage = _maskStack.empty() ? Stage::Disabled : Stage::Enabled;
}

void StencilManager::resetStack() {
    _maskStack.clear();
    _stage = Stage::Disabled;
}

StencilState StencilManager::handleEffect() const {
    StencilState state;
    if (_stage == Stage::Disabled) {
        state.mode = StencilState::Mode::Off;
        return state;
    }
    if (_maskStack.empty()) {
        return state;
    }
    // Wide arithmetic: masks nested past the stencil's bits get no bit, never a shift past the word.
    const uint64_t depth = _maskStack.size();
    // At depth 3 the mask's own bit is 4, and below is 7, its bit together with those of the outer
    // masks.
    const uint64_t bit = depth <= 63 ? uint64_t{1} << (depth - 1) : 0;
    const uint64_t below = depth <= 63 ? (uint64_t{1} << depth) - 1 : ~uint64_t{0};
    const bool inverted = _maskStack.back();
    state.mode = StencilState::Mode::On;
    state.writeMask = static_cast<uint8_t>(bit);
    state.zFailOp = GL_KEEP;
    state.zPassOp = GL_KEEP;
    switch (_stage) {
    case Stage::Clear:
        // No fragment passes, so nothing is drawn and failOp alone writes the bit. An inverted
        // mask starts with its bit set and its shape zeroes it; a normal one does the reverse.
        state.func = GL_NEVER;
        state.ref = static_cast<uint8_t>(bit);
        state.readMask = static_cast<uint8_t>(bit);
        state.failOp = inverted ? GL_REPLACE : GL_ZERO;
        break;
    case Stage::EnterLevel:
        state.func = GL_NEVER;
        state.ref = static_cast<uint8_t>(bit);
        state.readMask = static_cast<uint8_t>(bit);
        state.failOp = inverted ? GL_ZERO : GL_REPLACE;
        break;
    default:
        // Children draw only where all bits up to this depth are set, and change none of them.
        state.func = GL_EQUAL;
        state.ref = static_cast<int32_t>(static_cast<uint32_t>(below));
        state.readMask = static_cast<uint8_t>(below);
        state.failOp = GL_KEEP;
        break;
    }
    return state;
}

} // namespace kelvo::renderer
