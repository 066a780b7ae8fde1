#pragma once
// One 2D particle system simulated on the CPU: every frame inside the middleware manager's render
// pass it ages, moves and colours its particles and writes one textured quad per live particle into
// the single-colour mesh buffer, drawn through its node's custom assembler. Particle records come
// from one process-wide pool shared by all simulators. Main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/math/Color.h"
#include "kelvo/base/math/Vec3.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kelvo::renderer {
class Effect;
class NodeProxy;
} // namespace kelvo::renderer

namespace kelvo {

struct Particle {
    Vec3 pos;      // relative to the emitter
    Vec3 startPos; // emitter position at birth
    Color4B color{0, 0, 0, 255};
    float deltaColor[4] = {0, 0, 0, 1}; // per second, r g b a
    float size = 0;
    float deltaSize = 0;
    float rotation = 0; // degrees
    float deltaRotation = 0;
    float timeToLive = 0;
    // gravity mode
    Vec3 dir;
    float radialAccel = 0;
    float tangentialAccel = 0;
    // radius mode
    float angle = 0; // radians
    float angularSpeed = 0;
    float radius = 0;
    float deltaRadius = 0;
};

// The last free record, or a new zero-filled one.
Particle *get_pooled_particle();
// Back to the pool, reset.
void recycle_particle(Particle *particle);

class ParticleSimulator : public middleware::IMiddleware, public Ref {
public:
    // The quads of one 65,535-vertex page: more would wrap the 16-bit indices.
    static constexpr std::size_t kMaxParticles = 16383;
    using Callback = std::function<void()>;

    ParticleSimulator();
    ~ParticleSimulator() override;

    void setGravity(float x, float y, float z) { _gravity = Vec3(x, y, z); }
    void setSourcePos(float x, float y, float z) { _sourcePos = Vec3(x, y, z); }
    void setPosVar(float x, float y, float z) { _posVar = Vec3(x, y, z); }
    void setStartColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _startColor = {r, g, b, a}; }
    void setStartColorVar(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _startColorVar = {r, g, b, a}; }
    void setEndColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _endColor = {r, g, b, a}; }
    void setEndColorVar(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { _endColorVar = {r, g, b, a}; }

    // u, v of the corners bottom-left, bottom-right, top-left, top-right; nothing is drawn unless
    // there are exactly 8 values.
    void updateUVs(const std::vector<float> &uvs) { _uvs = uvs; }
    void setEffect(renderer::Effect *effect);
    void bindNodeProxy(renderer::NodeProxy *node);
    void setFinishedCallback(Callback callback) { _finishedCallback = std::move(callback); }
    void setStopCallback(Callback callback) { _stopCallback = std::move(callback); }

    void onEnable();
    void onDisable();

    // One particle at once at the emitter position, active or not (up to kMaxParticles).
    void emitParticle(const Vec3 &position);
    // No more emission; live particles go on until they die, then the system finishes.
    void stop();
    // Running again from the start, with no particles.
    void reset();
    bool active() const { return _active; }
    uint32_t getParticleCount() const { return static_cast<uint32_t>(_particles.size()); }
    bool isFinished() const { return _finished; }
    float getElapsed() const { return _elapsed; }

    void update(float deltaTime) override;
    // The frame step.
    void render(float deltaTime) override;

    // Emitter settings, read and written directly by the script side.
    int32_t positionType = 0; // 0: follow the node in world space, 1: in its parent's, else: fixed
    float emissionRate = 0;   // per second; not a positive finite number: no emission
    uint64_t totalParticles = 0;
    float duration = -1; // seconds before the stop callback; -1: endless
    int32_t emitterMode = 0; // 0: gravity, else radius
    float life = 0, lifeVar = 0;
    float startSize = 0, startSizeVar = 0;
    float endSize = 0, endSizeVar = 0; // endSize -1: keep the birth size
    float startSpin = 0, startSpinVar = 0;
    float endSpin = 0, endSpinVar = 0;
    float angle = 0, angleVar = 0;
    float speed = 0, speedVar = 0;
    float radialAccel = 0, radialAccelVar = 0;
    float tangentialAccel = 0, tangentialAccelVar = 0;
    bool rotationIsDir = false;
    float startRadius = 0, startRadiusVar = 0;
    float endRadius = 0, endRadiusVar = 0; // endRadius -1: constant radius
    float rotatePerS = 0, rotatePerSVar = 0;

private:
    std::size_t particleLimit() const;

    std::vector<Particle *> _particles;
    bool _active = false;
    bool _stopped = false;
    bool _finished = false;
    float _elapsed = 0;
    float _emitCounter = 0;
    Callback _finishedCallback;
    Callback _stopCallback;
    RefPtr<renderer::NodeProxy> _nodeProxy;
    RefPtr<renderer::Effect> _effect;
    std::vector<float> _uvs;
    Vec3 _gravity;
    Vec3 _sourcePos;
    Vec3 _posVar;
    Color4B _startColor{0, 0, 0, 255};
    Color4B _startColorVar{255, 255, 255, 255};
    Color4B _endColor{0, 0, 0, 255};
    Color4B _endColorVar{255, 255, 255, 255};
};

} // namespace kelvo
