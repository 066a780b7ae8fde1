/*
 * Owns the GLFW window with its OpenGL context and turns GLFW callbacks into input, resize and
 * lifecycle calls. The constructor registers the object as the current surface, creates the
 * window, makes its context current and then sets up GL state. GLFW calls static handlers, which
 * find the surface through current() and pass the event to a method that converts it for the
 * application or its links. The frame loop has to call pollEvents for events to arrive. One
 * surface at a time is supported, since the pointer is shared and the destructor shuts GLFW down.
 */
#include "kelvo/platform/WindowSurface.h"

#include "kelvo/base/Log.h"
#include "kelvo/base/Utils.h"
#include "kelvo/platform/Application.h"
#include "kelvo/platform/ApplicationLinks.h"
#include "kelvo/platform/InputEventData.h"
#include "kelvo/platform/linux/main_queue.h"
#include "kelvo/renderer/gfx/GLFunctions.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cstdio>

namespace kelvo {
namespace {

constexpr GLenum glVertexProgramPointSize = 0x8642;
constexpr GLenum glMultisample = 0x809D;
constexpr GLenum glFramebufferBinding = 0x8CA6;

// Not owning; set by the constructor and cleared by the destructor, so a handler that runs with no
// surface alive finds null and does nothing.
WindowSurface *currentSurface = nullptr;

} // namespace

WindowSurface *WindowSurface::current() {
    return currentSurface;
}

// Format 1 is 16-bit colour, 5-6-5 without alpha. An unknown format asks for zero bits, which GLFW
// takes as a wish rather than a strict demand, so a window can still be made.
WindowSurface::ColorBits WindowSurface::colorBitsForFormat(int pixelFormat) {
    switch (pixelFormat) {
    case 0:
        return {8, 8, 8, 0};
    case 1:
        return {5, 6, 5, 0};
    case 2:
        return {8, 8, 8, 8};
    default:
        return {0, 0, 0, 0};
    }
}

// Format 4 is the common packed pair of 24 depth and 8 stencil bits; 0 and unknown values ask for
// neither buffer.
WindowSurface::DepthStencilBits WindowSurface::depthStencilBitsForFormat(int depthFormat) {
    switch (depthFormat) {
    case 1:
        return {16, 0};
    case 2:
        return {24, 0};
    case 3:
        return {32, 0};
    case 4:
        return {24, 8};
    case 5:
        return {32, 8};
    case 6:
        return {0, 8};
    default:
        return {0, 0};
    }
}

WindowSurface::WindowSurface(Application *application, const std::string &title, int /*x*/, int /*y*/, int width,
                             int height, int pixelFormat, int depthFormat, int multisampleCount)
    : _application(application) {
    currentSurface = this;

    // GLFW allows this before glfwInit, so initialisation errors are printed too.
    glfwSetErrorCallback(&GLFWEventHandler::onGLFWError);
    // A failed initialisation shows up as a failed window creation below.
    glfwInit();

    glfwDefaultWindowHints();
    const ColorBits color = colorBitsForFormat(pixelFormat);
    const DepthStencilBits depthStencil = depthStencilBitsForFormat(depthFormat);
    glfwWindowHint(GLFW_RED_BITS, color.red);
    glfwWindowHint(GLFW_GREEN_BITS, color.green);
    glfwWindowHint(GLFW_BLUE_BITS, color.blue);
    glfwWindowHint(GLFW_ALPHA_BITS, color.alpha);
    glfwWindowHint(GLFW_DEPTH_BITS, depthStencil.depth);
    glfwWindowHint(GLFW_STENCIL_BITS, depthStencil.stencil);
    glfwWindowHint(GLFW_SAMPLES, multisampleCount);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // No version or profile hint: GLFW then asks for a legacy context, which drivers give as the
    // compatibility profile, so GLSL 1.20 shaders and fixed-function state keep working.

    _window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    // The object lives on with a null window: windowShouldClose then answers true and swapBuffers
    // does nothing.
    if (_window == nullptr) {
        log("Can't create window");
        return;
    }

    // The swap interval and the GL calls below need a current context.
    glfwMakeContextCurrent(_window);
    // The frame loop paces itself; a swap that also waited for the display would add its own delay.
    glfwSwapInterval(0);
    glfwSetMouseButtonCallback(_window, &GLFWEventHandler::onGLFWMouseCallBack);
    glfwSetCursorPosCallback(_window, &GLFWEventHandler::onGLFWMouseMoveCallBack);
    glfwSetScrollCallback(_window, &GLFWEventHandler::onGLFWMouseScrollCallback);
    glfwSetCharCallback(_window, &GLFWEventHandler::onGLFWCharCallback);
    glfwSetKeyCallback(_window, &GLFWEventHandler::onGLFWKeyCallback);
    glfwSetWindowIconifyCallback(_window, &GLFWEventHandler::onGLFWWindowIconifyCallback);
    glfwSetWindowSizeCallback(_window, &GLFWEventHandler::onGLFWWindowSizeFunCallback);

    // The version text starts with the number, so one beginning "2.1" passes the test, while "1.4"
    // ends setup here before any GL state is changed.
    const char *version = reinterpret_cast<const char *>(renderer::gl.GetString(GL_VERSION));
    if (parseFloatText(version) < 1.5) {
        log("OpenGL 1.5 or higher is required (your version is %s). Please upgrade the driver of your video card.",
            version != nullptr ? version : "");
        return;
    }

    // Lets a vertex shader set the point size through gl_PointSize; without it the fixed point
    // size applies.
    renderer::gl.Enable(glVertexProgramPointSize);
    if (multisampleCount > 0) {
        renderer::gl.Enable(glMultisample);
    }
    updatePixelRatio();
    // Asked from GL rather than taken as 0, so the stored value is whatever framebuffer the
    // context started with.
    GLint framebuffer = 0;
    renderer::gl.GetIntegerv(glFramebufferBinding, &framebuffer);
    _defaultFramebuffer = framebuffer;
    if (_application != nullptr) {
        _application->setViewSize(width, height);
    }
}

// glfwTerminate destroys the window and its context, so the pointer just needs clearing
// afterwards; GL calls that depend on the context must come before this.
WindowSurface::~WindowSurface() {
    currentSurface = nullptr;
    glfwTerminate();
    _window = nullptr;
}

// A missing window counts as closed, so a frame loop that tests this ends at once when creation
// failed.
bool WindowSurface::windowShouldClose() const {
    return _window == nullptr || glfwWindowShouldClose(_window);
}

void WindowSurface::setShouldClose() {
    if (_window != nullptr) {
        glfwSetWindowShouldClose(_window, GLFW_TRUE);
    }
}

// Window events are handled first, then queued main-thread work under the frame budget.
void WindowSurface::pollEvents() {
    glfwPollEvents();
    platform::main_queue::drain(platform::main_queue::kFrameBudget);
}

void WindowSurface::swapBuffers() {
    if (_window != nullptr) {
        glfwSwapBuffers(_window);
    }
}

void WindowSurface::updatePixelRatio() {
    if (_window == nullptr) {
        return;
    }
    int framebufferWidth = 0, framebufferHeight = 0, windowWidth = 0, windowHeight = 0;
    glfwGetFramebufferSize(_window, &framebufferWidth, &framebufferHeight);
    glfwGetWindowSize(_window, &windowWidth, &windowHeight);
    // A window of width 0 keeps the earlier ratio instead of dividing by zero. A framebuffer 1600
    // wide in a window 800 wide gives 2.
    if (windowWidth > 0) {
        _pixelRatio = static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth);
    }
}

void WindowSurface::onMouseButton(int button, int action) {
    if (_editBoxActive) {
        // A click outside the input box ends the edit; the click itself still counts.
        applicationLinks().completeTextInput();
    }
    MouseEventData event;
    // GLFW numbers right 1 and middle 2, the reverse of the event's order; extra buttons are
    // reported as left.
    switch (button) {
    case GLFW_MOUSE_BUTTON_RIGHT:
        event.button = 2;
        break;
    case GLFW_MOUSE_BUTTON_MIDDLE:
        event.button = 1;
        break;
    default:
        event.button = 0;
        break;
    }
    if (action == GLFW_PRESS) {
        event.kind = MouseEventData::Kind::Down;
    } else if (action == GLFW_RELEASE) {
        event.kind = MouseEventData::Kind::Up;
    } else {
        return;
    }
    // GLFW gives no position with a button, so the last one stored by onMouseMove is used.
    event.x = _cursorX;
    event.y = _cursorY;
    applicationLinks().emitMouseEvent(event);
}

void WindowSurface::onMouseMove(double x, double y) {
    // Stored before the edit check, so a click that ends an edit still carries the current
    // position.
    _cursorX = static_cast<float>(x);
    _cursorY = static_cast<float>(y);
    if (_editBoxActive) {
        return;
    }
    MouseEventData event;
    event.x = _cursorX;
    event.y = _cursorY;
    event.button = 0;
    event.kind = MouseEventData::Kind::Move;
    applicationLinks().emitMouseEvent(event);
}

void WindowSurface::onMouseScroll(double xOffset, double yOffset) {
    if (_editBoxActive) {
        return;
    }
    MouseEventData event;
    // Wheel events carry the scroll offsets in x and y, not a cursor position.
    event.x = static_cast<float>(xOffset);
    event.y = static_cast<float>(yOffset);
    event.button = 0;
    event.kind = MouseEventData::Kind::Wheel;
    applicationLinks().emitMouseEvent(event);
}

// Unmapped keys are emitted too, with key -1, and an open edit box does not hold key events back.
void WindowSurface::onKey(int key, int action, int modifiers) {
    KeyEventData event;
    event.key = translateKey(key);
    switch (action) {
    case GLFW_PRESS:
        event.action = KeyEventData::Action::Down;
        break;
    case GLFW_RELEASE:
        event.action = KeyEventData::Action::Up;
        break;
    case GLFW_REPEAT:
        event.action = KeyEventData::Action::Repeat;
        break;
    default:
        event.action = KeyEventData::Action::Unknown;
        break;
    }
    event.shiftKeyActive = (modifiers & GLFW_MOD_SHIFT) != 0;
    event.ctrlKeyActive = (modifiers & GLFW_MOD_CONTROL) != 0;
    event.altKeyActive = (modifiers & GLFW_MOD_ALT) != 0;
    event.metaKeyActive = (modifiers & GLFW_MOD_SUPER) != 0;
    applicationLinks().emitKeyEvent(event);
}

void WindowSurface::onIconify(int iconified) {
    if (_application == nullptr) {
        return;
    }
    if (iconified == GLFW_TRUE) {
        _application->enterBackground();
    } else {
        _application->enterForeground();
    }
}

// The view size is updated before the event goes out, so listeners run with the new size in place;
// without an application the event is still sent.
void WindowSurface::onWindowSize(int width, int height) {
    if (_application != nullptr) {
        _application->setViewSize(width, height);
    }
    applicationLinks().emitResizeEvent(width, height);
}

// Maps GLFW codes largely to the legacy browser keyCode values, with -1 for no mapping. Space,
// digits and letters need no change, as GLFW uses their ASCII codes.
int WindowSurface::translateKey(int key) {
    if (key == GLFW_KEY_SPACE || (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) || (key >= GLFW_KEY_A && key <= GLFW_KEY_Z)) {
        return key;
    }
    // F1 goes from GLFW's 290 to 112 and F12 from 301 to 123.
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) {
        return key - 178;
    }
    // Keypad digits get a range apart from the top row: keypad 0 goes from 320 to 10048, while the
    // top-row 0 stays 48.
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) {
        return key + 9728;
    }
    switch (key) {
    case GLFW_KEY_APOSTROPHE:
        return 222;
    case GLFW_KEY_COMMA:
        return 188;
    case GLFW_KEY_MINUS:
        return 189;
    case GLFW_KEY_PERIOD:
        return 190;
    case GLFW_KEY_SLASH:
        return 191;
    case GLFW_KEY_SEMICOLON:
        return 186;
    case GLFW_KEY_EQUAL:
        return 187;
    case GLFW_KEY_LEFT_BRACKET:
        return 219;
    case GLFW_KEY_BACKSLASH:
        return 220;
    case GLFW_KEY_RIGHT_BRACKET:
        return 221;
    case GLFW_KEY_GRAVE_ACCENT:
        return 192;
    case GLFW_KEY_ESCAPE:
        return 27;
    case GLFW_KEY_ENTER:
        return 13;
    case GLFW_KEY_TAB:
        return 9;
    case GLFW_KEY_BACKSPACE:
        return 8;
    case GLFW_KEY_DELETE:
        return 46;
    case GLFW_KEY_RIGHT:
        return 39;
    case GLFW_KEY_LEFT:
        return 37;
    case GLFW_KEY_DOWN:
        return 40;
    case GLFW_KEY_UP:
        return 38;
    case GLFW_KEY_PAGE_UP:
        return 33;
    case GLFW_KEY_PAGE_DOWN:
        return 34;
    case GLFW_KEY_HOME:
        return 36;
    case GLFW_KEY_END:
        return 35;
    case GLFW_KEY_CAPS_LOCK:
        return 20;
    case GLFW_KEY_NUM_LOCK:
        return 12;
    case GLFW_KEY_F13:
        return 124;
    case GLFW_KEY_KP_DECIMAL:
        return 110;
    case GLFW_KEY_KP_DIVIDE:
        return 111;
    case GLFW_KEY_KP_MULTIPLY:
        return 106;
    case GLFW_KEY_KP_SUBTRACT:
        return 109;
    case GLFW_KEY_KP_ADD:
        return 107;
    // 20013 is 13 plus 20000, which keeps this key apart from the main Enter; the right Shift,
    // Control and Alt add the same offset to the codes of their left keys.
    case GLFW_KEY_KP_ENTER:
        return 20013;
    case GLFW_KEY_LEFT_SHIFT:
        return 16;
    case GLFW_KEY_LEFT_CONTROL:
        return 17;
    case GLFW_KEY_LEFT_ALT:
        return 18;
    case GLFW_KEY_LEFT_SUPER:
        return 91;
    case GLFW_KEY_RIGHT_SHIFT:
        return 20016;
    case GLFW_KEY_RIGHT_CONTROL:
        return 20017;
    case GLFW_KEY_RIGHT_ALT:
        return 20018;
    case GLFW_KEY_RIGHT_SUPER:
        return 93;
    case GLFW_KEY_MENU:
        return 20093;
    default:
        return -1;
    }
}

// Flushed at once, so the message is not left in the buffer if the program ends abruptly.
void GLFWEventHandler::onGLFWError(int errorCode, const char *description) {
    std::fprintf(stdout, "GLFWError #%d Happen, %s\n", errorCode, description != nullptr ? description : "");
    std::fflush(stdout);
}

// Like the other forwarding handlers, ignores the window argument and drops the event when no
// surface is current.
void GLFWEventHandler::onGLFWMouseCallBack(GLFWwindow *, int button, int action, int /*modifiers*/) {
    if (WindowSurface *surface = WindowSurface::current()) {
        surface->onMouseButton(button, action);
    }
}

void GLFWEventHandler::onGLFWMouseMoveCallBack(GLFWwindow *, double x, double y) {
    if (WindowSurface *surface = WindowSurface::current()) {
        surface->onMouseMove(x, y);
    }
}

void GLFWEventHandler::onGLFWMouseScrollCallback(GLFWwindow *, double xOffset, double yOffset) {
    if (WindowSurface *surface = WindowSurface::current()) {
        surface->onMouseScroll(xOffset, yOffset);
    }
}

// Text reaches the input box through its own path; characters need no event here.
void GLFWEventHandler::onGLFWCharCallback(GLFWwindow *, unsigned int) {}

void GLFWEventHandler::onGLFWKeyCallback(GLFWwindow *, int key, int /*scanCode*/, int action, int modifiers) {
    if (WindowSurface *surface = WindowSurface::current()) {
        surface->onKey(key, action, modifiers);
    }
}

void GLFWEventHandler::onGLFWWindowIconifyCallback(GLFWwindow *, int iconified) {
    if (WindowSurface *surface = WindowSurface::current()) {
        surface->onIconify(iconified);
    }
}

void GLFWEventHandler::onGLFWWindowSizeFunCallback(GLFWwindow *, int width, int height) {
    if (WindowSurface *surface = WindowSurface::current()) {
        surface->onWindowSize(width, height);
    }
}

} // namespace kelvo
