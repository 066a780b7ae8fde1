#pragma once
// The hand-written half of the engine module: the plist parser's instance and its parse to script
// objects, sys.localStorage over the storage database, the device motion array, and the 2D canvas's
// accessor properties and pixel callback, added to the classes the generated half registered.
// Main thread only.
namespace se {
class Object;
} // namespace se

// Runs after register_all_engine, whose classes it extends.
bool register_all_kelvox_manual(se::Object *obj);
