#pragma once
// Advances the animatables on it by the passed time times its time scale. Script thread only.
#include "kelvo/editor-support/dragonbones/IAnimatable.h"

#include <vector>

namespace dragonBones {

class WorldClock : public IAnimatable {
public:
    static WorldClock *getStaticClock();
    // Called from every clock's destructor (the script bindings unbind its wrapper).
    static void setDestroyHook(void (*hook)(WorldClock *));

    float time = 0.0f;
    float timeScale = 1.0f;

    WorldClock() = default;
    ~WorldClock() override;

    void advanceTime(float passedTime) override;
    void render() override;
    WorldClock *getClock() const override { return _clock; }
    void setClock(WorldClock *value) override;

    bool contains(const IAnimatable *value) const;
    void add(IAnimatable *value);
    void remove(IAnimatable *value);
    void clear();

private:
    std::vector<IAnimatable *> _animatebles; // null marks a removal made during an advance
    WorldClock *_clock = nullptr;
    bool _advancing = false;
};

} // namespace dragonBones
