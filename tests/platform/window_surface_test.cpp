/*
 * Checks the lookups that turn GLFW keys into engine key codes and format codes into bit counts.
 * They are called on the class itself, with neither GLFW initialised nor a window open, so they
 * must depend on their argument alone. Each test walks a table of inputs and expected results,
 * including values outside the known range.
 */
#include "kelvo/platform/WindowSurface.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

using kelvo::WindowSurface;

TEST(WindowSurfaceKeys, GLFWKeysTranslateToTheEngineKeyCodes) {
    struct Case {
        int glfwKey;
        int keyCode;
    };
    // Space, digits and letters keep GLFW's number. F1 to F13 run from 112 to 124, and F14 already
    // has no code. Keypad digits are the plain digit plus 10000, so KP_0 is 10000 + 48. Keypad
    // Enter and the right Shift, Control and Alt are their counterparts plus 20000, as in 16 and
    // 20016; right Super breaks that pattern with 93. The bare numbers at the end are no GLFW
    // keys: 33 and 64 fall in gaps between keys, and 1000 lies past the last one, so the lookup
    // must check its range.
    const Case cases[] = {
        {GLFW_KEY_SPACE, 32},
        {GLFW_KEY_0, 48},
        {GLFW_KEY_9, 57},
        {GLFW_KEY_A, 65},
        {GLFW_KEY_Z, 90},
        {GLFW_KEY_APOSTROPHE, 222},
        {GLFW_KEY_COMMA, 188},
        {GLFW_KEY_MINUS, 189},
        {GLFW_KEY_PERIOD, 190},
        {GLFW_KEY_SLASH, 191},
        {GLFW_KEY_SEMICOLON, 186},
        {GLFW_KEY_EQUAL, 187},
        {GLFW_KEY_LEFT_BRACKET, 219},
        {GLFW_KEY_BACKSLASH, 220},
        {GLFW_KEY_RIGHT_BRACKET, 221},
        {GLFW_KEY_GRAVE_ACCENT, 192},
        {GLFW_KEY_ESCAPE, 27},
        {GLFW_KEY_ENTER, 13},
        {GLFW_KEY_TAB, 9},
        {GLFW_KEY_BACKSPACE, 8},
        {GLFW_KEY_DELETE, 46},
        {GLFW_KEY_RIGHT, 39},
        {GLFW_KEY_LEFT, 37},
        {GLFW_KEY_DOWN, 40},
        {GLFW_KEY_UP, 38},
        {GLFW_KEY_PAGE_UP, 33},
        {GLFW_KEY_PAGE_DOWN, 34},
        {GLFW_KEY_HOME, 36},
        {GLFW_KEY_END, 35},
        {GLFW_KEY_CAPS_LOCK, 20},
        {GLFW_KEY_NUM_LOCK, 12},
        {GLFW_KEY_F1, 112},
        {GLFW_KEY_F12, 123},
        {GLFW_KEY_F13, 124},
        {GLFW_KEY_KP_0, 10048},
        {GLFW_KEY_KP_9, 10057},
        {GLFW_KEY_KP_DECIMAL, 110},
        {GLFW_KEY_KP_DIVIDE, 111},
        {GLFW_KEY_KP_MULTIPLY, 106},
        {GLFW_KEY_KP_SUBTRACT, 109},
        {GLFW_KEY_KP_ADD, 107},
        {GLFW_KEY_KP_ENTER, 20013},
        {GLFW_KEY_LEFT_SHIFT, 16},
        {GLFW_KEY_LEFT_CONTROL, 17},
        {GLFW_KEY_LEFT_ALT, 18},
        {GLFW_KEY_LEFT_SUPER, 91},
        {GLFW_KEY_RIGHT_SHIFT, 20016},
        {GLFW_KEY_RIGHT_CONTROL, 20017},
        {GLFW_KEY_RIGHT_ALT, 20018},
        {GLFW_KEY_RIGHT_SUPER, 93},
        {GLFW_KEY_MENU, 20093},
        // Keys without a code.
        {GLFW_KEY_UNKNOWN, -1},
        {GLFW_KEY_INSERT, -1},
        {GLFW_KEY_SCROLL_LOCK, -1},
        {GLFW_KEY_PRINT_SCREEN, -1},
        {GLFW_KEY_PAUSE, -1},
        {GLFW_KEY_F14, -1},
        {GLFW_KEY_F25, -1},
        {GLFW_KEY_KP_EQUAL, -1},
        {GLFW_KEY_WORLD_1, -1},
        {33, -1},
        {64, -1},
        {1000, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WindowSurface::translateKey(c.glfwKey), c.keyCode) << "GLFW key " << c.glfwKey;
    }
}

TEST(WindowSurfaceFormats, FormatCodesGiveTheirBitCounts) {
    struct ColorCase {
        int code, red, green, blue, alpha;
    };
    // Code 1 is the 16-bit format, 5 + 6 + 5, and only code 2 has alpha. Codes outside 0 to 2,
    // negative ones included, give all zeros.
    const ColorCase colors[] = {{0, 8, 8, 8, 0}, {1, 5, 6, 5, 0}, {2, 8, 8, 8, 8}, {3, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}};
    for (const auto &c : colors) {
        const auto bits = WindowSurface::colorBitsForFormat(c.code);
        EXPECT_EQ(bits.red, c.red) << c.code;
        EXPECT_EQ(bits.green, c.green) << c.code;
        EXPECT_EQ(bits.blue, c.blue) << c.code;
        EXPECT_EQ(bits.alpha, c.alpha) << c.code;
    }
    struct DepthCase {
        int code, depth, stencil;
    };
    // Codes 1 to 3 are depth alone, 4 and 5 add 8 stencil bits, and 6 is stencil alone. The
    // unknown code 7 gives the same zeros as code 0.
    const DepthCase depths[] = {{0, 0, 0},  {1, 16, 0}, {2, 24, 0}, {3, 32, 0},
                                {4, 24, 8}, {5, 32, 8}, {6, 0, 8},  {7, 0, 0}};
    for (const auto &c : depths) {
        const auto bits = WindowSurface::depthStencilBitsForFormat(c.code);
        EXPECT_EQ(bits.depth, c.depth) << c.code;
        EXPECT_EQ(bits.stencil, c.stencil) << c.code;
    }
}
