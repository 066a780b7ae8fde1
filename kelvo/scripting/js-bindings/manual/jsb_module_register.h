#pragma once
// The one place that decides which binding modules enter the script engine and in which order,
// with the hooks that create and destroy the class-type registry around each engine lifetime.
// Main thread only.
#include <vector>

namespace se {
class Object;
}

// Queues the hooks and the register callbacks of every module built into this program; called
// before every start of the script engine. Always true.
bool jsb_register_all_modules();

struct ModuleRegistration {
    const char *name;
    bool (*registrar)(se::Object *global);
};

// The modules in the order they are registered.
const std::vector<ModuleRegistration> &jsb_registered_modules();
