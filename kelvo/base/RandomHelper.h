#pragma once
// The process-wide random engine. getEngine may be called from any thread; the engine itself is not
// locked, so draw from it on one thread (the main thread).
#include <random>

namespace kelvo {

class RandomHelper {
public:
    // A 32-bit Mersenne Twister seeded once from /dev/urandom on first use, kept until exit.
    static std::mt19937 &getEngine();
};

} // namespace kelvo
