/*
 * Prepares a particle simulator that can be drawn and read back. SetUp lets the base fixture build
 * the device, nodes and assembler first, then binds a new simulator to node 1; the test enables it
 * and runs frames. The simulator writes to the manager's shared mesh buffer of 5-float vertices,
 * and its draw range ends up in the node's assembler, where drawnIndices reads it.
 */
#pragma once
// The middleware drawing fixture with a particle simulator on node 1 and a program drawing the
// vertex colour. Pixel (x, y) shows the point (x - 32, y - 32).
#include "tests/editor-support/MiddlewareGLFixture.h"

#include "kelvo/base/RandomHelper.h"
#include "kelvo/editor-support/particle/ParticleSimulator.h"

namespace kelvo::testing {

class ParticleFixture : public MiddlewareGLFixture {
public:
    ParticleFixture() : MiddlewareGLFixture({{0, "particle", kVert, kFrag, {}}}) {}

    void SetUp() override {
        MiddlewareGLFixture::SetUp();
        // The field effect hides the base method of that name, so the call is qualified.
        effect = MiddlewareGLFixture::effect("particle");
        simulator = RefPtr<ParticleSimulator>::adopt(new ParticleSimulator());
        simulator->bindNodeProxy(nodes[1].get());
        simulator->setEffect(effect);
        simulator->updateUVs({0, 1, 1, 1, 0, 0, 1, 0});
        RandomHelper::getEngine().seed(7);
    }

    void TearDown() override {
        // Goes while the node, manager and GL context it draws with still exist.
        simulator = nullptr;
        MiddlewareGLFixture::TearDown();
    }

public:
    middleware::MeshBuffer *meshBuffer() { return middleware::MiddlewareManager::getInstance()->getMeshBuffer(5); }
    int32_t drawnIndices() const {
        const renderer::VertexInputBinding *ia = assembler->getIA(0);
        // -2 tells a missing binding from one that draws 0 indices.
        return ia != nullptr ? ia->getCount() : -2;
    }

    static constexpr const char *kVert = R"(attribute vec2 a_position;
attribute vec2 a_uv0;
attribute vec4 a_color;
uniform mat4 kl_matViewProj;
uniform mat4 kl_matWorld;
varying vec4 v_color;
void main() { v_color = a_color; gl_Position = kl_matViewProj * kl_matWorld * vec4(a_position, 0.0, 1.0); }
)";
    static constexpr const char *kFrag = R"(varying vec4 v_color;
void main() { gl_FragColor = v_color; }
)";

    renderer::Effect *effect = nullptr;
    RefPtr<ParticleSimulator> simulator;
};

} // namespace kelvo::testing
