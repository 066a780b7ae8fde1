#pragma once
// The hand-written half of the engine module: the plist parser's instance and its parse to script
// objects, sys.localStorage over the storage database, the device motion array, and the 2D canvas's
// accessor properties and pixel callback, added to the classes the generated half registered.
// Main thread only.
#include <string>

namespace se {
class Object;
} // namespace se

// The JSON text the plist parser's "parse" reads a plist document as, before its line feeds become
// spaces: empty for no document or a number element that holds no number.
std::string jsb_plist_to_json(const std::string &text);

// Runs after register_all_engine, whose classes it extends.
bool register_all_kelvox_manual(se::Object *obj);
