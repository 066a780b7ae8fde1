// The particle simulator on a real device: three particles drawn through their node's custom
// assembler against a reference image, the 16,383-particle limit with the indices read back, and
// the frame step's edge cases as one table of seeded systems.
#include "tests/editor-support/ParticleFixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace kelvo;
using kelvo::renderer::gl;

namespace {

using GetBufferSubData = void (*)(GLenum, GLintptr, GLsizeiptr, void *);

// Adds settings without randomness to the particle fixture, for tests that compute the expected
// picture.
class ParticleSimulatorGLTest : public kelvo::testing::ParticleFixture {
protected:
    // No variance anywhere: every particle is exactly its settings.
    void steady() {
        simulator->setStartColorVar(0, 0, 0, 0);
        simulator->setEndColorVar(0, 0, 0, 0);
        // Ten seconds outlast the few frames drawn, and an endSize of -1 keeps the birth size, so
        // the squares do not shrink or vanish.
        simulator->life = 10;
        simulator->endSize = -1;
    }
};

// One list serves twice: for the particles to emit and for the expected pixels. cx and cy are the
// centre in the emitter's units, size is the side.
struct Square {
    float cx, cy, size, degrees;
    uint8_t rgb[3];
};

TEST_F(ParticleSimulatorGLTest, ThreeParticlesMatchTheReference) {
    steady();
    const Square squares[] = {
        {-16, -16, 8, 0, {255, 0, 0}},
        {12, 8, 12, 0, {0, 255, 0}},
        {-4, 18, 10, 45, {0, 0, 255}},
    };
    // A particle takes the settings in force when it is emitted, so changing them between calls
    // gives three different squares. Equal start and end values keep colour and spin constant.
    for (const Square &q : squares) {
        simulator->setStartColor(q.rgb[0], q.rgb[1], q.rgb[2], 255);
        simulator->setEndColor(q.rgb[0], q.rgb[1], q.rgb[2], 255);
        simulator->startSize = q.size;
        simulator->startSpin = q.degrees;
        simulator->endSpin = q.degrees;
        simulator->emitParticle(Vec3(q.cx, q.cy, 0)); // at the emitter's place of birth
    }
    simulator->onEnable();
    frame();
    EXPECT_EQ(drawnIndices(), 18);

    const std::vector<uint8_t> got = pixels();
    int wrong = 0, covered = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // The middle of the pixel, moved so that pixel (32, 32) has the origin at its lower
            // left corner.
            const float px = x + 0.5f - 32, py = y + 0.5f - 32;
            uint8_t expected[4] = {0, 0, 0, 255};
            bool ambiguous = false;
            for (const Square &q : squares) {
                // Into the square's own frame: it turns clockwise by its spin.
                const float r = q.degrees * 0.017453292f;
                const float lx = (px - q.cx) * std::cos(r) - (py - q.cy) * std::sin(r);
                const float ly = (px - q.cx) * std::sin(r) + (py - q.cy) * std::cos(r);
                // Below 0 inside, above 0 outside. Pixel (16, 16) shows (-15.5, -15.5), 0.5 from
                // the centre of the first square on both axes: 0.5 - 4 = -3.5, inside. Pixel (20,
                // 16) gives 4.5 - 4 = 0.5 and is left out.
                const float edge = std::max(std::fabs(lx), std::fabs(ly)) - q.size / 2;
                // Near an outline, rounding and the rasteriser decide whether a pixel is filled,
                // so those pixels are not compared.
                if (std::fabs(edge) < 0.75f) {
                    ambiguous = true;
                } else if (edge < 0) {
                    std::memcpy(expected, q.rgb, 3);
                }
            }
            if (ambiguous) {
                continue;
            }
            const uint8_t *at = &got[(y * kSize + x) * 4];
            covered += expected[0] + expected[1] + expected[2] != 0;
            wrong += std::memcmp(at, expected, 4) != 0;
        }
    }
    // 220 pixels lie clearly inside the squares (36 + 100 + 84); the check keeps the comparison
    // from passing on a black reference.
    EXPECT_GT(covered, 200);
    EXPECT_EQ(wrong, 0);

    frame();
    EXPECT_EQ(pixels(), got) << "the second frame draws the same";
}

TEST_F(ParticleSimulatorGLTest, ASystemHoldsOnePageOfQuadsAndItsIndicesStayInThePage) {
    simulator->life = 100;
    simulator->emissionRate = 1e9f;
    // Above the limit on purpose. A quad has 4 vertices, so 16,383 quads take 65,532 of the page's
    // 65,535, and one more would need 65,536.
    simulator->totalParticles = 20000;
    simulator->startSize = 1;
    simulator->reset();
    simulator->onEnable();
    // Something else writes first, so the system starts part-way into page 0.
    struct Filler : middleware::IMiddleware {
        void update(float) override {}
        void render(float) override {
            auto &vb = middleware::MiddlewareManager::getInstance()->getMeshBuffer(5)->getVB();
            vb.checkSpace(100 * 20);
            // Takes up 100 vertices without writing them; only the write position matters here.
            vb.move(100 * 20);
        }
    } filler;
    auto *manager = middleware::MiddlewareManager::getInstance();
    // The manager runs its objects in the order they were added, so the simulator is taken off and
    // added again behind the filler.
    manager->removeTimer(simulator.get());
    manager->addTimer(&filler);
    manager->addTimer(simulator.get());
    step();
    EXPECT_EQ(simulator->getParticleCount(), 16383u);
    simulator->emitParticle(Vec3());
    EXPECT_EQ(simulator->getParticleCount(), 16383u) << "emitParticle stops at the limit too";
    step();
    middleware::MeshBuffer *mb = meshBuffer();
    // The pass starts at vertex 0 again, the filler takes 100 and 65,632 in all is too much, so
    // the simulator gets page 1 to itself.
    EXPECT_EQ(mb->getBufferPos(), 1u) << "100 + 65,532 vertices do not fit one page";
    const renderer::VertexInputBinding *ia = assembler->getIA(0);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->getCount(), 16383 * 6);
    EXPECT_EQ(ia->getVertexBuffer(), mb->getVBArr()[1]);

    auto getBufferSubData = reinterpret_cast<GetBufferSubData>(glfwGetProcAddress("glGetBufferSubData"));
    ASSERT_NE(getBufferSubData, nullptr);
    std::vector<uint16_t> indices(16383 * 6);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ia->getIndexBuffer()->getHandle());
    // getStart counts indices, and each takes 2 bytes.
    getBufferSubData(GL_ELEMENT_ARRAY_BUFFER, ia->getStart() * 2, indices.size() * 2, indices.data());
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    renderer::gl_cache_reset();
    GLint vertexBytes = 0;
    gl.BindBuffer(GL_ARRAY_BUFFER, ia->getVertexBuffer()->getHandle());
    gl.GetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &vertexBytes);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    renderer::gl_cache_reset();
    const uint32_t pageVertices = static_cast<uint32_t>(vertexBytes) / 20;
    EXPECT_EQ(pageVertices, 16383u * 4);
    uint32_t highest = 0;
    for (uint16_t i : indices) {
        highest = std::max<uint32_t>(highest, i);
    }
    EXPECT_LT(highest, pageVertices);
    // The highest index is 65,531, the last vertex of page 1: the indices count from the start of
    // that page, not from the filler's 100 vertices on page 0.
    EXPECT_EQ(highest, pageVertices - 1);
    // The list holds raw pointers and filler is a local, so it must come off before the test
    // returns.
    manager->removeTimer(&filler);
}

// One row of the table: setup changes a fresh simulator before it is reset and enabled, run then
// steps it and checks. The two counters go in by reference because the callbacks raise them while
// run is stepping.
struct Case {
    const char *name;
    std::function<void(ParticleSimulator &)> setup;
    std::function<void(ParticleSimulatorGLTest &, ParticleSimulator &, int &stops, int &finishes)> run;
};

TEST_F(ParticleSimulatorGLTest, FrameStepEdgeCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"emission rate 0: no emission, no elapsed time, no stop callback",
         [](ParticleSimulator &s) {
             s.totalParticles = 10;
             // Shorter than one step of 0.016 s, so the stop callback would fire at once if time
             // ran.
             s.duration = 0.01f;
         },
         [](auto &t, ParticleSimulator &s, int &stops, int &) {
             for (int i = 0; i < 5; ++i) t.step();
             EXPECT_EQ(s.getParticleCount(), 0u);
             EXPECT_EQ(s.getElapsed(), 0);
             EXPECT_EQ(stops, 0);
         }},
        {"a negative, infinite or NaN emission rate counts as 0",
         [](ParticleSimulator &s) { s.totalParticles = 10; },
         [nan, inf](auto &t, ParticleSimulator &s, int &, int &) {
             for (float rate : {-5.0f, -inf, inf, nan}) {
                 s.emissionRate = rate;
                 t.step();
                 EXPECT_EQ(s.getParticleCount(), 0u) << rate;
                 EXPECT_EQ(s.getElapsed(), 0) << rate;
             }
         }},
        {"total particles 0: no emission, but time runs and the stop callback fires",
         [](ParticleSimulator &s) {
             s.emissionRate = 100;
             // After one step 0.03 s is still short of the duration; after two, 0.06 s is past it.
             s.duration = 0.04f;
         },
         [](auto &t, ParticleSimulator &s, int &stops, int &) {
             t.step(0.03f);
             EXPECT_EQ(stops, 0);
             t.step(0.03f);
             EXPECT_EQ(stops, 1);
             t.step(0.03f);
             EXPECT_EQ(stops, 2) << "every frame until stopped";
             EXPECT_EQ(s.getParticleCount(), 0u);
         }},
        {"duration -1: the stop callback never fires, the system never finishes",
         [](ParticleSimulator &s) {
             s.emissionRate = 100;
             s.totalParticles = 3;
             s.life = 0.01f;
         },
         [](auto &t, ParticleSimulator &, int &stops, int &finishes) {
             for (int i = 0; i < 40; ++i) t.step(0.0333f);
             EXPECT_EQ(stops, 0);
             EXPECT_EQ(finishes, 0);
         }},
        {"life 0: a particle emitted by the step dies in that step before it is drawn",
         [](ParticleSimulator &s) {
             s.emissionRate = 1000;
             s.totalParticles = 5;
             s.lifeVar = 0;
         },
         [](auto &t, ParticleSimulator &s, int &, int &) {
             t.step(0.016f);
             EXPECT_EQ(s.getParticleCount(), 0u);
             EXPECT_EQ(t.drawnIndices(), 0);
             EXPECT_EQ(t.meshBuffer()->getVB().length(), 0u);
         }},
        {"a time step of 1 s counts as 0.0333 s",
         [](ParticleSimulator &s) {
             s.emissionRate = 1;
             s.totalParticles = 1;
         },
         [](auto &t, ParticleSimulator &s, int &, int &) {
             t.step(1.0f);
             EXPECT_FLOAT_EQ(s.getElapsed(), 0.0333f);
         }},
        {"endSize -1 keeps the birth size, endRadius -1 the birth radius",
         [](ParticleSimulator &s) {
             s.startSize = 6;
             s.endSize = -1;
             // A variance that would show in the size if the end size were used.
             s.endSizeVar = 50;
             s.emitterMode = 1;
             s.startRadius = 10;
             s.endRadius = -1;
             s.life = 5;
             s.positionType = 2;
         },
         [](auto &t, ParticleSimulator &s, int &, int &) {
             s.emitParticle(Vec3());
             for (int i = 0; i < 10; ++i) t.step(0.0333f);
             // Corner 0 and 3 of the quad span the size; the centre lies on the radius.
             const float *v = reinterpret_cast<const float *>(t.meshBuffer()->getVB().getBuffer());
             // A vertex is 5 floats, so corner 3 starts at float 15 and its y is float 16. The
             // corners are opposite, so their mean is the centre.
             EXPECT_NEAR(v[15] - v[0], 6, 1e-4);
             EXPECT_NEAR(std::hypot((v[15] + v[0]) / 2, (v[16] + v[1]) / 2), 10, 1e-4);
         }},
        {"colours change by whole bytes: a slow rise stays, a slow fall drops 1 a frame",
         [](ParticleSimulator &s) {
             s.life = 10;
             s.setStartColorVar(0, 0, 0, 0);
             s.setEndColorVar(0, 0, 0, 0);
             s.setStartColor(100, 100, 0, 255);
             s.setEndColor(120, 80, 0, 255); // ±2 per second, 0.032 per frame
             s.positionType = 2;
         },
         [](auto &t, ParticleSimulator &s, int &, int &) {
             s.emitParticle(Vec3());
             for (int i = 0; i < 5; ++i) t.step(0.016f);
             const uint8_t *v = t.meshBuffer()->getVB().getBuffer();
             // Byte 16 is red, byte 17 green. Red goes to 100.032 and is cut back to 100 in each
             // frame; green goes to 99.968, is cut to 99 and reaches 95 after five frames.
             EXPECT_EQ(v[16], 100);
             EXPECT_EQ(v[17], 95);
         }},
        {"uvs of 7 or 9 values: nothing drawn, nothing ages",
         [](ParticleSimulator &s) {
             // Less than one 0.0333 s step, so a particle that aged at all would be gone after the
             // first.
             s.life = 0.02f;
             s.positionType = 2;
         },
         [](auto &t, ParticleSimulator &s, int &, int &) {
             s.emitParticle(Vec3());
             for (std::size_t n : {7u, 9u}) {
                 s.updateUVs(std::vector<float>(n, 0.5f));
                 for (int i = 0; i < 5; ++i) t.step(0.0333f);
                 EXPECT_EQ(s.getParticleCount(), 1u) << n;
                 EXPECT_EQ(t.meshBuffer()->getVB().length(), 0u) << n;
             }
             // With 8 values again, the same particle ages and dies in a single step.
             s.updateUVs({0, 0, 1, 0, 0, 1, 1, 1});
             t.step(0.0333f);
             EXPECT_EQ(s.getParticleCount(), 0u);
         }},
        {"after stop the step that finds no particle finishes once; reset runs again",
         [](ParticleSimulator &s) {
             s.emissionRate = 100;
             s.totalParticles = 2;
             s.life = 0.1f;
         },
         [](auto &t, ParticleSimulator &s, int &, int &finishes) {
             t.step(0.0333f);
             EXPECT_GT(s.getParticleCount(), 0u);
             s.stop();
             EXPECT_FALSE(s.active());
             t.step(0.0333f);
             EXPECT_EQ(finishes, 0) << "particles still alive";
             for (int i = 0; i < 5; ++i) t.step(0.0333f);
             EXPECT_EQ(finishes, 1);
             EXPECT_TRUE(s.isFinished());
             s.reset();
             t.step(0.0333f);
             EXPECT_GT(s.getParticleCount(), 0u);
             EXPECT_FALSE(s.isFinished());
         }},
        {"a dead particle's place goes to the last one, which still moves and draws",
         [](ParticleSimulator &s) {
             s.positionType = 2;
             s.startSize = 2;
             s.setStartColorVar(0, 0, 0, 0);
             s.setEndColorVar(0, 0, 0, 0);
         },
         [](auto &t, ParticleSimulator &s, int &, int &) {
             // The first particle dies within the step; the second outlives it and takes over its
             // place in the list. It must still be moved in that same step, from 10 to 10 + 30 *
             // 0.03 = 10.9, so a loop that steps on after the swap would fail here.
             s.life = 0.02f;
             s.setSourcePos(-10, 0, 0);
             s.emitParticle(Vec3());
             s.life = 10;
             s.speed = 30;
             s.setSourcePos(10, 0, 0);
             s.emitParticle(Vec3());
             t.step(0.03f);
             EXPECT_EQ(s.getParticleCount(), 1u);
             EXPECT_EQ(t.drawnIndices(), 6);
             const float *v = reinterpret_cast<const float *>(t.meshBuffer()->getVB().getBuffer());
             EXPECT_NEAR((v[0] + v[15]) / 2, 10 + 30 * 0.03f, 1e-4) << "moved in the step it moved up";
         }},
        {"emitParticle adds a particle at the limit",
         [](ParticleSimulator &s) {
             s.totalParticles = 1;
             s.life = 10;
         },
         [](auto &, ParticleSimulator &s, int &, int &) {
             s.emitParticle(Vec3());
             // The total limits what the step emits; a direct call goes past it, up to the limit
             // of one page.
             s.emitParticle(Vec3());
             EXPECT_EQ(s.getParticleCount(), 2u);
         }},
        {"outside the manager's render pass the step only resets the assembler and sets its effect",
         [](ParticleSimulator &s) {
             s.life = 0.02f;
             s.positionType = 2;
         },
         [](auto &t, ParticleSimulator &s, int &, int &) {
             s.emitParticle(Vec3());
             t.step(0.016f);
             EXPECT_EQ(t.drawnIndices(), 6);
             // Called directly, not by the manager. Ageing would bring the particle to 0.048 s,
             // past its life of 0.02 s, so a count of 1 shows that no time passed for it.
             s.render(0.016f);
             s.render(0.016f);
             EXPECT_EQ(s.getParticleCount(), 1u);
             EXPECT_EQ(t.assembler->getIACount(), 0u);
             EXPECT_EQ(t.assembler->getEffect(0), t.effect);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RandomHelper::getEngine().seed(11);
        // Replaces the simulator of the fixture or of the previous row, so no particle or setting
        // is carried over.
        simulator = RefPtr<ParticleSimulator>::adopt(new ParticleSimulator());
        simulator->bindNodeProxy(nodes[1].get());
        simulator->setEffect(effect);
        simulator->updateUVs({0, 1, 1, 1, 0, 0, 1, 0});
        int stops = 0, finishes = 0;
        simulator->setStopCallback([&stops] { ++stops; });
        simulator->setFinishedCallback([&finishes] { ++finishes; });
        c.setup(*simulator);
        simulator->reset();
        simulator->onEnable();
        c.run(*this, *simulator, stops, finishes);
        // The callbacks refer to counters that end with this pass of the loop, so the simulator is
        // disabled before then.
        simulator->onDisable();
    }
}

TEST_F(ParticleSimulatorGLTest, SeededSystemsRepeatAndRecordsComeFromThePool) {
    // Plays one whole system from the same seed and returns a copy of the last frame's vertex
    // bytes. Two runs match only if they use the random numbers in the same way and nothing else
    // leaks in.
    const auto run = [this] {
        RandomHelper::getEngine().seed(99);
        auto sim = RefPtr<ParticleSimulator>::adopt(new ParticleSimulator());
        sim->bindNodeProxy(nodes[1].get());
        sim->setEffect(effect);
        sim->updateUVs({0, 1, 1, 1, 0, 0, 1, 0});
        sim->emissionRate = 200;
        sim->totalParticles = 50;
        sim->life = 0.5f;
        sim->lifeVar = 0.3f;
        sim->speed = 40;
        sim->speedVar = 20;
        sim->angleVar = 180;
        sim->startSize = 4;
        sim->startSizeVar = 2;
        sim->radialAccel = 5;
        sim->tangentialAccel = 3;
        sim->setGravity(0, -10, 0);
        sim->reset();
        sim->onEnable();
        for (int i = 0; i < 30; ++i) step();
        auto &vb = meshBuffer()->getVB();
        // Copied out because the mesh buffer is shared and the next pass resets it.
        std::vector<uint8_t> bytes(vb.getBuffer(), vb.getBuffer() + vb.length());
        sim->onDisable();
        return bytes;
    };
    const std::vector<uint8_t> first = run();
    EXPECT_GT(first.size(), 0u);
    Particle *record = get_pooled_particle();
    recycle_particle(record);
    EXPECT_EQ(get_pooled_particle(), record) << "the last record given back comes out first";
    // Values a record has on leaving the pool, even right after it was given back.
    EXPECT_EQ(record->color.a, 255);
    EXPECT_EQ(record->deltaColor[3], 1);
    recycle_particle(record);
    // The second run can get records used by the first, so values left in them would show as
    // different bytes.
    EXPECT_EQ(run(), first);
}

} // namespace
