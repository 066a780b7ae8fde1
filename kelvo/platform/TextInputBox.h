#pragma once
// The native text input box shown over the game window for scripts: every change of its text is
// reported to jsb.onTextInput as "input", a click on the game window reports "complete" and hides
// it. Main thread only.
#include <string>

namespace kelvo {

class TextInputBox {
public:
    struct ShowInfo {
        std::string defaultValue;
        std::string confirmType; // accepted, not used here
        std::string inputType;   // "password": a secure single-line field
        int maxLength = 0;       // UTF-16 code units; negative: no limit
        int x = 0;
        int y = 0; // from the top of the window
        int width = 0;
        int height = 0;
        bool confirmHold = false; // accepted, not used here
        bool isMultiline = false;
    };

    static void show(const ShowInfo &info);
    static void hide();
    // Reports "complete" with the current text, then hides. Nothing while no box is shown.
    static void complete();
    static bool isShown();
    // The text of the control the most recent show used.
    static std::string currentText();

    // Key and character events of the game window while the box is shown.
    static void onCharacter(unsigned int codePoint);
    static void onKey(int glfwKey, int action);
};

// Calls jsb.onTextInput(event, text) when scripts set it; drops the event otherwise.
void getTextInputCallback(const std::string &event, const std::string &text);

} // namespace kelvo
