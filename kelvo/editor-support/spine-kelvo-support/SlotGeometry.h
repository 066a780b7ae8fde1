#pragma once
// What the live renderer and the frame cache share of turning one slot into geometry: staging its
// region or mesh vertices and indices at the write positions of a vertex and an index buffer
// (without moving them), clipping the staged triangles, and writing the vertex colours. Main thread
// only.
#include "kelvo/editor-support/spine/Color.h"

#include <cstddef>
#include <cstdint>

namespace kelvo::middleware {
class IOBuffer;
class Texture2D;
} // namespace kelvo::middleware

namespace kelvo::renderer {
class CustomAssembler;
class Effect;
} // namespace kelvo::renderer

namespace spine {

class Attachment;
class AttachmentVertices;
class SkeletonClipping;
class Slot;
class VertexEffect;

struct StagedSlot {
    Attachment *attachment = nullptr;
    Color *attachmentColor = nullptr;
    AttachmentVertices *vertices = nullptr;
    bool isMesh = false;
    std::size_t vertexCount = 0;
    std::size_t indexCount = 0;
    // A vertex-space check of the slot started a new mesh-buffer page.
    bool pageFull = false;
};

// Stages the slot's region or mesh attachment (positions in skeleton space, UVs, no colours).
// False when the slot draws nothing: no attachment, a zero alpha, a clipping attachment (clipping
// starts) or another kind (any running clip of the slot ends first). A slot with more vertices than a
// page can index is dropped, logged once per flag.
bool stageSlot(Slot &slot, SkeletonClipping &clipper, kelvo::middleware::IOBuffer &vb,
               kelvo::middleware::IOBuffer &ib, std::size_t strideFloats, StagedSlot &staged, bool &oversizeLogged);

// With a clip running, replaces the staged geometry by its clipped triangles; false when nothing of
// it is left (or it became too large for a page).
bool clipStagedSlot(SkeletonClipping &clipper, kelvo::middleware::IOBuffer &vb, kelvo::middleware::IOBuffer &ib,
                    std::size_t strideFloats, StagedSlot &staged, bool &oversizeLogged);

// Colour bytes 0..255 (the dark word only with stride 6); with an effect each vertex goes through it.
void writeStagedColors(kelvo::middleware::IOBuffer &vb, std::size_t strideFloats, const StagedSlot &staged,
                       const Color &light, const Color &dark, VertexEffect *effect);

// Packs four channels 0..255 (truncated) into the bytes r, g, b, a.
uint32_t packColorBytes(float r, float g, float b, float a);

// The assembler's effect at index for a run of one texture and blend mode: reused when present
// (texture and blend set again only when its hash is not key), else a copy of the template. Null
// without a template, when the caller logs and resets the assembler.
kelvo::renderer::Effect *effectForRun(kelvo::renderer::CustomAssembler &assembler, std::size_t index,
                                      kelvo::renderer::Effect *templateEffect, kelvo::middleware::Texture2D *texture,
                                      int blendMode, bool premultipliedAlpha, double key);

// The GL name of a middleware texture's native texture, 0 without one.
uint32_t textureNameOf(const kelvo::middleware::Texture2D *texture);

// The batching key of a run, modulo 2^32.
double runKey(uint32_t textureName, int blendMode, uint32_t flags);

} // namespace spine
