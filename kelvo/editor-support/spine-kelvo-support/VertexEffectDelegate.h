#pragma once
// Gives a skeleton renderer one of the runtime's vertex effects: a jitter, or a swirl whose falloff
// follows a power curve. The delegate owns the effect (and the swirl's interpolation); each init
// replaces and deletes what it held, so nothing may keep the old effect. Main thread only.
#include "kelvo/base/Ref.h"

#include <string>

namespace spine {

class Interpolation;
class JitterVertexEffect;
class SwirlVertexEffect;
class VertexEffect;

class VertexEffectDelegate : public kelvo::Ref {
public:
    VertexEffectDelegate() = default;
    ~VertexEffectDelegate() override;

    JitterVertexEffect *initJitter(float jitterX, float jitterY);
    SwirlVertexEffect *initSwirlWithPow(float radius, int power);
    SwirlVertexEffect *initSwirlWithPowOut(float radius, int power);

    VertexEffect *getVertexEffect() const { return _vertexEffect; }
    JitterVertexEffect *getJitterVertexEffect() const;
    SwirlVertexEffect *getSwirlVertexEffect() const;
    const std::string &getEffectType() const { return _effectType; }
    void clear();

private:
    SwirlVertexEffect *initSwirl(float radius, Interpolation *interpolation);

    VertexEffect *_vertexEffect = nullptr;
    Interpolation *_interpolation = nullptr;
    std::string _effectType = "none";
};

} // namespace spine
