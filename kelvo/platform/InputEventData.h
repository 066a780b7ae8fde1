#pragma once
// The input records that the window's callbacks hand to the event dispatcher. Main thread.
#include <cstdint>

namespace kelvo {

struct MouseEventData {
    enum class Kind : std::uint8_t { Down = 0, Up = 1, Move = 2, Wheel = 3 };

    float x = 0;
    float y = 0;
    // 0 left, 1 middle, 2 right.
    std::uint16_t button = 0;
    Kind kind = Kind::Down;
};

struct KeyEventData {
    enum class Action : std::uint8_t { Down = 0, Up = 1, Repeat = 2, Unknown = 3 };

    std::int32_t key = -1;
    Action action = Action::Unknown;
    bool altKeyActive = false;
    bool ctrlKeyActive = false;
    bool metaKeyActive = false;
    bool shiftKeyActive = false;
};

} // namespace kelvo
