#pragma once
// One node in plain node memory with a custom assembler and an empty effect, for driving a particle
// simulator's frame step without a scene (the stub GL is enough).
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/particle/ParticleSimulator.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/NodeProxy.h"
#include "tests/renderer/NodePoolFixture.h"

namespace kelvo::testing {

struct ParticleNode {
    ParticleNode() {
        unit.registerWith(pool, 0);
        node = RefPtr<renderer::NodeProxy>::adopt(new renderer::NodeProxy(0, 0, "", ""));
        assembler = RefPtr<renderer::CustomAssembler>::adopt(new renderer::CustomAssembler());
        node->setAssembler(assembler.get());
        effect = RefPtr<renderer::Effect>::adopt(new renderer::Effect());
    }
    ~ParticleNode() { node->clearAssembler(); }

    // Node, effect and a whole-texture quad: everything the frame step needs.
    void attach(ParticleSimulator &simulator) const {
        simulator.bindNodeProxy(node.get());
        simulator.setEffect(effect.get());
        simulator.updateUVs({0, 1, 1, 1, 0, 0, 1, 0});
    }

    renderer::NodeMemPool pool;
    renderer::testing::PlainUnit unit{1};
    RefPtr<renderer::NodeProxy> node;
    RefPtr<renderer::CustomAssembler> assembler;
    RefPtr<renderer::Effect> effect;
};

} // namespace kelvo::testing
