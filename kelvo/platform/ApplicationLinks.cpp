#include "kelvo/platform/ApplicationLinks.h"

#include "kelvo/audio/AudioEngine.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/InputEventData.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

namespace kelvo {
namespace {

void nothing() {}
void ignoreMouse(const MouseEventData &) {}
void ignoreKey(const KeyEventData &) {}
void ignoreResize(int, int) {}

void createScriptEngine() {
    se::ScriptEngine::getInstance();
}
void cleanupScriptEngine() {
    se::ScriptEngine::getInstance()->cleanup();
}
void destroyScriptEngine() {
    se::ScriptEngine::destroyInstance();
}
void queueCanvasResize() {
    se::ScriptEngine::getInstance()->queueRegisterCallback(&Application::onCanvasResize);
}
void pumpScriptMessages() {
    se::ScriptEngine::getInstance()->pumpMessageLoop();
}

ApplicationLinks linksInForce = defaultApplicationLinks();

} // namespace

ApplicationLinks defaultApplicationLinks() {
    ApplicationLinks links;
    links.createScriptEngine = &createScriptEngine;
    links.cleanupScriptEngine = &cleanupScriptEngine;
    links.destroyScriptEngine = &destroyScriptEngine;
    links.queueCanvasResize = &queueCanvasResize;
    links.pumpScriptMessages = &pumpScriptMessages;
    links.initEvents = &nothing;
    links.destroyEvents = &nothing;
    links.emitGameTick = &nothing;
    links.emitMouseEvent = &ignoreMouse;
    links.emitKeyEvent = &ignoreKey;
    links.emitResizeEvent = &ignoreResize;
    links.emitComeToBackground = &nothing;
    links.emitComeToForeground = &nothing;
    links.completeTextInput = &nothing;
    links.resetGLCache = &renderer::gl_cache_reset;
    links.pauseAudioForBackground = &AudioEngine::onEnterBackground;
    links.resumeAudioForForeground = &AudioEngine::onEnterForeground;
    links.endAudio = &AudioEngine::end;
    return links;
}

const ApplicationLinks &applicationLinks() {
    return linksInForce;
}

void setApplicationLinksForTesting(const ApplicationLinks &links) {
    linksInForce = links;
}

} // namespace kelvo
