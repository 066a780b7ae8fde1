#pragma once
// The GLFW window with its OpenGL context, and the callbacks that turn raw window input into the
// engine's mouse, key, resize and lifecycle events. Main thread only; every callback runs inside
// pollEvents.
#include <string>

struct GLFWwindow;

namespace kelvo {

class Application;

class WindowSurface {
public:
    struct ColorBits {
        int red, green, blue, alpha;
    };
    struct DepthStencilBits {
        int depth, stencil;
    };

    // Opens a width by height window (x and y are not used: the window is placed by the system)
    // with its context current. On failure there is no window and windowShouldClose is true.
    WindowSurface(Application *application, const std::string &title, int x, int y, int width, int height,
                  int pixelFormat, int depthFormat, int multisampleCount);
    ~WindowSurface();
    WindowSurface(const WindowSurface &) = delete;
    WindowSurface &operator=(const WindowSurface &) = delete;

    // The surface the GLFW callbacks deliver to; null when none exists.
    static WindowSurface *current();

    [[nodiscard]] bool windowShouldClose() const;
    void setShouldClose();
    // Runs the window callbacks of pending events, then the platform's main queue.
    void pollEvents();
    void swapBuffers();

    float getPixelRatio() const { return _pixelRatio; }
    int getDefaultFramebuffer() const { return _defaultFramebuffer; }
    void updatePixelRatio();
    void setEditBoxActive(bool active) { _editBoxActive = active; }
    // Null when creation failed.
    GLFWwindow *getWindow() const { return _window; }

    void onMouseButton(int button, int action);
    void onMouseMove(double x, double y);
    void onMouseScroll(double xOffset, double yOffset);
    void onKey(int key, int action, int modifiers);
    void onIconify(int iconified);
    void onWindowSize(int width, int height);

    // The engine's key code of a GLFW key; -1 for keys without one.
    static int translateKey(int glfwKey);
    static ColorBits colorBitsForFormat(int pixelFormat);
    static DepthStencilBits depthStencilBitsForFormat(int depthFormat);

private:
    GLFWwindow *_window = nullptr;
    int _defaultFramebuffer = -1;
    Application *_application = nullptr;
    float _cursorX = 0;
    float _cursorY = 0;
    float _pixelRatio = 1.0f;
    bool _editBoxActive = false;
};

// GLFW's callbacks; each forwards to the current window surface.
class GLFWEventHandler {
public:
    static void onGLFWError(int errorCode, const char *description);
    static void onGLFWMouseCallBack(GLFWwindow *window, int button, int action, int modifiers);
    static void onGLFWMouseMoveCallBack(GLFWwindow *window, double x, double y);
    static void onGLFWMouseScrollCallback(GLFWwindow *window, double xOffset, double yOffset);
    static void onGLFWCharCallback(GLFWwindow *window, unsigned int codePoint);
    static void onGLFWKeyCallback(GLFWwindow *window, int key, int scanCode, int action, int modifiers);
    static void onGLFWWindowIconifyCallback(GLFWwindow *window, int iconified);
    static void onGLFWWindowSizeFunCallback(GLFWwindow *window, int width, int height);
};

} // namespace kelvo
