#pragma once
// The game's application: fixes the window's title and size, brings up the scripts on every launch
// and passes minimise and restore on to the scripts and the audio. Main thread only.
#include "kelvo/platform/Application.h"

class AppDelegate : public kelvo::Application {
public:
    AppDelegate(int width, int height);
    ~AppDelegate() override = default;

    bool applicationDidFinishLaunching() override;
    void enterBackground() override;
    void enterForeground() override;
};
