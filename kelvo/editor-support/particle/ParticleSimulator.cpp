/*
 * Runs the whole particle step inside the draw pass: render() emits, ages and moves the records,
 * writes their quads to the shared mesh buffer and hands the written index range to the assembler.
 * emitParticle() turns the settings into birth values plus per-second rates, which render() then
 * integrates with a capped time step. stop() and reset() mostly change state flags that the next
 * render() acts on, and the stop and finish callbacks are both called from render(). Records leave
 * the pool at emission and go back on death or reset(), while the destructor deletes them
 * outright.
 */
#include "kelvo/editor-support/particle/ParticleSimulator.h"

#include "kelvo/base/RandomHelper.h"
#include "kelvo/base/math/Mat4.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/NodeProxy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo {

namespace {

constexpr float kDegToRad = 0.017453292f;
// Negative because render() negates the rotation once more when it turns the quad.
constexpr float kRadToDegNeg = -57.29578f;
// A slower frame is simulated as about 1/30 s, so after a stall the particles slow down instead of
// jumping or being emitted in a burst.
constexpr float kMaxStep = 0.0333f;
// Four floats (x, y, u, v) and four colour bytes: 4 * 4 + 4 = 20.
constexpr std::size_t kVertexBytes = 20;
constexpr std::size_t kQuadVertexBytes = 4 * kVertexBytes;
constexpr std::size_t kQuadIndexBytes = 6 * sizeof(uint16_t);

// Free records of every simulator; freed at exit.
struct ParticlePool {
    ~ParticlePool() {
        for (Particle *p : free) {
            delete p;
        }
    }
    std::vector<Particle *> free;
};

ParticlePool &particlePool() {
    static ParticlePool pool;
    return pool;
}

// A draw in [-1, 1] from the shared engine.
inline float randomMinus1To1() {
    // The factor is about 1 / 2^32, so u = 0 gives -1, u = 2^31 gives 0 and the largest u gives
    // about 1.
    const uint32_t u = RandomHelper::getEngine()();
    return static_cast<float>(u) * 2.3283064e-10f * 2.0f - 1.0f;
}

inline float varied(float value, float variance) {
    return value + variance * randomMinus1To1();
}

inline float clampByte(float value) {
    return value < 0 ? 0.0f : (value > 255 ? 255.0f : value);
}

} // namespace

Particle *get_pooled_particle() {
    auto &free = particlePool().free;
    if (free.empty()) {
        return new Particle{Vec3(), Vec3(), Color4B(), {0, 0, 0, 0}, 0, 0, 0, 0, 0, Vec3(), 0, 0, 0, 0, 0, 0};
    }
    // A reused record needs no clearing here, because recycle_particle() reset it on its way in.
    Particle *p = free.back();
    free.pop_back();
    return p;
}

// The caller must drop its pointer and must not pass a record twice: it would then be in the list
// twice and be handed out as two particles.
void recycle_particle(Particle *particle) {
    *particle = Particle();
    particlePool().free.push_back(particle);
}

ParticleSimulator::ParticleSimulator() = default;

ParticleSimulator::~ParticleSimulator() {
    // Leaves the manager's list before the records go, so the manager keeps no pointer to a dying
    // simulator.
    middleware::MiddlewareManager::getInstance()->removeTimer(this);
    for (Particle *p : _particles) {
        delete p;
    }
}

void ParticleSimulator::setEffect(renderer::Effect *effect) {
    if (_effect.get() != effect) {
        _effect = effect;
    }
}

void ParticleSimulator::bindNodeProxy(renderer::NodeProxy *node) {
    if (_nodeProxy.get() != node) {
        _nodeProxy = node;
    }
}

void ParticleSimulator::onEnable() {
    middleware::MiddlewareManager::getInstance()->addTimer(this);
}

void ParticleSimulator::onDisable() {
    middleware::MiddlewareManager::getInstance()->removeTimer(this);
}

std::size_t ParticleSimulator::particleLimit() const {
    // Compared in 64 bits, so a huge totalParticles is capped before it is narrowed: 20000 gives
    // 16383.
    return static_cast<std::size_t>(std::min<uint64_t>(totalParticles, kMaxParticles));
}

// Fills in a record completely for the current mode. The new record is stepped for the first time
// by the next particle loop of render(), which is in the same frame when render() itself emits.
void ParticleSimulator::emitParticle(const Vec3 &position) {
    if (_particles.size() >= kMaxParticles) {
        return;
    }
    Particle *p = get_pooled_particle();
    _particles.push_back(p);

    // The floor keeps the divisor of all the rates below above zero when life minus its variance
    // is zero or negative.
    p->timeToLive = std::max(varied(life, lifeVar), 0.001f);
    p->pos.x = varied(_sourcePos.x, _posVar.x);
    p->pos.y = varied(_sourcePos.y, _posVar.y);

    const uint8_t start[4] = {_startColor.r, _startColor.g, _startColor.b, _startColor.a};
    const uint8_t startVar[4] = {_startColorVar.r, _startColorVar.g, _startColorVar.b, _startColorVar.a};
    const uint8_t end[4] = {_endColor.r, _endColor.g, _endColor.b, _endColor.a};
    const uint8_t endVar[4] = {_endColorVar.r, _endColorVar.g, _endColorVar.b, _endColorVar.a};
    // Walks r, g, b, a as four consecutive bytes, so it depends on the member order of Color4B.
    uint8_t *color = &p->color.r;
    for (int c = 0; c < 4; ++c) {
        color[c] = static_cast<uint8_t>(clampByte(varied(start[c], startVar[c])));
    }
    for (int c = 0; c < 4; ++c) {
        const float to = clampByte(varied(end[c], endVar[c]));
        p->deltaColor[c] = (to - color[c]) / p->timeToLive;
    }

    const float size = varied(startSize, startSizeVar);
    p->size = size > 0 ? size : 0;
    // -1 is tested on the setting itself, before any variance. Otherwise the rate spans the
    // lifetime: size 10 to 30 over 4 s gives 5 per second.
    if (endSize == -1) {
        p->deltaSize = 0;
    } else {
        p->deltaSize = (std::max(varied(endSize, endSizeVar), 0.0f) - p->size) / p->timeToLive;
    }

    p->rotation = varied(startSpin, startSpinVar);
    p->deltaRotation = (varied(endSpin, endSpinVar) - p->rotation) / p->timeToLive;

    p->startPos.x = position.x;
    p->startPos.y = position.y;

    const float a = varied(angle, angleVar) * kDegToRad;
    // In radius mode render() recomputes x and y from angle and radius before drawing, so the
    // source position drawn above has no effect there.
    if (emitterMode != 0) {
        p->radius = varied(startRadius, startRadiusVar);
        // Drawn even when endRadius is -1, so that setting does not change how many numbers are
        // taken from the shared engine.
        const float r2 = randomMinus1To1();
        p->deltaRadius = endRadius == -1 ? 0.0f : (endRadius + endRadiusVar * r2 - p->radius) / p->timeToLive;
        p->angle = a;
        p->angularSpeed = varied(rotatePerS, rotatePerSVar) * kDegToRad;
    } else {
        const float s = varied(speed, speedVar);
        p->dir = Vec3(std::cos(a) * s, std::sin(a) * s, p->dir.z * s);
        p->radialAccel = varied(radialAccel, radialAccelVar);
        p->tangentialAccel = varied(tangentialAccel, tangentialAccelVar);
        if (rotationIsDir) {
            // A particle flying straight up gets -90 here, and render() negates it to turn the
            // quad by +90 degrees. This is set at birth and does not follow later changes of
            // direction.
            p->rotation = std::atan2(p->dir.y, p->dir.x) * kRadToDegNeg;
        }
    }
}

void ParticleSimulator::stop() {
    _active = false;
    // Tells a stopped system from one that was never started: both are inactive, but only the
    // stopped one can finish in render().
    _stopped = true;
    _elapsed = duration;
    _emitCounter = 0;
}

void ParticleSimulator::reset() {
    _active = true;
    _stopped = false;
    _finished = false;
    _elapsed = 0;
    _emitCounter = 0;
    for (Particle *p : _particles) {
        // Live records go back to the pool before the list is cleared, since the list holds the
        // only pointers to them.
        recycle_particle(p);
    }
    _particles.clear();
}

// The step is in render(), where the quads can be written in the same pass.
void ParticleSimulator::update(float) {}

void ParticleSimulator::render(float deltaTime) {
    // Without a node, an effect or eight UV values the simulation stands still too: nothing ages
    // and no time is counted.
    if (_finished || _nodeProxy == nullptr || _effect == nullptr || _uvs.size() != 8) {
        return;
    }
    auto *assembler = dynamic_cast<renderer::CustomAssembler *>(_nodeProxy->getAssembler());
    if (assembler == nullptr) {
        return;
    }
    assembler->reset();
    assembler->updateEffect(0, _effect.get());

    middleware::MiddlewareManager *manager = middleware::MiddlewareManager::getInstance();
    // Outside the manager's render pass there is no buffer to fill, so the particles are not
    // stepped either.
    if (!manager->isRendering()) {
        return;
    }
    middleware::MeshBuffer *mb = manager->getMeshBuffer(5);
    // A copy, because it is inverted in place below.
    Mat4 world = _nodeProxy->getWorldMatrix() != nullptr ? *_nodeProxy->getWorldMatrix() : Mat4::IDENTITY;

    Vec3 emitter;
    if (positionType == 0) {
        world.transformVector(0, 0, 0, 1, &emitter);
    } else if (positionType == 1) {
        _nodeProxy->getPosition(&emitter);
    }
    // Must follow the emitter computation, which needs the forward matrix. From here on world
    // holds the inverse.
    world.inverse();

    const float t = std::min(deltaTime, kMaxStep);

    const float rate = std::isfinite(emissionRate) && emissionRate > 0 ? emissionRate : 0.0f;
    if (_active && rate != 0) {
        const std::size_t limit = particleLimit();
        // While the system is full no emission time is added up, so the time spent full is not
        // paid back as a burst later.
        if (_particles.size() < limit) {
            const float interval = 1.0f / rate;
            _emitCounter += t;
            // At 100 per second the interval is 0.01 s: a step of 0.025 s emits two particles and
            // carries 0.005 s over to the next frame. The limit test inside also bounds the loop
            // for very high rates.
            while (_emitCounter > interval) {
                emitParticle(emitter);
                _emitCounter -= interval;
                if (_particles.size() >= limit) {
                    break;
                }
            }
        }
        _elapsed += t;
        // Passing the duration does not end emission by itself: the callback is called again each
        // frame until something clears _active. It runs before the particles are counted and space
        // is reserved, so a stop() or reset() made in it already holds for this frame.
        if (duration != -1 && _elapsed > duration && _stopCallback) {
            // The callback may replace itself: call a copy.
            Callback callback = _stopCallback;
            callback();
        }
    }

    middleware::IOBuffer &vb = mb->getVB();
    middleware::IOBuffer &ib = mb->getIB();
    const std::size_t n = _particles.size();
    // n is an upper bound, as particles that die in the loop below write no quad.
    vb.checkSpace(n * kQuadVertexBytes, true);
    ib.checkSpace(n * kQuadIndexBytes, true);
    // Positions are read after the space check, so they are the ones the quads are really written
    // at. The vertex position becomes a vertex number: byte 400 is vertex 20.
    const std::size_t ibStart = ib.getCurPos();
    const std::size_t base = vb.getCurPos() / kVertexBytes;

    // The emitter's movement since a particle's birth, in the node's space: W⁻¹(E) - W⁻¹(startPos).
    const bool follows = positionType == 0 || positionType == 1;
    Vec3 emitterLocal;
    world.transformVector(emitter.x, emitter.y, emitter.z, 1, &emitterLocal);
    const float *w = world.m;
    const bool gravityMode = emitterMode == 0;
    const float uv[8] = {_uvs[0], _uvs[1], _uvs[2], _uvs[3], _uvs[4], _uvs[5], _uvs[6], _uvs[7]};

    std::size_t quads = 0;
    for (std::size_t i = 0; i < _particles.size();) {
        Particle *p = _particles[i];
        p->timeToLive -= t;
        // Written as a negation so that a NaN lifetime also ends the particle.
        if (!(p->timeToLive > 0)) {
            if (i + 1 != _particles.size()) {
                // The last particle fills the gap and i stays, so the moved one is stepped in the
                // next turn. Removal is cheap this way but does not keep the order of the list.
                _particles[i] = _particles.back();
            }
            recycle_particle(p);
            _particles.pop_back();
            continue;
        }

        if (gravityMode) {
            Vec3 q;
            // Exactly at the emitter there is no direction to normalise.
            if (p->pos.x != 0 || p->pos.y != 0) {
                q = p->pos;
                q.normalize();
            }
            // q points away from the emitter and (-q.y, q.x) is q turned by 90 degrees: with q =
            // (1, 0) a tangential value of 10 accelerates by (0, 10).
            const float ax = q.x * p->radialAccel - q.y * p->tangentialAccel + _gravity.x;
            const float ay = q.y * p->radialAccel + q.x * p->tangentialAccel + _gravity.y;
            const float az = q.z * p->radialAccel + q.z * p->tangentialAccel + _gravity.z;
            p->dir.x += ax * t;
            p->dir.y += ay * t;
            p->dir.z += az * t;
            // Uses the velocity just updated, so the order of the two steps affects the path.
            p->pos.x += p->dir.x * t;
            p->pos.y += p->dir.y * t;
            p->pos.z += p->dir.z * t;
        } else {
            p->angle += p->angularSpeed * t;
            p->radius += p->deltaRadius * t;
            // The signs put the particle opposite its angle: angle 0 with radius 50 gives x = -50.
            p->pos.x = -std::cos(p->angle) * p->radius;
            p->pos.y = -std::sin(p->angle) * p->radius;
        }

        uint8_t *color = &p->color.r;
        for (int c = 0; c < 4; ++c) {
            color[c] = static_cast<uint8_t>(clampByte(color[c] + p->deltaColor[c] * t));
        }
        p->size = std::max(0.0f, p->size + p->deltaSize * t);
        p->rotation += p->deltaRotation * t;

        float px = p->pos.x;
        float py = p->pos.y;
        if (follows) {
            // W⁻¹ applied to (startPos.x, startPos.y, 0, 1).
            const float sx = w[0] * p->startPos.x + w[4] * p->startPos.y + w[12];
            const float sy = w[1] * p->startPos.x + w[5] * p->startPos.y + w[13];
            // If the node has moved by 10 along x since birth, with no rotation or scale, the
            // emitter is at 0 and startPos at -10 in its space. The particle shifts by -10 and so
            // stays put in the world.
            px -= emitterLocal.x - sx;
            py -= emitterLocal.y - sy;
        }

        // When the buffer has no room the quad is left out, but the particle has still aged and
        // moved.
        if (vb.getCapacity() - vb.getCurPos() >= kQuadVertexBytes &&
            ib.getCapacity() - ib.getCurPos() >= kQuadIndexBytes) {
            const double h = p->size / 2.0;
            const float r = -p->rotation * kDegToRad;
            const double c = std::cos(r);
            const double s = std::sin(r);
            uint32_t rgba = 0;
            // Copies the bytes in memory order, so r comes first whatever the byte order of the
            // machine.
            std::memcpy(&rgba, color, 4);
            float vertices[20];
            // Same corner order as the UVs, since k indexes both.
            const double corners[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
            for (int k = 0; k < 4; ++k) {
                const double dx = corners[k][0];
                const double dy = corners[k][1];
                vertices[k * 5 + 0] = static_cast<float>(px + dx * c - dy * s);
                vertices[k * 5 + 1] = static_cast<float>(py + dx * s + dy * c);
                vertices[k * 5 + 2] = uv[k * 2];
                vertices[k * 5 + 3] = uv[k * 2 + 1];
                // The colour bits go into a float slot. An assignment would convert the number and
                // change the bits.
                std::memcpy(&vertices[k * 5 + 4], &rgba, 4);
            }
            vb.writeBytes(vertices, sizeof vertices);
            // Indices count from the start of the vertex buffer: with base 20 the second quad has
            // b = 24 and the triangles 24 25 26 and 25 27 26.
            const auto b = static_cast<uint16_t>(base + 4 * quads);
            const uint16_t indices[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                         static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 3),
                                         static_cast<uint16_t>(b + 2)};
            ib.writeBytes(indices, sizeof indices);
            ++quads;
        }
        ++i;
    }

    assembler->updateIABuffer(0, mb->getGLVB(), mb->getGLIB());
    // The range is in indices, not bytes: byte 240 is index 120. It counts the quads written,
    // which can be fewer than the live particles.
    assembler->updateIARange(0, static_cast<int32_t>(ibStart / 2), static_cast<int32_t>(6 * quads));

    if (_particles.empty() && !_active && _stopped) {
        // Set before the call, so a reset() made by the callback is not overwritten.
        _finished = true;
        if (_finishedCallback) {
            Callback callback = _finishedCallback;
            callback();
        }
    }
}

} // namespace kelvo
