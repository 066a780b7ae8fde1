#pragma once
// A slot's colour transform: multipliers 0 to 1 and offsets -255 to 255. Plain record.
namespace dragonBones {

class ColorTransform {
public:
    float alphaMultiplier = 1.0f;
    float redMultiplier = 1.0f;
    float greenMultiplier = 1.0f;
    float blueMultiplier = 1.0f;
    int alphaOffset = 0;
    int redOffset = 0;
    int greenOffset = 0;
    int blueOffset = 0;

    void identity() { *this = ColorTransform(); }
    void copyFrom(const ColorTransform &value) { *this = value; }
    bool operator==(const ColorTransform &) const = default;
};

} // namespace dragonBones
