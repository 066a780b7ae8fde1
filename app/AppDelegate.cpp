#include "app/AppDelegate.h"

#include "kelvo/platform/ApplicationLinks.h"

AppDelegate::AppDelegate(int width, int height) : kelvo::Application("Brannick", width, height) {}

bool AppDelegate::applicationDidFinishLaunching() {
    // Runs again after every script restart, so each step must be repeatable. In order: the script
    // key, the file-operation delegates, the script error callback, the module register callbacks,
    // the engine start, then "jsb-adapter/jsb-builtin.js" and "main.js"; each step joins here as
    // its subsystem is built.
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
