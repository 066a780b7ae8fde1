/*
 * Turns one slot into triangles at the current write positions of a vertex and an index buffer.
 * The steps run in order: stageSlot copies UVs and indices and computes world positions,
 * clipStagedSlot may replace them with clipped triangles, and writeStagedColors fills in the
 * colour words last, once the final vertex count is known. StagedSlot carries the counts and the
 * attachment from step to step. No step moves the write positions, so the caller must advance both
 * buffers before staging another slot. For drawing, effectForRun gives a run of one texture and
 * blend mode its effect, set up again when the key from runKey changes.
 */
#include "kelvo/editor-support/spine-kelvo-support/SlotGeometry.h"

#include "kelvo/base/Log.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/editor-support/middleware/IOBuffer.h"
#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/editor-support/middleware/Texture2D.h"
#include "kelvo/editor-support/spine-kelvo-support/AttachmentVertices.h"
#include "kelvo/editor-support/spine/ClippingAttachment.h"
#include "kelvo/editor-support/spine/MeshAttachment.h"
#include "kelvo/editor-support/spine/RegionAttachment.h"
#include "kelvo/editor-support/spine/SkeletonClipping.h"
#include "kelvo/editor-support/spine/Slot.h"
#include "kelvo/editor-support/spine/VertexEffect.h"
#include "kelvo/renderer/gfx/Texture2D.h"
#include "kelvo/renderer/scene/CustomAssembler.h"
#include "kelvo/renderer/scene/Effect.h"
#include "kelvo/renderer/scene/Pass.h"
#include "kelvo/renderer/scene/Technique.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace spine {

namespace {

// These are the OpenGL enum values, handed to setBlend as they stand.
constexpr uint16_t kGlOne = 1;
constexpr uint16_t kGlOneMinusSrcColor = 0x0301;
constexpr uint16_t kGlSrcAlpha = 0x0302;
constexpr uint16_t kGlOneMinusSrcAlpha = 0x0303;
constexpr uint16_t kGlDstColor = 0x0306;
constexpr uint16_t kGlFuncAdd = 0x8006;

// A count equal to the page limit still fits. The caller's flag keeps a skeleton that stays too
// large from logging on each frame.
bool tooLarge(std::size_t vertexCount, bool &logged) {
    if (vertexCount <= kelvo::middleware::MeshBuffer::kMaxPageVertices) return false;
    if (!logged) {
        logged = true;
        kelvo::log("Spine: a slot of %zu vertices does not fit one mesh page and is not drawn", vertexCount);
    }
    return true;
}

// Room for the vertices and indices at the write positions, vertices first: a vertex page switch
// also rewinds the index buffer.
void reserve(kelvo::middleware::IOBuffer &vb, kelvo::middleware::IOBuffer &ib, std::size_t vertexBytes,
             std::size_t indexBytes, StagedSlot &staged) {
    // The flag is raised here but not lowered, so a switch during staging is still reported if the
    // check after clipping finds room.
    if (vb.checkSpace(vertexBytes, true)) staged.pageFull = true;
    ib.checkSpace(indexBytes, true);
}

} // namespace

// On true the running clip has not been ended, because clipStagedSlot still needs it; ending it
// for this slot is left to the caller.
bool stageSlot(Slot &slot, SkeletonClipping &clipper, kelvo::middleware::IOBuffer &vb,
               kelvo::middleware::IOBuffer &ib, std::size_t strideFloats, StagedSlot &staged, bool &oversizeLogged) {
    staged = StagedSlot();
    Attachment *attachment = slot.getAttachment();
    // A slot that draws nothing must still end a clip that stops at it, or the clip would run on
    // into later slots. The alpha test comes before the kind of attachment is looked at, so a
    // clipping attachment in a slot with zero alpha starts no clip.
    if (!attachment || slot.getColor().a == 0) {
        clipper.clipEnd(slot);
        return false;
    }
    auto *region = dynamic_cast<RegionAttachment *>(attachment);
    auto *mesh = region ? nullptr : dynamic_cast<MeshAttachment *>(attachment);
    if (!region && !mesh) {
        if (auto *clip = dynamic_cast<ClippingAttachment *>(attachment)) {
            clipper.clipStart(slot, clip);
        } else {
            clipper.clipEnd(slot);
        }
        return false;
    }
    Color &color = region ? region->getColor() : mesh->getColor();
    // The cast is unchecked: the renderer object of a region or mesh must be an AttachmentVertices
    // or null.
    auto *vertices =
        static_cast<AttachmentVertices *>(region ? region->getRendererObject() : mesh->getRendererObject());
    if (color.a == 0 || !vertices || !vertices->_triangles) {
        clipper.clipEnd(slot);
        return false;
    }
    const Triangles &triangles = *vertices->_triangles;
    const auto vertexCount = static_cast<std::size_t>(triangles.vertCount);
    const auto indexCount = static_cast<std::size_t>(triangles.indexCount);
    if (tooLarge(vertexCount, oversizeLogged)) {
        clipper.clipEnd(slot);
        return false;
    }
    staged.attachment = attachment;
    staged.attachmentColor = &color;
    staged.vertices = vertices;
    staged.isMesh = mesh != nullptr;
    staged.vertexCount = vertexCount;
    staged.indexCount = indexCount;

    const std::size_t stride = strideFloats * sizeof(float);
    // Space comes before getCurBuffer, since a page switch changes where the write position is. A
    // quad with stride 5 asks for 4 * 20 = 80 vertex bytes and 6 * 2 = 12 index bytes.
    reserve(vb, ib, vertexCount * stride, indexCount * sizeof(uint16_t), staged);
    uint8_t *out = vb.getCurBuffer();
    // With stride 5 the source vertex has the same layout as the target, so one copy does; its
    // positions and colours are overwritten later. With stride 6 the extra colour word shifts each
    // vertex, so just the UVs are copied, 8 bytes in, after x and y.
    if (strideFloats == 5) {
        std::memcpy(out, triangles.verts, vertexCount * sizeof(V2F_T2F_C4B));
    } else {
        for (std::size_t i = 0; i < vertexCount; ++i) {
            std::memcpy(out + i * stride + 8, &triangles.verts[i].u, 8);
        }
    }
    auto *positions = reinterpret_cast<float *>(out);
    if (region) {
        region->computeWorldVertices(slot.getBone(), positions, 0, strideFloats);
    } else {
        // The render data was sized from the mesh's own vertices; a parent mesh set later may have more.
        const std::size_t floats = std::min(mesh->getWorldVerticesLength(), vertexCount * 2);
        mesh->computeWorldVertices(slot, 0, floats, positions, 0, strideFloats);
    }
    // Indices are copied unchanged, counting from the slot's own first vertex; no base vertex is
    // added here.
    std::memcpy(ib.getCurBuffer(), triangles.indices, indexCount * sizeof(uint16_t));
    return true;
}

bool clipStagedSlot(SkeletonClipping &clipper, kelvo::middleware::IOBuffer &vb, kelvo::middleware::IOBuffer &ib,
                    std::size_t strideFloats, StagedSlot &staged, bool &oversizeLogged) {
    if (!clipper.isClipping()) return true;
    auto *positions = reinterpret_cast<float *>(vb.getCurBuffer());
    // The clipper reads the staged positions and the UVs two floats further on, and leaves its
    // result in its own vectors. The staged data can therefore be overwritten below, even on a new
    // page.
    clipper.clipTriangles(positions, reinterpret_cast<unsigned short *>(ib.getCurBuffer()), staged.indexCount,
                          positions + 2, strideFloats);
    const Vector<unsigned short> &triangles = clipper.getClippedTriangles();
    if (triangles.size() == 0) return false;
    const Vector<float> &xy = clipper.getClippedVertices();
    const Vector<float> &uv = clipper.getClippedUVs();
    const std::size_t count = xy.size() / 2;
    if (tooLarge(count, oversizeLogged)) return false;
    const std::size_t stride = strideFloats * sizeof(float);
    // Clipping can yield more vertices than were staged, so the earlier reservation may be too
    // small.
    reserve(vb, ib, count * stride, triangles.size() * sizeof(uint16_t), staged);
    auto *out = reinterpret_cast<float *>(vb.getCurBuffer());
    for (std::size_t i = 0; i < count; ++i) {
        float *v = out + i * strideFloats;
        v[0] = xy[i * 2];
        v[1] = xy[i * 2 + 1];
        v[2] = uv[i * 2];
        v[3] = uv[i * 2 + 1];
    }
    std::memcpy(ib.getCurBuffer(), triangles.buffer(), triangles.size() * sizeof(uint16_t));
    staged.vertexCount = count;
    staged.indexCount = triangles.size();
    return true;
}

// Going through a byte array fixes the memory order as r, g, b, a on little and big endian
// machines alike. Fractions are cut, 254.9 becoming 254. The channels must lie within 0..255,
// because converting a float outside the range of uint8_t is undefined.
uint32_t packColorBytes(float r, float g, float b, float a) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                              static_cast<uint8_t>(a)};
    uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    return word;
}

void writeStagedColors(kelvo::middleware::IOBuffer &vb, std::size_t strideFloats, const StagedSlot &staged,
                       const Color &light, const Color &dark, VertexEffect *effect) {
    auto *out = reinterpret_cast<float *>(vb.getCurBuffer());
    const bool twoColor = strideFloats == 6;
    if (!effect) {
        const uint32_t lightWord = packColorBytes(light.r, light.g, light.b, light.a);
        const uint32_t darkWord = packColorBytes(dark.r, dark.g, dark.b, dark.a);
        for (std::size_t i = 0; i < staged.vertexCount; ++i) {
            float *v = out + i * strideFloats;
            // The word is copied as raw bits into the float slot; an assignment would convert its
            // value to a float and change the bytes.
            std::memcpy(v + 4, &lightWord, 4);
            if (twoColor) std::memcpy(v + 5, &darkWord, 4);
        }
        return;
    }
    // The effect works on channels in 0..1, so colours are divided by 255 before it and multiplied
    // by 255 after it.
    const Color light01(light.r / 255, light.g / 255, light.b / 255, light.a / 255);
    const Color dark01 = twoColor ? Color(dark.r / 255, dark.g / 255, dark.b / 255, dark.a / 255) : Color(0, 0, 0, 0);
    for (std::size_t i = 0; i < staged.vertexCount; ++i) {
        float *v = out + i * strideFloats;
        // Fresh copies for each vertex keep one vertex's colour change from building up in the
        // next.
        Color l = light01;
        Color d = dark01;
        effect->transform(v[0], v[1], v[2], v[3], l, d);
        const uint32_t lightWord = packColorBytes(l.r * 255, l.g * 255, l.b * 255, l.a * 255);
        std::memcpy(v + 4, &lightWord, 4);
        if (twoColor) {
            const uint32_t darkWord = packColorBytes(d.r * 255, d.g * 255, d.b * 255, d.a * 255);
            std::memcpy(v + 5, &darkWord, 4);
        }
    }
}

uint32_t textureNameOf(const kelvo::middleware::Texture2D *texture) {
    const kelvo::renderer::Texture2D *native = texture ? texture->getNativeTexture() : nullptr;
    return native ? native->getHandle() : 0;
}

// Blend mode 2 with texture 5 and no flags gives 5 + 2 * 65536 = 131077. A double holds each
// 32-bit value exactly, so the conversion loses nothing.
double runKey(uint32_t textureName, int blendMode, uint32_t flags) {
    const uint32_t key = textureName + static_cast<uint32_t>(blendMode) * 65536u + flags;
    return static_cast<double>(key);
}

kelvo::renderer::Effect *effectForRun(kelvo::renderer::CustomAssembler &assembler, std::size_t index,
                                      kelvo::renderer::Effect *templateEffect, kelvo::middleware::Texture2D *texture,
                                      int blendMode, bool premultipliedAlpha, double key) {
    using kelvo::renderer::Effect;
    Effect *effect = assembler.getEffect(index);
    bool setUp = false;
    if (effect) {
        // Keys are whole numbers, so different ones are at least 1 apart and 0.01 is ample
        // tolerance. Nothing but the key triggers a new setup: it has to change whenever texture,
        // blend mode or premultiplied alpha does.
        setUp = std::fabs(effect->getHash() - key) >= 0.01;
    } else {
        if (!templateEffect) return nullptr;
        auto made = kelvo::RefPtr<Effect>::adopt(new Effect());
        made->copy(templateEffect);
        // The local reference goes away at the end of this block, so the raw pointer used below
        // relies on the assembler holding the effect.
        assembler.updateEffect(index, made.get());
        effect = made.get();
        setUp = true;
    }
    if (setUp) {
        using Parameter = kelvo::renderer::Technique::Parameter;
        kelvo::renderer::Texture2D *native = texture ? texture->getNativeTexture() : nullptr;
        effect->setProperty("texture", Parameter("texture", Parameter::Type::TEXTURE_2D, native));
        // Premultiplied colours already contain their alpha, so the source factor is one instead
        // of source alpha. This matters for normal and additive blending; multiply and screen
        // replace the source factor.
        const uint16_t base = premultipliedAlpha ? kGlOne : kGlSrcAlpha;
        uint16_t src = base;
        uint16_t dst = kGlOneMinusSrcAlpha;
        switch (blendMode) {
        case 1: // additive
            dst = kGlOne;
            break;
        case 2: // multiply
            src = kGlDstColor;
            break;
        case 3: // screen
            src = kGlOne;
            dst = kGlOneMinusSrcColor;
            break;
        default:
            break;
        }
        if (kelvo::renderer::Technique *technique = effect->getTechnique("opaque")) {
            if (!technique->getPasses().empty()) {
                technique->getPasses()[0]->setBlend(kGlFuncAdd, src, dst, kGlFuncAdd, src, dst, 0xffffffff);
            }
        }
    }
    effect->updateHash(key);
    return effect;
}

} // namespace spine
