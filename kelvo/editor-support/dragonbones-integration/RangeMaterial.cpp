/*
 * Prepares the effect with which one range of an assembler draws. The blend mode, texture name and
 * batch flag are packed into a key that is kept as the effect's hash, and applyRangeMaterial
 * compares the two so that an unchanged range skips the texture and blend setup.
 */
#include "kelvo/editor-support/dragonbones-integration/RangeMaterial.h"

#include "kelvo/base/Log.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/Technique.h"

#include <cmath>

namespace dragonBones {

namespace {

constexpr uint16_t kOne = 1;
constexpr uint16_t kSrcAlpha = 770;
constexpr uint16_t kOneMinusSrcAlpha = 771;
constexpr uint16_t kDstColor = 774;
constexpr uint16_t kOneMinusSrcColor = 769;
constexpr uint16_t kFuncAdd = 32774;

void setTextureAndBlend(kelvo::renderer::Effect *effect, kelvo::renderer::Texture2D *texture, BlendFactors factors) {
    using kelvo::renderer::Technique;
    effect->setProperty("texture", Technique::Parameter("texture", Technique::Parameter::Type::TEXTURE_2D, texture));
    Technique *technique = effect->getTechnique("opaque");
    if (technique == nullptr || technique->getPasses().empty())
        return;
    technique->getPasses()[0]->setBlend(kFuncAdd, factors.src, factors.dst, kFuncAdd, factors.src, factors.dst,
                                        0xffffffffu);
}

} // namespace

BlendFactors blendFactorsOf(int blendMode, bool premultipliedAlpha) {
    // Premultiplied colours already contain their alpha, so the source factor is one. Only add and
    // the default mode depend on this; multiply and screen use fixed factors.
    const uint16_t base = premultipliedAlpha ? kOne : kSrcAlpha;
    switch (blendMode) {
    case 1: // add
        return {base, kOne};
    case 10: // multiply
        return {kDstColor, kOneMinusSrcAlpha};
    case 12: // screen
        return {kOne, kOneMinusSrcColor};
    default:
        return {base, kOneMinusSrcAlpha};
    }
}

double rangeMaterialKey(int blendMode, uint32_t textureName, bool batch) {
    // Mode 10 with texture 5 in a batch gives 655360 + 5 + 16777216 = 17432581. A double holds any
    // 32-bit value exactly.
    const uint32_t key = (static_cast<uint32_t>(blendMode) & 0xffu) * 65536u + textureName + (batch ? 16777216u : 0u);
    return static_cast<double>(key);
}

bool applyRangeMaterial(kelvo::renderer::CustomAssembler *assembler, std::size_t index,
                        kelvo::renderer::Effect *templateEffect, kelvo::renderer::Texture2D *texture,
                        BlendFactors factors, double key, const char *failMessage) {
    kelvo::renderer::Effect *effect = assembler->getEffect(index);
    if (effect != nullptr) {
        // Keys are whole numbers, so different ones are at least 1 apart and the tolerance cannot
        // hide a change.
        if (std::fabs(effect->getHash() - key) >= 0.01)
            setTextureAndBlend(effect, texture, factors);
    } else {
        if (templateEffect == nullptr) {
            kelvo::log("%s", failMessage);
            assembler->reset();
            return false;
        }
        // Each range gets its own copy, since setting the texture and blend on the template would
        // change it for later ranges. The code after this block relies on the assembler holding
        // the effect, because copy gives up its reference at the closing brace.
        auto copy = kelvo::RefPtr<kelvo::renderer::Effect>::adopt(new kelvo::renderer::Effect());
        copy->copy(templateEffect);
        assembler->updateEffect(index, copy.get());
        effect = copy.get();
        setTextureAndBlend(effect, texture, factors);
    }
    effect->updateHash(key);
    return true;
}

} // namespace dragonBones
