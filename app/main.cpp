// Process entry of the Brannick runtime.
#include "app/AppDelegate.h"

int main() {
    AppDelegate app(960, 540);
    app.run();
    return 0;
}
