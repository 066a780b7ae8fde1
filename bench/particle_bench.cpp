// One particle system of 10,000 live particles (gravity mode, spin) stepped by the middleware
// manager's render pass into the real mesh buffer on the stub GL, against a plain structure-of-arrays
// loop doing the same work in the same run: age, move, colour bytes, size, rotation, four corners
// with cos and sin, 80 vertex bytes and 12 index bytes per particle. Times are thread CPU time.
#include "kelvo/base/RandomHelper.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/MiddlewareManager.h"
#include "kelvo/editor-support/particle/ParticleSimulator.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLRecorder.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "tests/editor-support/ParticleNode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

using namespace kelvo;

namespace {

// Steps a simulator and a PlainSystem of equal size once per benchmark iteration and compares
// their summed CPU time. Three clock readings split an iteration, the middle one ending the
// simulator's share and starting the plain loop's. Only the simulator's share goes to the
// benchmark library as iteration time; the plain loop shows up in the counters and the ratio.
// Filling the simulator happens before the loop, so emission is not timed.
constexpr std::size_t kParticles = 10000;

// Seconds of this thread's CPU time: the machine runs other work, and wall time would count it.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
constexpr float kDt = 1.0f / 60;

// The same arithmetic as the simulator's gravity-mode step, over flat arrays.
struct PlainSystem {
    // The fixed seed gives the same start on each run: whole-number positions from -100 to 99 and
    // velocities from -20 to 19. The remainder becomes a float before the subtraction, because in
    // unsigned arithmetic 5 - 100 would wrap to a huge value.
    explicit PlainSystem(std::size_t n)
        : x(n), y(n), dx(n), dy(n), ttl(n, 1e9f), radial(n, 5), tangential(n, 3), size(n, 4), dsize(n, 0.01f),
          rot(n), drot(n, 90), color(n * 4, 128), dcolor(n * 4, 1.5f), vertices(n * 80), indices(n * 6) {
        std::mt19937 engine(3);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = float(engine() % 200) - 100;
            y[i] = float(engine() % 200) - 100;
            dx[i] = float(engine() % 40) - 20;
            dy[i] = float(engine() % 40) - 20;
        }
    }

    void step(float t) {
        const float uv[8] = {0, 1, 1, 1, 0, 0, 1, 0};
        uint8_t *out = vertices.data();
        uint16_t *idx = indices.data();
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Near 1e9 neighbouring floats lie 64 apart, so taking off 1/60 rounds back to the
            // same value. The subtraction costs its time, but no particle runs out and the count
            // stays fixed.
            ttl[i] -= t;
            float qx = 0, qy = 0;
            const float len = std::sqrt(x[i] * x[i] + y[i] * y[i]);
            // A particle at the origin has no direction. It keeps q = (0, 0) and feels only
            // gravity, where dividing by a zero length would give NaN.
            if (len > 2e-37f) {
                qx = x[i] / len;
                qy = y[i] / len;
            }
            // q points away from the origin and (-qy, qx) is q turned by 90 degrees. At (100, 0) q
            // is (1, 0), so in 1/60 s dx gains 5/60 and dy gains (3 - 10)/60. Velocity changes
            // first, and the move below uses the new value.
            dx[i] += (qx * radial[i] - qy * tangential[i]) * t;
            dy[i] += (qy * radial[i] + qx * tangential[i] - 10) * t;
            x[i] += dx[i] * t;
            y[i] += dy[i] * t;
            uint8_t rgba[4];
            for (int c = 0; c < 4; ++c) {
                const float v = color[i * 4 + c] + dcolor[i * 4 + c] * t;
                // The clamp comes before the cast because converting a float outside the byte's
                // range is undefined. The cast drops the fraction: 128 + 1.5/60 is stored as 128.
                color[i * 4 + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
                rgba[c] = color[i * 4 + c];
            }
            size[i] = std::max(0.0f, size[i] + dsize[i] * t);
            rot[i] += drot[i] * t;
            const double h = size[i] / 2.0;
            // Degrees to radians, negated so that a growing rotation turns the quad clockwise with
            // y pointing up.
            const float r = -rot[i] * 0.017453292f;
            const double c = std::cos(r), s = std::sin(r);
            const double corners[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
            // Four vertices of five 4-byte slots (x, y, u, v, colour) make the 80 bytes copied out
            // below. The corner order matches the pairs in uv.
            float v[20];
            for (int k = 0; k < 4; ++k) {
                v[k * 5] = static_cast<float>(x[i] + corners[k][0] * c - corners[k][1] * s);
                v[k * 5 + 1] = static_cast<float>(y[i] + corners[k][0] * s + corners[k][1] * c);
                v[k * 5 + 2] = uv[k * 2];
                v[k * 5 + 3] = uv[k * 2 + 1];
                // The four colour bytes go into the float slot as raw bits; an assignment would
                // convert a number instead.
                std::memcpy(&v[k * 5 + 4], rgba, 4);
            }
            std::memcpy(out + i * 80, v, 80);
            // Four vertices per particle must fit 16-bit indices, which holds up to 16,384
            // particles. With 10,000 the last base is 39,996.
            const auto b = static_cast<uint16_t>(i * 4);
            const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3),
                                      uint16_t(b + 2)};
            std::memcpy(idx + i * 6, quad, 12);
        }
        // Makes the output count as used, so the optimiser cannot drop the stores that fill it.
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
    }

    std::vector<float> x, y, dx, dy, ttl, radial, tangential, size, dsize, rot, drot;
    std::vector<uint8_t> color;
    std::vector<float> dcolor;
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
};

void BM_ParticleSimulator10k(benchmark::State &state) {
    renderer::GLRecorder recorder;
    recorder.setLogging(false);
    renderer::gl_cache_reset();
    renderer::DeviceGraphics::getInstance();
    testing::ParticleNode node;

    RandomHelper::getEngine().seed(1);
    auto sim = RefPtr<ParticleSimulator>::adopt(new ParticleSimulator());
    node.attach(*sim);
    sim->life = 1e9f;
    // One 1/60 s step at this rate is worth over 16 million particles, so totalParticles is what
    // limits the first render.
    sim->emissionRate = 1e9f;
    sim->totalParticles = kParticles;
    sim->speed = 20;
    sim->speedVar = 10;
    sim->angleVar = 180;
    sim->radialAccel = 5;
    sim->tangentialAccel = 3;
    sim->setGravity(0, -10, 0);
    sim->startSize = 4;
    sim->endSize = 8;
    sim->startSpin = 0;
    sim->endSpinVar = 720;
    sim->reset();
    sim->onEnable();
    auto *manager = middleware::MiddlewareManager::getInstance();
    manager->render(kDt); // emits all 10,000
    PlainSystem plain(kParticles);

    double simSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        manager->render(kDt);
        const double t1 = threadSeconds();
        plain.step(kDt);
        const double t2 = threadSeconds();
        simSeconds += t1 - t0;
        plainSeconds += t2 - t1;
        // With UseManualTime the library takes this value as the iteration's length, which keeps
        // the plain step out of the reported time.
        state.SetIterationTime(t1 - t0);
    }
    state.counters["particles"] = sim->getParticleCount();
    state.counters["ms_per_frame"] = simSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["plain_ms_per_frame"] = plainSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = simSeconds / plainSeconds;
    // The simulator is disabled and its reference dropped while the manager still exists; the
    // singleton goes last.
    sim->onDisable();
    sim = nullptr;
    middleware::MiddlewareManager::destroyInstance();
}
BENCHMARK(BM_ParticleSimulator10k)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
