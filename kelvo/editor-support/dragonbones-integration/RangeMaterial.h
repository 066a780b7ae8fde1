#pragma once
// The material of one assembler range of a DragonBones display: the blend factors of a blend mode
// and the range's copy of the script-supplied effect, set up again only when its key changed.
// Main thread only.
#include <cstddef>
#include <cstdint>

namespace kelvo::renderer {
class CustomAssembler;
class Effect;
class Texture2D;
} // namespace kelvo::renderer

namespace dragonBones {

struct BlendFactors {
    uint16_t src;
    uint16_t dst;
};

BlendFactors blendFactorsOf(int blendMode, bool premultipliedAlpha);

// (low 8 bits of the blend mode) * 65536 + GL texture name + batch * 16777216, in 32-bit unsigned
// arithmetic.
double rangeMaterialKey(int blendMode, uint32_t textureName, bool batch);

// Gives range `index` of the assembler its effect with the texture and the blend factors: the
// effect already there is updated when its key differs, else a copy of `templateEffect` is made.
// Without a template (and none there) logs `failMessage`, resets the assembler and returns false.
bool applyRangeMaterial(kelvo::renderer::CustomAssembler *assembler, std::size_t index,
                        kelvo::renderer::Effect *templateEffect, kelvo::renderer::Texture2D *texture,
                        BlendFactors factors, double key, const char *failMessage);

} // namespace dragonBones
