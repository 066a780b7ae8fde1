#pragma once
// The hand-written part of the "spine" namespace: skeleton data built from texts and textures that
// scripts hold, shared by UUID, handed to renderers and released; and the hook that ends the script
// wrappers of Spine objects the runtime frees. Main thread only.
namespace se {
class Object;
}

// Adds initSkeletonRenderer, initSkeletonData, retainSkeletonData and disposeSkeletonData to the
// global "spine" object (made when missing) and installs the dispose hook.
bool register_all_spine_manual(se::Object *global);
