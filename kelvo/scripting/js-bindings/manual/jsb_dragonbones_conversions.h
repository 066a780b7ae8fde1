#pragma once
// How DragonBones runtime values cross into scripts. Runtime objects and clocks get one pinned wrapper
// each, ended by the runtime's recycle-or-destroy hook; matrices and transforms inside them get pinned
// wrappers that end when their owner is destroyed (a recycled owner's records serve its next use);
// interfaces reach scripts as the implementing object's own wrapper. Main thread only.
#include <tuple>
#include <type_traits>

#include "kelvo/editor-support/dragonbones-integration/KLArmatureDisplay.h"
#include "kelvo/editor-support/dragonbones/Armature.h"
#include "kelvo/editor-support/dragonbones/BaseObject.h"
#include "kelvo/editor-support/dragonbones/IAnimatable.h"
#include "kelvo/editor-support/dragonbones/Matrix.h"
#include "kelvo/editor-support/dragonbones/Transform.h"
#include "kelvo/editor-support/dragonbones/WorldClock.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"

namespace dragonBones {
class AnimationConfig;
class AnimationData;
class AnimationState;
class Slot;
} // namespace dragonBones

namespace se {

template <typename T>
struct PinnedWrapper<T, std::enable_if_t<std::is_base_of_v<dragonBones::BaseObject, T>>> : std::true_type {};
template <> struct PinnedWrapper<dragonBones::WorldClock> : std::true_type {};

template <> struct EmbeddedRecord<dragonBones::Matrix> : std::true_type {};
template <> struct EmbeddedRecord<dragonBones::Transform> : std::true_type {};

// Armatures carry the interface as a virtual base; a clock is one.
template <> struct Implementers<dragonBones::IAnimatable> {
    using type = std::tuple<dragonBones::Armature, dragonBones::WorldClock>;
};
// An armature's proxy and event dispatcher are its engine display, whose own address differs.
template <> struct Implementers<dragonBones::IArmatureProxy> {
    using type = std::tuple<dragonBones::KLArmatureDisplay>;
};
template <> struct Implementers<dragonBones::IEventDispatcher> {
    using type = std::tuple<dragonBones::KLArmatureDisplay>;
};

} // namespace se

namespace jsb::dragonbones {

// Refuses giving back an object that something still points at: an owner in the runtime (a live
// armature's bones, slots, animation and states, a queued event), a built armature (disposed through
// its display or dispose()), or data held by other data or a factory.
struct MayReturnToPool {
    bool operator()(dragonBones::BaseObject &object) const;
};

// A state that no armature holds yet reads all three, so none may be null.
struct MayInitState {
    bool operator()(dragonBones::AnimationState &state, dragonBones::Armature *armature,
                    dragonBones::AnimationData *data, dragonBones::AnimationConfig *config) const;
};

// A slot may show an armature that no other slot shows and that does not hold the slot itself
// (directly or through its parents): either would make updates and draws loop.
struct MayShowArmature {
    bool operator()(const dragonBones::Slot &slot, const dragonBones::Armature *armature) const;
};

// A display takes its own armature (the one it is the proxy of) or none: it would keep another's
// after that armature was recycled.
struct OwnArmature {
    bool operator()(dragonBones::KLArmatureDisplay &display, dragonBones::Armature *armature) const;
};

// The factory's reference on a display is the armature's while the armature shows through it: the
// armature gives it back when it goes.
struct MayClearDisplay {
    bool operator()(dragonBones::KLArmatureDisplay &display) const;
};

} // namespace jsb::dragonbones
