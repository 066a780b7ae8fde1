/*
 * Creates and swaps the vertex effect a delegate owns. Both init paths go through clear, which
 * deletes the old effect and resets the type name before the new objects are stored.
 */
#include "kelvo/editor-support/spine-kelvo-support/VertexEffectDelegate.h"

#include "kelvo/editor-support/spine/Interpolation.h"
#include "kelvo/editor-support/spine/VertexEffect.h"

namespace spine {

VertexEffectDelegate::~VertexEffectDelegate() { clear(); }

JitterVertexEffect *VertexEffectDelegate::initJitter(float jitterX, float jitterY) {
    clear();
    auto *effect = new JitterVertexEffect(jitterX, jitterY);
    _vertexEffect = effect;
    _effectType = "jitter";
    return effect;
}

// The new interpolation passes to initSwirl, which stores it for clear to delete.
SwirlVertexEffect *VertexEffectDelegate::initSwirlWithPow(float radius, int power) {
    return initSwirl(radius, new PowInterpolation(power));
}

SwirlVertexEffect *VertexEffectDelegate::initSwirlWithPowOut(float radius, int power) {
    return initSwirl(radius, new PowOutInterpolation(power));
}

SwirlVertexEffect *VertexEffectDelegate::initSwirl(float radius, Interpolation *interpolation) {
    // This must come before the new interpolation is stored, or clear would delete it.
    clear();
    _interpolation = interpolation;
    auto *effect = new SwirlVertexEffect(radius, *interpolation);
    _vertexEffect = effect;
    _effectType = "swirl";
    return effect;
}

// Null when no effect is held or it is of the other kind.
JitterVertexEffect *VertexEffectDelegate::getJitterVertexEffect() const {
    return dynamic_cast<JitterVertexEffect *>(_vertexEffect);
}

SwirlVertexEffect *VertexEffectDelegate::getSwirlVertexEffect() const {
    return dynamic_cast<SwirlVertexEffect *>(_vertexEffect);
}

// Pointers are nulled after deletion, so a second call, as from the destructor, does nothing
// harmful.
void VertexEffectDelegate::clear() {
    // The effect first: a swirl refers to the interpolation.
    delete _vertexEffect;
    _vertexEffect = nullptr;
    delete _interpolation;
    _interpolation = nullptr;
    _effectType = "none";
}

} // namespace spine
