#include "kelvo/platform/ApplicationLinks.h"

#include "kelvo/platform/InputEventData.h"
#include "kelvo/renderer/gfx/GLStateCache.h"

namespace kelvo {
namespace {

void nothing() {}
void ignoreMouse(const MouseEventData &) {}
void ignoreKey(const KeyEventData &) {}
void ignoreResize(int, int) {}

ApplicationLinks linksInForce = defaultApplicationLinks();

} // namespace

ApplicationLinks defaultApplicationLinks() {
    ApplicationLinks links;
    links.createScriptEngine = &nothing;
    links.cleanupScriptEngine = &nothing;
    links.destroyScriptEngine = &nothing;
    links.queueCanvasResize = &nothing;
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
    links.pauseAudioForBackground = &nothing;
    links.resumeAudioForForeground = &nothing;
    links.endAudio = &nothing;
    return links;
}

const ApplicationLinks &applicationLinks() {
    return linksInForce;
}

void setApplicationLinksForTesting(const ApplicationLinks &links) {
    linksInForce = links;
}

} // namespace kelvo
