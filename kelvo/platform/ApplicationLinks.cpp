/*
 * Fills a table of plain function pointers and keeps one copy of it for the process. Static and
 * free functions go into the table by address, while the script engine, reached through its
 * instance, needs a small wrapper per call. Callers read the table through a reference to that one
 * copy, so a replacement shows at their next read.
 */
#include "kelvo/platform/ApplicationLinks.h"

#include "kelvo/audio/AudioEngine.h"
#include "kelvo/base/EventDispatcher.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/InputEventData.h"
#include "kelvo/platform/TextInputBox.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

namespace kelvo {
namespace {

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
void pumpScriptMessages(std::chrono::steady_clock::time_point deadline) {
    se::ScriptEngine::getInstance()->pumpMessageLoop(deadline);
}

// Filling the table only takes addresses, so no subsystem is started during static initialisation.
ApplicationLinks linksInForce = defaultApplicationLinks();

} // namespace

ApplicationLinks defaultApplicationLinks() {
    // The members have no initialisers, so a new link left unassigned below would hold an
    // indeterminate pointer.
    ApplicationLinks links;
    links.createScriptEngine = &createScriptEngine;
    links.cleanupScriptEngine = &cleanupScriptEngine;
    links.destroyScriptEngine = &destroyScriptEngine;
    links.queueCanvasResize = &queueCanvasResize;
    links.pumpScriptMessages = &pumpScriptMessages;
    links.initEvents = &EventDispatcher::init;
    links.destroyEvents = &EventDispatcher::destroy;
    links.emitGameTick = &EventDispatcher::emitGameTick;
    links.emitMouseEvent = &EventDispatcher::emitMouseEvent;
    links.emitKeyEvent = &EventDispatcher::emitKeyEvent;
    links.emitResizeEvent = &EventDispatcher::emitResizeEvent;
    links.emitComeToBackground = &emitComeToBackground;
    links.emitComeToForeground = &emitComeToForeground;
    links.completeTextInput = &TextInputBox::complete;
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
    // Copied by value, so the caller's table need not outlive the call.
    linksInForce = links;
}

} // namespace kelvo
