#include "kelvo/editor-support/dragonbones/WorldClock.h"

#include <algorithm>
#include <cmath>

namespace dragonBones {

WorldClock *WorldClock::getStaticClock() {
    static WorldClock clock;
    return &clock;
}

namespace {
void (*destroyHook)(WorldClock *) = nullptr;
} // namespace

void WorldClock::setDestroyHook(void (*hook)(WorldClock *)) {
    destroyHook = hook;
}

WorldClock::~WorldClock() {
    if (destroyHook)
        destroyHook(this);
    clear();
    if (_clock)
        _clock->remove(this);
}

void WorldClock::advanceTime(float passedTime) {
    if (!(passedTime >= 0.0f) || std::isinf(passedTime))
        passedTime = 0.0f; // NaN and negative steps count as 0
    passedTime *= timeScale;
    time += passedTime;
    _advancing = true;
    // Animatables added during the advance wait for the next one.
    const std::size_t count = _animatebles.size();
    for (std::size_t i = 0; i < count && i < _animatebles.size(); ++i)
        if (IAnimatable *animatable = _animatebles[i])
            animatable->advanceTime(passedTime);
    _advancing = false;
    _animatebles.erase(std::remove(_animatebles.begin(), _animatebles.end(), nullptr), _animatebles.end());
}

void WorldClock::render() {
    for (std::size_t i = 0; i < _animatebles.size(); ++i)
        if (IAnimatable *animatable = _animatebles[i])
            animatable->render();
}

bool WorldClock::contains(const IAnimatable *value) const {
    if (value == this || value == nullptr)
        return false;
    for (const WorldClock *clock = value->getClock(); clock; clock = clock->getClock())
        if (clock == this)
            return true;
    return false;
}

void WorldClock::add(IAnimatable *value) {
    if (!value || value == this)
        return;
    if (std::find(_animatebles.begin(), _animatebles.end(), value) != _animatebles.end())
        return;
    // A clock that (indirectly) holds this one would make the advance recurse forever.
    if (auto *clock = dynamic_cast<WorldClock *>(value); clock && clock->contains(this))
        return;
    _animatebles.push_back(value);
    value->setClock(this);
}

void WorldClock::remove(IAnimatable *value) {
    auto found = std::find(_animatebles.begin(), _animatebles.end(), value);
    if (found == _animatebles.end())
        return;
    if (_advancing)
        *found = nullptr;
    else
        _animatebles.erase(found);
    value->setClock(nullptr);
}

void WorldClock::clear() {
    std::vector<IAnimatable *> all;
    all.swap(_animatebles);
    for (IAnimatable *animatable : all)
        if (animatable)
            animatable->setClock(nullptr);
}

void WorldClock::setClock(WorldClock *value) {
    if (_clock == value)
        return;
    if (value && (value == this || contains(value)))
        return; // would make the advance recurse forever
    if (_clock) {
        WorldClock *previous = _clock;
        _clock = nullptr;
        previous->remove(this);
    }
    _clock = value;
    if (value)
        value->add(this);
}

} // namespace dragonBones
