/*
 * Fills GL function tables by asking a loader for each listed entry point by name. The global
 * table is filled this way from GLX during static initialisation, so static initialisers in other
 * files must not call through it.
 */
#include "kelvo/renderer/gfx/GLFunctions.h"

#include "kelvo/renderer/gfx/RendererLog.h"

#include <GL/glx.h>

namespace kelvo::renderer {

namespace {

void *glxLoader(const char *name) {
    return reinterpret_cast<void *>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
}

GLFunctions systemTable() {
    GLFunctions table;
    // glXGetProcAddress needs no display or context; the pointers become usable once a context is current.
    (void)loadGLFunctions(table, glxLoader);
    return table;
}

} // namespace

GLFunctions gl = systemTable();

bool loadGLFunctions(GLFunctions &table, GLProcLoader loader) {
    bool complete = true;
#define KELVO_GL_LOAD(ret, name, params, args)                                                                         \
    table.name = reinterpret_cast<decltype(table.name)>(loader("gl" #name));                                           \
    if (table.name == nullptr) {                                                                                       \
        rendererLog("E/renderer: missing GL entry point gl%s\n", #name);                                               \
        complete = false;                                                                                              \
    }
    // Adjacent string literals join, so the entry Clear is looked up as "glClear". A missing entry
    // stays null and the rest are still tried, so one run logs every missing name.
    KELVO_GL_FUNCTIONS(KELVO_GL_LOAD)
#undef KELVO_GL_LOAD
    return complete;
}

} // namespace kelvo::renderer
