// The application with the real script engine: its own register callback, and restarts.
// One application per process: V8 starts once.
#include "kelvo/platform/Application.h"

#include "kelvo/platform/ApplicationLinks.h"
#include "kelvo/platform/WindowSurface.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Kept in the order things happen. The test compares the whole list at the end, so a missing,
// extra or early entry fails as surely as a wrong size.
std::vector<std::string> sizesSeen;
int launches = 0;
int ticks = 0;

// Asks the running script engine itself, so the answer is what a script would see. A failed
// evaluation becomes the text "unreadable", which then shows up as a mismatch in the recorded
// list.
std::string scriptWindowSize() {
    se::Value width, height;
    se::ScriptEngine *engine = se::ScriptEngine::getInstance();
    if (!engine->evalString("window.innerWidth", -1, &width) ||
        !engine->evalString("window.innerHeight", -1, &height)) {
        return "unreadable";
    }
    return std::to_string(width.toInt32()) + "x" + std::to_string(height.toInt32());
}

// Queued by the launch, so it runs after the application's own callback and before any module.
bool probeWindowSize(se::Object *) {
    sizesSeen.push_back("callback " + scriptWindowSize());
    return true;
}

class ScriptedApplication : public kelvo::Application {
public:
    ScriptedApplication() : Application("Brannick", 960, 540) {}
    bool applicationDidFinishLaunching() override {
        ++launches;
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        // Queued before start() and again at each launch: two launches give the two "callback"
        // entries the test expects.
        engine->queueRegisterCallback(&probeWindowSize);
        EXPECT_TRUE(engine->start());
        return true;
    }
};

void onTick() {
    kelvo::Application *application = kelvo::Application::getInstance();
    // The count carries on across the restart. Tick 2 resizes and restarts, tick 4 reads the size
    // again and closes, so the steps run once each.
    ++ticks;
    if (ticks == 2) {
        // A resize changes the view, never the script's window size.
        kelvo::GLFWEventHandler::onGLFWWindowSizeFunCallback(kelvo::WindowSurface::current()->getWindow(), 800, 600);
        sizesSeen.push_back("after resize " + scriptWindowSize());
        application->restartVM();
    } else if (ticks == 4) {
        sizesSeen.push_back("after restart " + scriptWindowSize());
        application->close();
    }
}

} // namespace

TEST(ApplicationScripts, WindowSizeIsTheConstructionSizeBeforeAnyModuleAndAfterResizeAndRestart) {
    kelvo::ApplicationLinks links = kelvo::defaultApplicationLinks();
    // The tick hook drives the whole scenario and holds the test's one call to close(), so it has
    // to be in place before run().
    links.emitGameTick = &onTick;
    kelvo::setApplicationLinksForTesting(links);
    {
        // The inner scope destroys the application before the default links are put back.
        ScriptedApplication application;
        ASSERT_NE(kelvo::WindowSurface::current()->getWindow(), nullptr);
        application.run();
        // The view keeps the resized width of 800 while the scripts still read 960, even after the
        // restart.
        EXPECT_FLOAT_EQ(application.getViewSize().x, 800);
    }
    kelvo::setApplicationLinksForTesting(kelvo::defaultApplicationLinks());
    EXPECT_EQ(launches, 2);
    EXPECT_EQ(sizesSeen, (std::vector<std::string>{"callback 960x540", "after resize 960x540", "callback 960x540",
                                                   "after restart 960x540"}));
}
