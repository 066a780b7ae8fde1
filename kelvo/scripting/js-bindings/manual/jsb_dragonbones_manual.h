#pragma once
// The hand-written part of the dragonBones module: the runtime's recycle-or-destroy hook, which ends
// the wrappers of the objects it recycles or destroys, and the guards of the generated calls.
// Main thread only.
namespace se {
class Object;
} // namespace se
namespace dragonBones {
class BaseObject;
} // namespace dragonBones

// Registered right after the generated dragonBones module: installs the hooks below.
bool register_all_dragonbones_manual(se::Object *global);

// The runtime calls it with 0 for an object it put into its pool and 1 for one it destroys: the
// object's wrapper ends; a destroyed object's embedded matrices and transforms end with it.
void register_all_dragonbones_manual_onObjectDestroyed(dragonBones::BaseObject *object, int event);
