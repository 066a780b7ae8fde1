/*
 * Shows an editable text box as an X11 child window of the game window. TextModel holds the text
 * as UTF-8 with the caret as a byte offset, and applies key presses and insertions under the
 * length and line rules. TextField owns the child window and a separate X connection: attach
 * creates or moves the window and draws it, redraw paints the model's current text, and detach
 * hides the window but keeps it for the next attach. Requests on that connection run inside an
 * ErrorTrap, which swaps Xlib's process-wide error handler for the length of a scope.
 */
#include "kelvo/platform/linux/text_field.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <GLFW/glfw3.h>

#include <algorithm>

#include "kelvo/base/Utf8.h"
#include "kelvo/platform/WindowSurface.h"

// GLFW's native access; its header would also pull in XRandR's, which the build does not need.
extern "C" {
Display *glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow *window);
}

namespace kelvo::platform::text_field {
namespace {

// The frame comes from scripts; X refuses sizes of 0 and coordinates beyond 16 bits.
int clampCoordinate(int value) {
    return std::clamp(value, -32768, 32767);
}
int clampExtent(int value) {
    return std::clamp(value, 1, 16384);
}

// Bytes of the form 10xxxxxx continue a UTF-8 character; the caret must never stand in front of
// one.
bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// A window of 0 means there is no parent; attach gives up on it before using the display name.
Parent glfwParent() {
    WindowSurface *surface = WindowSurface::current();
    if (surface == nullptr || surface->getWindow() == nullptr) {
        return {nullptr, 0};
    }
    Display *display = glfwGetX11Display();
    return {display != nullptr ? DisplayString(display) : nullptr, glfwGetX11Window(surface->getWindow())};
}

ParentLookup parentLookup = &glfwParent;

// X errors on the control's own connection (its parent may be gone) must not end the process
// through Xlib's default handler; other connections keep theirs.
Display *controlDisplay = nullptr;
int (*previousErrorHandler)(Display *, XErrorEvent *) = nullptr;
int ignoreControlErrors(Display *display, XErrorEvent *event) {
    if (display == controlDisplay) {
        return 0;
    }
    return previousErrorHandler != nullptr ? previousErrorHandler(display, event) : 0;
}

// Ignores X errors on one display for the length of a scope. Traps must not nest: the display and
// the saved handler are single globals, so an inner trap would save ignoreControlErrors as the
// previous handler and clear controlDisplay while the outer one still needs it.
class ErrorTrap {
public:
    explicit ErrorTrap(Display *display) : _display(display) {
        // Errors arrive asynchronously. Waiting here lets those of earlier requests reach the
        // handler that was in force when they were made.
        XSync(_display, False);
        controlDisplay = _display;
        previousErrorHandler = XSetErrorHandler(&ignoreControlErrors);
    }
    ~ErrorTrap() {
        // Collects the errors of requests made inside the scope before the old handler returns.
        // The display must still be open, so a trap's scope has to end before XCloseDisplay.
        XSync(_display, False);
        XSetErrorHandler(previousErrorHandler);
        controlDisplay = nullptr;
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

private:
    Display *_display;
};

// True when the window still exists as a child of the parent.
bool childOf(Display *display, ::Window child, ::Window parent) {
    ErrorTrap trap(display);
    ::Window root = 0, actualParent = 0, *children = nullptr;
    unsigned int count = 0;
    // Returns 0 when the child no longer exists; the trap keeps the resulting error quiet.
    if (XQueryTree(display, child, &root, &actualParent, &children, &count) == 0) {
        return false;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return actualParent == parent;
}

} // namespace

// Counts one unit per lead byte, or two for a four-byte character, which is a surrogate pair in
// UTF-16. One ASCII letter, one two-byte letter and one emoji make 1 + 1 + 2 = 4 units from 7
// bytes. Relies on the text being valid UTF-8.
std::size_t TextModel::utf16Length(const std::string &utf8) {
    std::size_t units = 0;
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (!isContinuation(c)) {
            units += byte >= 0xf0 ? 2 : 1;
        }
    }
    return units;
}

void TextModel::setText(const std::string &utf8) {
    // Invalid bytes are replaced, since the boundary and length functions depend on valid UTF-8.
    // The length limit and line rules are not applied to text set here, only to insertions.
    gchar *valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
    _text = valid;
    g_free(valid);
    _caret = _text.size();
}

// removedUnits must not exceed the present length, because the subtraction is unsigned.
bool TextModel::accepts(std::size_t removedUnits, std::size_t addedUnits, bool addsLineFeed) const {
    if (addsLineFeed && (!_multiline || _singleLineMode)) {
        return false;
    }
    const std::size_t length = utf16Length(_text) - removedUnits + addedUnits;
    // The cast turns a negative limit into a huge one: -1 becomes 4294967295, in effect no limit.
    return length <= static_cast<std::size_t>(static_cast<unsigned int>(_maxLength));
}

// Steps back over continuation bytes to the start of the character before offset; 0 stays 0.
std::size_t TextModel::previousBoundary(std::size_t offset) const {
    while (offset > 0) {
        --offset;
        if (!isContinuation(_text[offset])) {
            break;
        }
    }
    return offset;
}

// The counterpart going forward: stops at the next lead byte or at the end of the text.
std::size_t TextModel::nextBoundary(std::size_t offset) const {
    if (offset < _text.size()) {
        ++offset;
        while (offset < _text.size() && isContinuation(_text[offset])) {
            ++offset;
        }
    }
    return offset;
}

// Refuses surrogates, values beyond Unicode and control characters other than the line feed, so
// the text stays valid UTF-8. Returns true only when the text changed.
bool TextModel::insert(uint32_t codePoint) {
    if (codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff) ||
        (codePoint < 0x20 && codePoint != '\n') || codePoint == 0x7f) {
        return false;
    }
    // Code points from 0x10000 up count as two units, in step with utf16Length.
    if (!accepts(0, codePoint >= 0x10000 ? 2 : 1, codePoint == '\n')) {
        return false;
    }
    std::string bytes;
    appendUtf8(&bytes, codePoint);
    _text.insert(_caret, bytes);
    // The caret moves by bytes, not characters, and so lands right after the inserted character.
    _caret += bytes.size();
    return true;
}

// The result tells whether the text changed, not the caret: the arrow keys, Home and End return
// false even when they move it.
bool TextModel::press(Key key) {
    switch (key) {
    case Key::Backspace:
        if (_caret == 0) {
            return false;
        } else {
            const std::size_t start = previousBoundary(_caret);
            _text.erase(start, _caret - start);
            _caret = start;
            return true;
        }
    case Key::Delete:
        if (_caret >= _text.size()) {
            return false;
        } else {
            // The caret stays put, since the following text moves up to it.
            _text.erase(_caret, nextBoundary(_caret) - _caret);
            return true;
        }
    case Key::Left:
        _caret = previousBoundary(_caret);
        return false;
    case Key::Right:
        _caret = nextBoundary(_caret);
        return false;
    case Key::Home:
        _caret = 0;
        return false;
    case Key::End:
        _caret = _text.size();
        return false;
    case Key::Enter:
        // Goes through the same checks as typed text, so Enter changes nothing in a single-line
        // field.
        return insert('\n');
    }
    return false;
}

// Inside TextField this name hides Xlib's Window, hence the "::" on the X type. The size is the
// last one attach set, after clamping, and redraw uses it for its surface.
struct TextField::Window {
    Display *display = nullptr;
    ::Window window = 0;
    int width = 1;
    int height = 1;
};

TextField::TextField(bool multiline, bool secure) : _model(multiline), _multiline(multiline), _secure(secure) {}

TextField::~TextField() {
    if (_window && _window->display != nullptr) {
        {
            // The inner scope ends the trap, and with it the final XSync, before the connection is
            // closed.
            ErrorTrap trap(_window->display);
            XDestroyWindow(_window->display, _window->window);
        }
        XCloseDisplay(_window->display);
    }
}

unsigned long TextField::window() const {
    return _window ? _window->window : 0;
}

bool TextField::attach(const Parent &parent, int x, int y, int width, int height) {
    // Set before anything can fail, so the field counts as attached even when false is returned. A
    // later attach can then create the window.
    _attached = true;
    if (parent.window == 0) {
        return false;
    }
    if (_window && !childOf(_window->display, _window->window, parent.window)) {
        // The game window was made again: the old child went with the old parent, even when the
        // new window reuses the old one's id.
        {
            ErrorTrap trap(_window->display);
            XDestroyWindow(_window->display, _window->window);
        }
        XCloseDisplay(_window->display);
        _window.reset();
    }
    width = clampExtent(width);
    height = clampExtent(height);
    x = clampCoordinate(x);
    y = clampCoordinate(y);
    if (!_window) {
        // A connection of its own: the control's expose and button events come here, not to GLFW.
        Display *display = XOpenDisplay(parent.displayName);
        if (display == nullptr) {
            return false;
        }
        auto created = std::make_unique<Window>();
        created->display = display;
        {
            ErrorTrap trap(display);
            const int screen = DefaultScreen(display);
            // Xlib hands out the id before the server has answered, so a refused request still
            // leaves an id here. The next attach then finds through childOf that no such child
            // exists and starts over.
            created->window = XCreateSimpleWindow(display, parent.window, x, y, width, height, 1,
                                                  BlackPixel(display, screen), WhitePixel(display, screen));
            // Clicks inside the box stay with it; only clicks on the game window complete it.
            XSelectInput(display, created->window, ExposureMask | ButtonPressMask | ButtonReleaseMask);
        }
        _window = std::move(created);
    }
    _window->width = width;
    _window->height = height;
    {
        // Also runs for a window just created, which has to be mapped to appear. Raising it puts
        // it above its siblings. The scope closes before redraw, which sets a trap of its own.
        ErrorTrap trap(_window->display);
        XMoveResizeWindow(_window->display, _window->window, x, y, width, height);
        XMapRaised(_window->display, _window->window);
    }
    redraw();
    return true;
}

// Window and connection survive, so attaching again to the same parent only moves and maps the
// window.
void TextField::detach() {
    _attached = false;
    if (_window) {
        ErrorTrap trap(_window->display);
        XUnmapWindow(_window->display, _window->window);
    }
}

void TextField::redraw() {
    if (!_window || !_attached) {
        return;
    }
    Display *display = _window->display;
    ErrorTrap trap(display);
    XEvent event;
    // Empties the queue without blocking: one full repaint answers all pending expose events, and
    // button events are dropped.
    while (XCheckWindowEvent(display, _window->window, ExposureMask | ButtonPressMask | ButtonReleaseMask, &event)) {
    }
    const int screen = DefaultScreen(display);
    cairo_surface_t *surface = cairo_xlib_surface_create(display, _window->window, DefaultVisual(display, screen),
                                                         _window->width, _window->height);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    std::string shown;
    if (_secure) {
        // Secure text is shown as one bullet per character, so the real text never reaches the
        // layout.
        const std::size_t count = g_utf8_strlen(_model.text().c_str(), -1);
        for (std::size_t i = 0; i < count; ++i) {
            shown += "\xe2\x80\xa2";
        }
    } else {
        shown = _model.text();
    }
    // Pango wants a byte index into the shown text. A bullet takes three bytes, so a caret after
    // two characters is at index 6, whatever those characters take up in the model.
    const std::size_t caretIndex =
        _secure ? 3 * static_cast<std::size_t>(g_utf8_strlen(_model.text().c_str(), _model.caret())) : _model.caret();

    PangoLayout *layout = pango_cairo_create_layout(cr);
    PangoFontDescription *font = pango_font_description_from_string("Liberation Sans");
    // A single line scales with the box: height 30 gives 18, while heights 10 and 100 are held to
    // 8 and 48.
    const double lineHeight = _multiline ? 18.0 : std::clamp(_window->height * 0.6, 8.0, 48.0);
    pango_font_description_set_absolute_size(font, lineHeight * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description.
    pango_font_description_free(font);
    pango_layout_set_text(layout, shown.c_str(), static_cast<int>(shown.size()));
    const double padding = 4.0;
    if (_multiline) {
        // A box narrower than its padding would give a negative width, and Pango reads -1 as no
        // wrapping, so at least one pixel is kept.
        pango_layout_set_width(layout, static_cast<int>(std::max(1.0, _window->width - 2 * padding)) * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle caret{};
    // The position comes back in Pango units, so it is divided by PANGO_SCALE below.
    pango_layout_index_to_pos(layout, static_cast<int>(caretIndex), &caret);
    int layoutWidth = 0, layoutHeight = 0;
    pango_layout_get_pixel_size(layout, &layoutWidth, &layoutHeight);
    // Keep the caret in view: scroll a long line left, a tall text up.
    double offsetX = padding, offsetY = padding;
    const double caretX = caret.x / static_cast<double>(PANGO_SCALE);
    const double caretBottom = (caret.y + caret.height) / static_cast<double>(PANGO_SCALE);
    if (!_multiline) {
        offsetY = (_window->height - layoutHeight) / 2.0;
        // Example: width 200 and caret at 250 give min(4, 200 - 4 - 250 - 1) = -55, so the caret
        // is drawn at 195, its one pixel plus the padding reaching the right edge.
        offsetX = std::min(padding, _window->width - padding - caretX - 1);
    } else {
        // Likewise upwards: height 100 and a caret bottom of 130 give -34, which puts the bottom
        // at 96.
        offsetY = std::min(padding, _window->height - padding - caretBottom);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, offsetX, offsetY);
    pango_cairo_show_layout(cr, layout);
    cairo_rectangle(cr, offsetX + caretX, offsetY + caret.y / static_cast<double>(PANGO_SCALE), 1,
                    caret.height / static_cast<double>(PANGO_SCALE));
    cairo_fill(cr);
    g_object_unref(layout);
    // The context goes before its surface is flushed and released. The trap declared at the top
    // outlives all of this, so errors from the drawing requests are caught too.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    XFlush(display);
}

void setParentLookupForTesting(ParentLookup lookup) {
    parentLookup = lookup != nullptr ? lookup : &glfwParent;
}

Parent currentParent() {
    return parentLookup();
}

} // namespace kelvo::platform::text_field
