/*
 * Checks how a requested font name becomes the family that is drawn, and how long that answer is
 * kept. A backend of three functions stands for the system's fonts. The first test drives it
 * through a canvas, the second calls the resolver directly and counts backend calls, and the third
 * uses the real backend with a font file. Installing a backend or registering a font file drops
 * the kept answers, so the order of the steps within each test matters.
 */
#include "kelvo/platform/linux/font_service.h"

#include <gtest/gtest.h>

#include "kelvo/platform/CanvasRenderingContext2D.h"
#include "kelvo/platform/CanvasRenderingContext2DImpl.h"

namespace {

namespace fonts = kelvo::platform::font_service;

// A system that knows only "Known" (and "Arial" when arialKnown is set).
bool arialKnown = true;
// The resolver, the last function, returns the face for a family, or an empty text when the system
// has no match. The loader before it refuses each file with an error naming the path, so
// registration can be tested without a font.
const fonts::Backend kFakeBackend{
    [] { return std::vector<std::string>{"Known"}; },
    [](const std::string &path, std::string *error) {
        *error = "no " + path;
        return false;
    },
    [](const std::string &family, bool) {
        if (family == "Known" || (arialKnown && family == "Arial")) {
            return family + " Face";
        }
        return std::string();
    },
};

TEST(FontServiceTest, CanvasFallsBackThroughTheRegisteredFamiliesThenArial) {
    fonts::setBackendForTesting(&kFakeBackend);
    kelvo::CanvasRenderingContext2D canvas(4, 4);
    canvas.set_font("bold 12px Known");
    EXPECT_EQ(canvas.impl()->drawnFamily(), "Known Face");

    canvas.set_font("12px Requested");
    EXPECT_EQ(canvas.impl()->drawnFamily(), "Arial Face") << "unknown and not registered: Arial";
    // Maps the requested name to a family the backend knows. The second call for the same name has
    // no effect, so the first mapping wins.
    fonts::rememberRegisteredFamily("Requested", "Known");
    fonts::rememberRegisteredFamily("Requested", "Other");
    std::string family;
    ASSERT_TRUE(fonts::lookupRegisteredFamily("Requested", &family));
    EXPECT_EQ(family, "Known") << "entries are never replaced";
    canvas.set_font("13px Requested");
    // The order of the fallback shows here: the name itself has no match, so its registered family
    // is tried before Arial.
    EXPECT_EQ(canvas.impl()->drawnFamily(), "Known Face") << "the registered family of the requested name";

    // Answers are kept until the fonts change; a new backend is a new set of fonts.
    arialKnown = false;
    canvas.set_font("14px Nothing");
    // The backend no longer knows Arial, yet the answer found for it earlier is still used.
    EXPECT_EQ(canvas.impl()->drawnFamily(), "Arial Face") << "resolved once";
    // Setting the same backend again is enough to drop the kept answers, so Arial is now looked up
    // anew and not found.
    fonts::setBackendForTesting(&kFakeBackend);
    canvas.set_font("15px Nothing");
    EXPECT_EQ(canvas.impl()->drawnFamily(), "sans-serif") << "without even Arial, the generic family";

    std::string error;
    EXPECT_FALSE(fonts::registerFontFile("/x.ttf", &error));
    EXPECT_EQ(error, "no /x.ttf");
    fonts::setBackendForTesting(nullptr);
}

TEST(FontServiceTest, NamesNoFamilyCanHaveAreResolvedAtEachCallInsteadOfKept) {
    // Static, so that the lambda below can count without a capture.
    static int resolutions = 0;
    static const fonts::Backend counting{
        [] { return std::vector<std::string>{}; },
        [](const std::string &, std::string *) { return false; },
        [](const std::string &family, bool) {
            ++resolutions;
            // Answers stay a few bytes long even for the 2 MiB name, and are never empty, so each
            // lookup counts as a match.
            return family.size() < 300 ? family.substr(0, 4) : std::string("Long");
        },
    };
    fonts::setBackendForTesting(&counting);
    // The limit lies between 255 and 256 bytes: up to it the second call is answered from the kept
    // result, beyond it both calls reach the backend. This keeps huge names from filling memory.
    struct Case {
        const char *name;
        std::size_t length;
        int resolutionsForTwoCalls;
    } cases[] = {
        {"a short name is kept", 5, 1},
        {"the longest a family can have is kept", 255, 1},
        {"256 bytes is no family's: not kept", 256, 2},
        {"a 2 MiB name is not kept", 2 << 20, 2},
    };
    for (const Case &c : cases) {
        for (const bool bold : {false, true}) {
            // The letter differs by weight, so the bold round cannot be answered by a name kept in
            // the regular round.
            const std::string name(c.length, bold ? 'B' : 'r');
            resolutions = 0;
            const std::string first = fonts::resolveFamily(name, bold);
            EXPECT_EQ(fonts::resolveFamily(name, bold), first) << c.name;
            EXPECT_EQ(resolutions, c.resolutionsForTwoCalls) << c.name << (bold ? " (bold)" : "");
        }
    }
    fonts::setBackendForTesting(nullptr);
}

TEST(FontServiceTest, NamesResolveAgainOnceAFontFileIsRegistered) {
    kelvo::CanvasRenderingContext2D canvas(4, 4);
    canvas.set_font("bold 20px BrannickSans");
    // Uses the real backend, so this expects a machine where Arial is substituted by Liberation
    // Sans.
    EXPECT_EQ(canvas.impl()->drawnFamily(), "Liberation Sans") << "not installed: Arial";
    std::string error;
    ASSERT_TRUE(fonts::registerFontFile(KELVO_SOURCE_DIR "/samples/game/Resources/fonts/brannick-sans.ttf", &error))
        << error;
    // fontconfig matches a family name without its spaces.
    canvas.set_font("bold 21px BrannickSans");
    // The same name fell back to Arial a moment ago; the new answer shows that registering the
    // file dropped the kept one.
    EXPECT_EQ(canvas.impl()->drawnFamily(), "Brannick Sans");
    EXPECT_GT(canvas.measureText("Brannick").width, 0);
}

} // namespace
