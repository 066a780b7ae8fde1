#pragma once
// A 2D point. Plain record.
namespace dragonBones {

class Point {
public:
    float x = 0.0f;
    float y = 0.0f;

    void clear() { x = y = 0.0f; }
};

} // namespace dragonBones
