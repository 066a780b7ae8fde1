#pragma once
// The engine's teardown of the DragonBones runtime after the script engine is gone: every live
// runtime object back to its pool, the pools emptied, the factory and the runtime instance
// destroyed, and what is still alive reported as a leak. Main thread only.
#include <cstddef>

namespace dragonBones {

// Does nothing without a factory singleton or runtime instance. Prints "Starting to cleanup dragonbones object, count: N",
// "After cleanup, dragonbones object remained count: M" and one "Leak dragonbones object: TYPE,
// ADDRESS" line per survivor, then forgets the survivors. Returns M.
std::size_t cleanupDragonBonesRuntime();

} // namespace dragonBones
