#include "kelvo/base/RandomHelper.h"

#include <chrono>

namespace kelvo {

namespace {

std::mt19937::result_type makeSeed() {
    try {
        std::random_device device("/dev/urandom");
        return device();
    } catch (...) {
        // No random device (a bare chroot, say): the clock still gives each run its own sequence.
        return static_cast<std::mt19937::result_type>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
    }
}

} // namespace

std::mt19937 &RandomHelper::getEngine() {
    // A function-local static: initialised once and thread-safely, kept until exit.
    static std::mt19937 engine(makeSeed());
    return engine;
}

} // namespace kelvo
