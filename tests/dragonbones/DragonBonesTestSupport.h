/*
 * Builds armatures for tests in such a way that their slots log the display hooks the runtime
 * calls and their proxies log the events it sends. A test loads a fixture through parseFile,
 * builds armatures with the factory and then reads the records off slots and proxies. Slots are
 * pooled runtime objects that empty their log when cleared, while proxies belong to the factory
 * and outlive the armatures pointing at them. When the factory ends, it disposes the armatures
 * still attached to a proxy, then its data, and advances the runtime after each step.
 */
#pragma once
// Shared helpers of the DragonBones runtime tests: a factory whose hooks make recording slots and
// proxies, and fixture loading.
#include "kelvo/editor-support/dragonbones/AnimationState.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/BaseFactory.h"
#include "kelvo/editor-support/dragonbones/DragonBones.h"
#include "kelvo/editor-support/dragonbones/DragonBonesData.h"
#include "kelvo/editor-support/dragonbones/EventObject.h"
#include "kelvo/editor-support/dragonbones/IArmatureProxy.h"
#include "kelvo/editor-support/dragonbones/Slot.h"
#include "kelvo/editor-support/dragonbones/TextureAtlasData.h"
#include "tests/dragonbones/PlainFactory.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dbtest {

inline std::string dataPath(const std::string &name) {
    return std::string(KELVO_TEST_DATA_DIR) + "/" + name;
}

inline std::string readFile(const std::string &name) {
    // Binary mode keeps the bytes as stored, which non-text fixtures need. A file that can't be
    // opened reads as an empty string, not as an error.
    std::ifstream in(dataPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records which display hooks ran, in order.
class TestSlot : public dragonBones::Slot {
    DRAGONBONES_BIND_CLASS_TYPE(TestSlot)
public:
    std::vector<std::string> hooks;
    int frameUpdates = 0;
    int meshUpdates = 0;
    int transformUpdates = 0;

    void _initDisplay(void *, bool) override { hooks.push_back("init"); }
    void _disposeDisplay(void *, bool) override { hooks.push_back("dispose"); }
    void _onUpdateDisplay() override { hooks.push_back("onUpdate"); }
    void _addDisplay() override { hooks.push_back("add"); }
    void _replaceDisplay(void *, bool) override { hooks.push_back("replace"); }
    void _removeDisplay() override { hooks.push_back("remove"); }
    void _updateZOrder() override { hooks.push_back("zOrder"); }
    void _updateFrame() override { ++frameUpdates; }
    void _updateMesh() override { ++meshUpdates; }
    void _updateTransform() override { ++transformUpdates; }
    void _identityTransform() override {}
    void _updateVisible() override {}
    void _updateBlendMode() override { hooks.push_back("blend"); }
    void _updateColor() override {}

protected:
    // The log is emptied after the base part has been cleared, so a slot borrowed again from the
    // pool starts without records. Read a slot's records before the slot is given back.
    void _onClear() override {
        dragonBones::Slot::_onClear();
        hooks.clear();
        frameUpdates = meshUpdates = transformUpdates = 0;
    }
};

struct RecordedEvent {
    std::string type;
    std::string name;
    std::string animation;
    float time;
};

// The armature's proxy: listens to every type (or those in `types`) and records what it gets.
class TestProxy : public dragonBones::IArmatureProxy {
public:
    std::vector<RecordedEvent> events;
    std::set<std::string> types; // empty: every type
    std::function<void(dragonBones::EventObject *)> onEvent;
    dragonBones::Armature *armature = nullptr;
    int updates = 0;
    bool cleared = false;

    bool hasDBEventListener(const std::string &type) const override { return types.empty() || types.count(type); }
    void dispatchDBEvent(const std::string &type, dragonBones::EventObject *value) override;
    void dbInit(dragonBones::Armature *value) override { armature = value; }
    // Dropping the pointer here is what lets dispose() and the factory's destructor skip an
    // armature that has already gone.
    void dbClear() override {
        armature = nullptr;
        cleared = true;
    }
    void dbUpdate() override { ++updates; }
    void dispose(bool) override {
        if (armature)
            armature->dispose();
    }
    dragonBones::Armature *getArmature() const override { return armature; }
    dragonBones::Animation *getAnimation() const override { return armature ? armature->getAnimation() : nullptr; }

    // An empty animation name matches events of every animation: with one "complete" from walk and
    // one from idle, count("complete") is 2 and count("complete", "walk") is 1.
    int count(const std::string &type, const std::string &animation = "") const {
        int n = 0;
        for (const RecordedEvent &event : events)
            n += event.type == type && (animation.empty() || event.animation == animation);
        return n;
    }
};

class TestFactory : public PlainFactory<TestSlot, TestProxy> {
public:
    // Gives back what the test left: armatures still alive, then the data.
    ~TestFactory() override {
        for (auto &proxy : proxies)
            if (proxy->armature)
                proxy->armature->dispose();
        // dispose() only queues an armature; this advance gives it back while the data it was
        // built from still exists.
        instance().advanceTime(0.0f);
        clear(true);
        instance().advanceTime(0.0f);
    }

    // The proxy of the last armature built.
    TestProxy *lastProxy() const { return proxies.empty() ? nullptr : proxies.back().get(); }
};

inline dragonBones::DragonBonesData *parseFile(TestFactory &factory, const std::string &name,
                                               const std::string &as = "", float scale = 1.0f) {
    const std::string bytes = readFile(name);
    return factory.parseDragonBonesData(bytes.data(), bytes.size(), as, scale);
}

} // namespace dbtest

inline void dbtest::TestProxy::dispatchDBEvent(const std::string &type, dragonBones::EventObject *value) {
    // The strings are copied, so a record stays valid after the runtime recycles the event object.
    // An event without an animation state gets an empty animation name.
    events.push_back(
        {type, value->name, value->animationState ? value->animationState->name : std::string(), value->time});
    // Called after recording, so the callback already finds its own event at the end of `events`.
    if (onEvent)
        onEvent(value);
}
