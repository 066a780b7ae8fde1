/*
 * withFactory gives a target's callback a factory that lives for that one call, and play drives
 * accepted data through it: build an armature, start its animations, step the clock, dispose.
 * During those steps the runtime calls the DBSlot hooks, where the mesh ones walk the vertex,
 * triangle and weight arrays through at() and trap on a bad index or size. Teardown order matters:
 * armatures go first, then the factory, then the object pools.
 */
#pragma once
// What the DragonBones fuzz targets share: a factory with plain hooks, and playing every armature
// of accepted data the way a game does, so the indices the reader accepted are used.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kelvo/editor-support/dragonbones/Animation.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/ArmatureData.h"
#include "kelvo/editor-support/dragonbones/BaseFactory.h"
#include "kelvo/editor-support/dragonbones/DeformVertices.h"
#include "kelvo/editor-support/dragonbones/DisplayData.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/IArmatureProxy.h"
#include "kelvo/editor-support/dragonbones/Slot.h"
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"
#include "tests/dragonbones/PlainFactory.h"

namespace kelvo::fuzz {

// Reads what an engine slot reads on each hook: the mesh arrays through the deform vertices.
class DBSlot : public dragonBones::Slot {
    DRAGONBONES_BIND_CLASS_TYPE(DBSlot)
public:
    void _initDisplay(void *, bool) override {}
    void _disposeDisplay(void *, bool) override {}
    void _onUpdateDisplay() override {}
    void _addDisplay() override {}
    void _replaceDisplay(void *, bool) override {}
    void _removeDisplay() override {}
    void _updateZOrder() override {}
    void _updateFrame() override { readMesh(); }
    void _updateMesh() override { readMesh(); }
    void _updateTransform() override {}
    void _identityTransform() override {}
    void _updateVisible() override {}
    void _updateBlendMode() override {}
    void _updateColor() override {}

private:
    // Mesh data is a run of integers at offset: vertex count, triangle count, float offset, one
    // entry not read here, then the triangle indices.
    void readMesh() {
        const dragonBones::DeformVertices *deform = getDeformVertices();
        if (!deform || !deform->verticesData || !deform->verticesData->data)
            return;
        const dragonBones::VerticesData &v = *deform->verticesData;
        const auto &I = v.data->intArray;
        const auto &F = v.data->floatArray;
        // The casts keep a count or offset above 32767 positive: a stored -1 reads as 65535.
        const unsigned n = static_cast<std::uint16_t>(I.at(v.offset));
        const unsigned t = static_cast<std::uint16_t>(I.at(v.offset + 1));
        const unsigned f = static_cast<std::uint16_t>(I.at(v.offset + 2));
        volatile float sum = 0;
        // Four floats per vertex, two for position and two for texture coordinates, so n = 4 reads
        // f to f + 15.
        for (unsigned i = 0; i < 4 * n; ++i)
            sum = sum + F.at(f + i);
        // As unsigned, a negative index becomes huge, so the one comparison catches both ends of
        // the range.
        for (unsigned i = 0; i < 3 * t; ++i)
            if (static_cast<unsigned>(I.at(v.offset + 4 + i)) >= n)
                __builtin_trap();
        if (v.weight) {
            const unsigned w = v.weight->offset;
            const unsigned bones = static_cast<std::uint16_t>(I.at(w));
            const unsigned g = static_cast<std::uint16_t>(I.at(w + 1));
            // Skips the two counts and the bone list: w = 10 with 3 bones starts at 15. From there
            // each vertex has a count followed by that many bone indices.
            std::size_t at = w + 2 + bones, entry = 0;
            for (unsigned k = 0; k < n; ++k) {
                const unsigned c = static_cast<std::uint16_t>(I.at(at++));
                for (unsigned e = 0; e < c; ++e, ++entry) {
                    if (static_cast<unsigned>(I.at(at++)) >= bones)
                        __builtin_trap();
                    // An entry owns three floats and this reads the last of them, so entry 4 reads
                    // g + 14.
                    sum = sum + F.at(g + 3 * entry + 2);
                }
            }
            // A weighted mesh keeps one x, y pair per bone influence, not per vertex: two vertices
            // with 1 and 3 bones need 8 floats.
            if (deform->vertices.size() != 2 * entry)
                __builtin_trap();
        } else if (deform->vertices.size() != 2 * n) {
            __builtin_trap();
        }
    }
};

// Holds the armature between dbInit and dbClear without owning it; outside that span both getters
// return null.
class DBProxy : public dragonBones::IArmatureProxy {
public:
    bool hasDBEventListener(const std::string &) const override { return true; }
    void dispatchDBEvent(const std::string &, dragonBones::EventObject *) override {}
    void dbInit(dragonBones::Armature *value) override { armature = value; }
    void dbClear() override { armature = nullptr; }
    void dbUpdate() override {}
    void dispose(bool) override {}
    dragonBones::Armature *getArmature() const override { return armature; }
    dragonBones::Animation *getAnimation() const override { return armature ? armature->getAnimation() : nullptr; }
    dragonBones::Armature *armature = nullptr;
};

class DBFactory : public dbtest::PlainFactory<DBSlot, DBProxy> {
public:
    ~DBFactory() override {
        // The zero step after clear moves no animation; it lets the runtime return objects whose
        // release it had put off.
        clear(true);
        instance().advanceTime(0.0f);
    }
};

// Runs body on a fresh factory with the output silenced, then empties the runtime's pools.
template <typename Body> void withFactory(Body body) {
    silenced([&] {
        {
            // The inner block destroys the factory before clearPool, so what its destructor
            // returns to the pools is freed too. Index 0 means the pools of all types.
            DBFactory factory;
            body(factory);
        }
        dragonBones::BaseObject::clearPool(0);
    });
}

// Builds each armature (a few), plays its animations (a few) with fades and hit tests, then lets go.
inline void play(DBFactory &factory, dragonBones::DragonBonesData &data) {
    int armatures = 0;
    for (const std::string &name : data.armatureNames) {
        // Counts names, not successes, so a name that fails to build still uses up one of the
        // four.
        if (++armatures > 4)
            break;
        dragonBones::Armature *armature = factory.buildArmature(name, "fuzz");
        if (!armature)
            continue;
        factory.instance().getClock()->add(armature);
        int animations = 0;
        for (const std::string &animation : armature->getArmatureData()->animationNames) {
            if (++animations > 6)
                break;
            armature->getAnimation()->gotoAndPlayByTime(animation, 0.1f, 2);
            for (int step = 0; step < 4; ++step)
                factory.instance().advanceTime(0.13f);
            // The counter starts at 1, so six animations use fade modes 1 to 5 and then 0,
            // alternating between layers 1 and 0. The 0.07 step is shorter than the 0.1 fade, so
            // the hit test runs mid-fade.
            armature->getAnimation()->fadeIn(animation, 0.1f, 0, animations % 2, "", animations % 6);
            factory.instance().advanceTime(0.07f);
            armature->containsPoint(1.0f, 2.0f);
        }
        armature->setFlipX(true);
        factory.instance().advanceTime(0.02f);
        armature->dispose();
    }
    // dispose only queues an armature; this step releases the last one before the caller goes on.
    factory.instance().advanceTime(0.0f);
}

} // namespace kelvo::fuzz
