#include "app/AppDelegate.h"

#include "kelvo/platform/ApplicationLinks.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_global.h"
#include "kelvo/scripting/js-bindings/manual/jsb_module_register.h"

AppDelegate::AppDelegate(int width, int height) : kelvo::Application("Brannick", width, height) {}

bool AppDelegate::applicationDidFinishLaunching() {
    // Runs again after every script restart, so each step must be repeatable.
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();

    // The key is a build setting, handed over again at every launch.
    jsb_set_script_key(KELVO_SCRIPT_KEY);
    jsb_init_file_operation_delegate();

    // Errors are reported by the engine's own printing; the game adds nothing.
    engine->setScriptErrorCallback([](const char *, const char *, const char *) {});

    // The binding modules queue their register callbacks after the application's own.
    jsb_register_all_modules();

    // A failed register callback does not stop the launch.
    engine->start();
    {
        se::AutoHandleScope scope;
        // A missing or failing start-up script is reported by the engine and stops nothing.
        jsb_eval_script_file("jsb-adapter/jsb-builtin.js");
        jsb_eval_script_file("main.js");
        engine->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
    }
    return true;
}

// Mirrored order: scripts hear of the background before the sound stops, and the sound is back
// before they hear of the foreground.
void AppDelegate::enterBackground() {
    const kelvo::ApplicationLinks &links = kelvo::applicationLinks();
    links.emitComeToBackground();
    links.pauseAudioForBackground();
}

void AppDelegate::enterForeground() {
    const kelvo::ApplicationLinks &links = kelvo::applicationLinks();
    links.resumeAudioForForeground();
    links.emitComeToForeground();
}
