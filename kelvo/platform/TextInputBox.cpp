/*
 * Runs a text box for scripts on three lazily made controls: multi-line, plain and secure. show
 * picks a control by mode, makes it the first responder and puts its own callbacks in front of the
 * window's; typed characters and keys then edit the control's model, and a text change is redrawn
 * and sent to the script handler. A mouse button event or a call to complete sends the final text
 * before hide detaches the control and restores the callbacks. The state is file-wide and
 * unlocked, so calls belong on one thread.
 */
#include "kelvo/platform/TextInputBox.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <memory>

#include "kelvo/platform/WindowSurface.h"
#include "kelvo/platform/linux/text_field.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/HandleScope.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Value.h"

namespace kelvo {
namespace {

using platform::text_field::TextField;
using platform::text_field::TextModel;

// Made on first use and kept for later boxes, with their text.
std::unique_ptr<TextField> textView;
std::unique_ptr<TextField> textField;
std::unique_ptr<TextField> secureField;

// The mode outlives hide, so currentText can still find the control used last.
bool modeMultiline = false;
bool modeSecure = false;
// Not owning: null means no box is shown, otherwise it points to a control kept by one of the
// three pointers above.
TextField *firstResponder = nullptr;

se::Value cachedHandler;
// One before-cleanup hook per script engine run, however often the handler is looked up.
bool cleanupHookRegistered = false;

// The box reads the game window's key, character and button events by chaining GLFW's callbacks
// while it is shown, so the window's own handlers still run after it.
GLFWwindow *hookedWindow = nullptr;
GLFWcharfun previousChar = nullptr;
GLFWkeyfun previousKey = nullptr;
GLFWmousebuttonfun previousMouse = nullptr;

void chainedChar(GLFWwindow *window, unsigned int codePoint) {
    TextInputBox::onCharacter(codePoint);
    if (previousChar != nullptr) {
        previousChar(window, codePoint);
    }
}

void chainedKey(GLFWwindow *window, int key, int scanCode, int action, int modifiers) {
    TextInputBox::onKey(key, action);
    if (previousKey != nullptr) {
        previousKey(window, key, scanCode, action, modifiers);
    }
}

// Runs for presses and releases alike. By the time the window's handler is called, hide has
// cleared the surface's edit flag, so "complete" is not reported a second time from there.
void chainedMouse(GLFWwindow *window, int button, int action, int modifiers) {
    // A click on the game window ends the edit first; the click itself still counts.
    // Completing hides the box, which gives the window its own callbacks back.
    const GLFWmousebuttonfun next = previousMouse;
    TextInputBox::complete();
    if (next != nullptr) {
        next(window, button, action, modifiers);
    }
}

GLFWwindow *gameWindow() {
    WindowSurface *surface = WindowSurface::current();
    return surface != nullptr ? surface->getWindow() : nullptr;
}

void unhookWindow() {
    // A window made again since (a restart) has its own callbacks; the old one is gone.
    if (hookedWindow != nullptr && hookedWindow == gameWindow()) {
        glfwSetCharCallback(hookedWindow, previousChar);
        glfwSetKeyCallback(hookedWindow, previousKey);
        glfwSetMouseButtonCallback(hookedWindow, previousMouse);
    }
    hookedWindow = nullptr;
    previousChar = nullptr;
    previousKey = nullptr;
    previousMouse = nullptr;
}

void hookWindow() {
    GLFWwindow *window = gameWindow();
    // Hooking the same window twice would store the chained callbacks as their own predecessors
    // and make them call themselves without end, so a second show leaves the hooks alone. With no
    // window and no hook both sides are null and there is nothing to do either.
    if (window == hookedWindow) {
        return;
    }
    unhookWindow();
    if (window == nullptr) {
        return;
    }
    hookedWindow = window;
    previousChar = glfwSetCharCallback(window, &chainedChar);
    previousKey = glfwSetKeyCallback(window, &chainedKey);
    previousMouse = glfwSetMouseButtonCallback(window, &chainedMouse);
}

void setEditBoxActive(bool active) {
    if (WindowSurface *surface = WindowSurface::current()) {
        surface->setEditBoxActive(active);
    }
}

TextField *controlOfMode() {
    if (modeMultiline) {
        return textView.get();
    }
    return modeSecure ? secureField.get() : textField.get();
}

// Needs a first responder; both callers check for one before the edit.
void reportChange() {
    firstResponder->redraw();
    getTextInputCallback("input", firstResponder->model().text());
}

} // namespace

void TextInputBox::show(const ShowInfo &info) {
    modeMultiline = info.isMultiline;
    modeSecure = info.inputType == "password";
    // Multi-line wins over password: with both set the text view is used and is not secure,
    // matching the order of the tests in controlOfMode.
    std::unique_ptr<TextField> &control = modeMultiline ? textView : (modeSecure ? secureField : textField);
    if (!control) {
        control = std::make_unique<TextField>(modeMultiline, modeSecure && !modeMultiline);
    }
    TextModel &model = control->model();
    model.setText(info.defaultValue);
    model.setMaxLength(info.maxLength);
    model.setSingleLineMode(!modeMultiline);
    (void)control->attach(platform::text_field::currentParent(), info.x, info.y, info.width, info.height);
    firstResponder = control.get();
    hookWindow();
    setEditBoxActive(true);
}

void TextInputBox::hide() {
    // Goes over all three controls rather than just the first responder, since a show in another
    // mode may have left an earlier one attached.
    for (TextField *control : {textView.get(), textField.get(), secureField.get()}) {
        if (control != nullptr && control->isAttached()) {
            control->detach();
        }
    }
    firstResponder = nullptr;
    unhookWindow();
    setEditBoxActive(false);
}

void TextInputBox::complete() {
    if (!isShown()) {
        return;
    }
    // The text goes out before hide, so isShown still holds while the script handler runs.
    getTextInputCallback("complete", currentText());
    hide();
}

bool TextInputBox::isShown() {
    return firstResponder != nullptr;
}

std::string TextInputBox::currentText() {
    TextField *control = controlOfMode();
    return control != nullptr ? control->model().text() : std::string();
}

void TextInputBox::onCharacter(unsigned int codePoint) {
    if (firstResponder != nullptr && firstResponder->model().insert(codePoint)) {
        reportChange();
    }
}

void TextInputBox::onKey(int glfwKey, int action) {
    if (firstResponder == nullptr || (action != GLFW_PRESS && action != GLFW_REPEAT)) {
        return;
    }
    // Has a value after the switch because the default case returns; keys without a case, such as
    // letters, reach the model as characters through onCharacter.
    TextModel::Key key;
    switch (glfwKey) {
    case GLFW_KEY_BACKSPACE:
        key = TextModel::Key::Backspace;
        break;
    case GLFW_KEY_DELETE:
        key = TextModel::Key::Delete;
        break;
    case GLFW_KEY_LEFT:
        key = TextModel::Key::Left;
        break;
    case GLFW_KEY_RIGHT:
        key = TextModel::Key::Right;
        break;
    case GLFW_KEY_HOME:
        key = TextModel::Key::Home;
        break;
    case GLFW_KEY_END:
        key = TextModel::Key::End;
        break;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        key = TextModel::Key::Enter;
        break;
    default:
        return;
    }
    // A press that returns false still redraws the control but is not reported to the script.
    if (firstResponder->model().press(key)) {
        reportChange();
    } else {
        firstResponder->redraw();
    }
}

void getTextInputCallback(const std::string &event, const std::string &text) {
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    if (engine == nullptr || !engine->isValid() || engine->globalObject() == nullptr) {
        return;
    }
    se::AutoHandleScope scope;
    // Looked up just while undefined, so a handler that replaces a cached one takes effect once
    // the cleanup hook has cleared the cache.
    if (cachedHandler.isUndefined()) {
        se::Value jsb;
        if (engine->globalObject()->getProperty("jsb", &jsb) && jsb.isObject()) {
            se::Value handler;
            if (jsb.toObject()->getProperty("onTextInput", &handler) && handler.isObject()) {
                // Rooted while cached, so a script that replaces the handler cannot leave a dead one here.
                cachedHandler.setObject(handler.toObject(), true);
            } else {
                cachedHandler = handler;
            }
            if (!cleanupHookRegistered) {
                cleanupHookRegistered = true;
                // Clearing drops the root before the engine goes, and lets the next run look the
                // handler up and register a new hook.
                engine->onBeforeCleanup([] {
                    cachedHandler.setUndefined();
                    cleanupHookRegistered = false;
                });
            }
        }
    }
    if (!cachedHandler.isObject() || !cachedHandler.toObject()->isFunction()) {
        return;
    }
    se::ValueVector args;
    args.emplace_back(event);
    args.emplace_back(text);
    cachedHandler.toObject()->call(args, nullptr);
}

} // namespace kelvo
