#include "app/AppDelegate.h"

#include "kelvo/platform/ApplicationLinks.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"

AppDelegate::AppDelegate(int width, int height) : kelvo::Application("Brannick", width, height) {}

bool AppDelegate::applicationDidFinishLaunching() {
    // Runs again after every script restart, so each step must be repeatable.
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();

    // The script-decipher key and the script file-operation delegates are installed here, before
    // anything evaluates a script file.

    // Errors are reported by the engine's own printing; the game adds nothing.
    engine->setScriptErrorCallback([](const char *, const char *, const char *) {});

    // The binding modules queue their register callbacks here, after the application's own.

    // A failed register callback does not stop the launch.
    engine->start();
    {
        se::AutoHandleScope scope;
        // The start-up scripts "jsb-adapter/jsb-builtin.js" and then "main.js" run here.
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
