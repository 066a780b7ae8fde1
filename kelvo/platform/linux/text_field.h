#pragma once
// Text input controls: a text model edited by key and character events, shown in an X11 child
// window of the game window and drawn with Cairo and Pango. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

namespace kelvo::platform::text_field {

// The editable text and its caret. Lengths count UTF-16 code units; the limit is compared as an
// unsigned number, so a negative limit means none.
class TextModel {
public:
    enum class Key { Backspace, Delete, Left, Right, Home, End, Enter };

    explicit TextModel(bool multiline) : _multiline(multiline) {}

    void setText(const std::string &utf8);
    const std::string &text() const { return _text; }
    // Byte offset of the caret in text().
    std::size_t caret() const { return _caret; }
    void setMaxLength(int maxLength) { _maxLength = maxLength; }
    // The most recent show asked for one line: a multi-line control then refuses line feeds.
    void setSingleLineMode(bool singleLine) { _singleLineMode = singleLine; }

    // True when the text changed.
    bool insert(uint32_t codePoint);
    bool press(Key key);

    static std::size_t utf16Length(const std::string &utf8);

private:
    bool accepts(std::size_t removedUnits, std::size_t addedUnits, bool addsLineFeed) const;
    std::size_t previousBoundary(std::size_t offset) const;
    std::size_t nextBoundary(std::size_t offset) const;

    std::string _text;
    std::size_t _caret = 0;
    int _maxLength = 2147483647;
    bool _multiline;
    bool _singleLineMode = false;
};

// Where a control's window goes: the X display name and the parent window id. Null/0 when the
// game has no window.
struct Parent {
    const char *displayName;
    unsigned long window;
};

// One control: a model plus its child window, created on the first attach.
class TextField {
public:
    TextField(bool multiline, bool secure);
    ~TextField();
    TextField(const TextField &) = delete;
    TextField &operator=(const TextField &) = delete;

    TextModel &model() { return _model; }
    bool isMultiline() const { return _multiline; }
    bool isSecure() const { return _secure; }

    // Shows the control at the frame (y from the top of the parent) and draws it. False when no
    // window could be made; the model still works.
    bool attach(const Parent &parent, int x, int y, int width, int height);
    void detach();
    bool isAttached() const { return _attached; }
    // Draws the current text (dots when secure) and the caret.
    void redraw();
    // The child window's id, 0 when it has none.
    unsigned long window() const;

private:
    struct Window;
    TextModel _model;
    bool _multiline;
    bool _secure;
    bool _attached = false;
    std::unique_ptr<Window> _window;
};

// Test seam: where controls attach; the default is the current game window.
using ParentLookup = Parent (*)();
void setParentLookupForTesting(ParentLookup lookup);
Parent currentParent();

} // namespace kelvo::platform::text_field
