/*
 * Fixes the order in which the binding modules reach the script engine and ties their shared state
 * to the engine's lifetime. Registration here only hands function pointers and hooks to the
 * engine, which runs them later. The class-type registry is created before the modules run and
 * destroyed after cleanup, and just before cleanup garbage collection alternates with emptying the
 * autorelease pool.
 */
#include "kelvo/scripting/js-bindings/manual/jsb_module_register.h"

#include "kelvo/base/AutoreleasePool.h"
#include "kelvo/scripting/js-bindings/auto/jsb_gfx_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_audioengine_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_dragonbones_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_editor_support_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_extension_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_network_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_particle_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_spine_auto.h"
#include "kelvo/scripting/js-bindings/auto/jsb_renderer_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/JavaScriptObjCBridge.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_dragonbones_manual.h"
#include "kelvo/scripting/js-bindings/manual/jsb_gfx_manual.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"
#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_manual.h"
#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_network_manual.h"
#include "kelvo/scripting/js-bindings/manual/jsb_opengl_manual.h"
#include "kelvo/scripting/js-bindings/manual/jsb_platfrom_apple.h"
#include "kelvo/scripting/js-bindings/manual/jsb_renderer_manual.h"
#include "kelvo/scripting/js-bindings/manual/jsb_socketio.h"
#include "kelvo/scripting/js-bindings/manual/jsb_spine_manual.h"
#include "kelvo/scripting/js-bindings/manual/jsb_websocket.h"
#include "kelvo/scripting/js-bindings/manual/jsb_xmlhttprequest.h"

namespace {

// Releases the native objects whose release was deferred to the current pool. With no pool stack
// or no current pool there is nothing to do.
void clearCurrentAutoreleasePool() {
    if (kelvo::ReleasePoolStack *stack = kelvo::ReleasePoolStack::getInstance()) {
        if (kelvo::ReleasePool *pool = stack->currentPool()) {
            pool->clear();
        }
    }
}

// The registry has to exist before the first module registers a class, so it is made in the hook
// that precedes initialization and not by a module.
void jsb_register_all_modules_beforeInit() {
    ClassTypeRegistry::init();
}

// Twice: objects released by the first pass's finalizers may free more in the second.
void jsb_register_all_modules_beforeCleanup(se::ScriptEngine *engine) {
    // Each collection is followed by a clear because a finalizer may leave native objects waiting
    // in the pool. If one freed by the first clear was the last to hold some script object, only
    // the second collection can take that object, and the second clear then drops what its
    // finalizer left.
    engine->garbageCollect();
    clearCurrentAutoreleasePool();
    engine->garbageCollect();
    clearCurrentAutoreleasePool();
}

void jsb_register_all_modules_afterCleanup() {
    // The pool goes first, so that objects released here are destroyed while the registry still
    // exists.
    clearCurrentAutoreleasePool();
    ClassTypeRegistry::destroy();
}

} // namespace

// Each module has a fixed place: the global functions make the jsb and __gl objects that later
// modules write into, and hand-written modules follow the generated ones whose classes they extend.
// A module not built into this program has no entry; its place stays in the order below.
const std::vector<ModuleRegistration> &jsb_registered_modules() {
    // Built on the first call and shared by later ones, so a restarted engine gets the same
    // modules in the same order. Moving an entry can fail silently: register_all_network_manual
    // placed before register_all_network would find no prototype, add no methods and still return
    // true.
    static const std::vector<ModuleRegistration> modules = {
        {"jsb_register_global_variables", &jsb_register_global_variables},
        {"JSB_register_opengl", &JSB_register_opengl},
        {"register_all_engine", &register_all_engine},
        {"register_all_kelvox_manual", &register_all_kelvox_manual},
        {"register_platform_font_bindings", &register_platform_font_bindings},
        {"register_all_network", &register_all_network},
        {"register_all_network_manual", &register_all_network_manual},
        {"register_all_xmlhttprequest", &register_all_xmlhttprequest},
        {"register_all_extension", &register_all_extension},
        {"register_all_gfx", &register_all_gfx},
        {"register_all_gfx_manual", &register_all_gfx_manual},
        {"register_all_renderer", &register_all_renderer},
        {"register_renderer_manual_bindings", &register_renderer_manual_bindings},
        {"register_objc_bridge_class", &register_objc_bridge_class},
        {"register_all_audioengine", &register_all_audioengine},
        {"register_all_websocket", &register_all_websocket},
        {"register_all_socketio", &register_all_socketio},
        {"register_all_kelvox_editor_support", &register_all_kelvox_editor_support},
        {"register_all_kelvox_spine", &register_all_kelvox_spine},
        {"register_all_spine_manual", &register_all_spine_manual},
        {"register_all_kelvox_dragonbones", &register_all_kelvox_dragonbones},
        {"register_all_dragonbones_manual", &register_all_dragonbones_manual},
        {"register_all_kelvox_particle", &register_all_kelvox_particle},
    };
    return modules;
}

bool jsb_register_all_modules() {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    engine->onBeforeInit(&jsb_register_all_modules_beforeInit);
    // The hook takes no argument, so the engine pointer is captured. It is valid when used because
    // the engine itself runs the hook.
    engine->onBeforeCleanup([engine] { jsb_register_all_modules_beforeCleanup(engine); });
    for (const ModuleRegistration &module : jsb_registered_modules()) {
        // Queued in list order, which is what makes the order of the table count. Only the
        // function is handed over; the name stays in the table.
        engine->queueRegisterCallback(module.registrar);
    }
    // Counterpart of the hook before initialization: each engine lifetime that creates the
    // registry also ends by destroying it.
    engine->onAfterCleanup(&jsb_register_all_modules_afterCleanup);
    // Says only that everything was queued. A registrar that fails does so later, when the engine
    // runs it, and can't change this result.
    return true;
}
