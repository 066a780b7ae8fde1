#pragma once
// The runtime's own script interface: the script key and the file delegates through which the
// engine reads (enciphered) scripts, script evaluation by path, the module loader behind require
// and requireModule, and the register callback that puts the global and jsb functions in place.
// Main thread only.
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

#include <string>

namespace se {
class Object;
}

// The jsb and __gl objects of the running script engine; null while none is started.
extern se::Object *__jsbObj;
extern se::Object *__glObj;

// The key of ".jsc" scripts from now on (a shorter key is padded with zero bytes to 16).
void jsb_set_script_key(const std::string &key);
// Installs the script file delegates in the engine; only the first call of a process does anything.
void jsb_init_file_operation_delegate();
// Runs the script at path in the global scope; false when it is missing, unreadable or throws.
bool jsb_eval_script_file(const std::string &path, se::Value *ret = nullptr);
// The module loader: path relative to the search paths or, failing that, to requiringDir.
bool doModuleRequire(const std::string &path, se::Value *ret, const std::string &requiringDir);
// Copies kl.Class.extend onto the bound class global[nsName][clsName]; false (nothing changed)
// when any of them is missing.
bool jsb_copy_class_extend(const char *nsName, const char *clsName);

// The part of path before its last "."; the whole path without one, or with it first.
std::string jsb_remove_file_ext(const std::string &path);
// Every requireModule(...) call of a module's text passes the module's directory on: a call
// "requireModule(ARGS)" not preceded by a letter or digit becomes
// "requireModule(ARGS, currentScriptDir)", ARGS ending at the first ")" on its line.
std::string jsb_rewrite_module_requests(const std::string &text);

// The first register callback of every engine start.
bool jsb_register_global_variables(se::Object *global);
