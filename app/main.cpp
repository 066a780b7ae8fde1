// Process entry of the Brannick runtime.
#include "app/AppDelegate.h"
#include "kelvo/platform/linux/url_loading.h"

int main() {
    // Before any thread exists: libcurl's global state, and SIGPIPE ignored for every socket.
    kelvo::platform::url_loading::initialize();
    AppDelegate app(960, 540);
    app.run();
    return 0;
}
