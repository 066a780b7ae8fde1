/*
 * Collects the settings of one draw call and sends OpenGL only what differs from the draw before.
 * Setters write into _nextState; draw checks the buffer ranges, runs the commit functions that
 * compare it with _currentState, issues the call, then swaps the two and resets the new next
 * state. Buffers, textures, the program and render settings must therefore be set again for each
 * draw, while uniform values stay in _uniforms until they are replaced. Frame buffer, viewport,
 * scissor and clear act at once instead of waiting for a draw. All of it needs a current GL
 * context, from the constructor on.
 */
#include "kelvo/renderer/gfx/DeviceGraphics.h"

#include "kelvo/base/math/Mat4.h"
#include "kelvo/base/math/Vec4.h"
#include "kelvo/renderer/gfx/GLFunctions.h"
#include "kelvo/renderer/gfx/GLStateCache.h"
#include "kelvo/renderer/gfx/RendererLog.h"
#include "kelvo/renderer/gfx/Texture2D.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kelvo::renderer {

namespace {

// Starting length of the stream lists and the least length of the texture unit list.
constexpr std::size_t kInitialListLength = 10;

DeviceGraphics *s_instance = nullptr;

// The value starts at zero, so a query that GL rejects reads as zero instead of as garbage.
GLint getInteger(GLenum pname) {
    GLint value = 0;
    gl.GetIntegerv(pname, &value);
    return value;
}

bool usesConstantColor(GLenum factor) {
    return factor == GL_CONSTANT_COLOR || factor == GL_ONE_MINUS_CONSTANT_COLOR;
}

} // namespace

// The unit list has at least ten entries even when the driver reports fewer units; the setters
// still check slots against the reported limit, so the extra entries stay empty.
GraphicsState::GraphicsState(std::size_t textureUnits)
    : vertexBuffers(kInitialListLength), vertexBufferOffsets(kInitialListLength, 0),
      textureUnits(std::max(textureUnits, kInitialListLength)) {}

// Assigning through the base class puts the plain values back to their defaults without touching
// the lists, which keep their length for the next draw. vertexBufferOffsets keeps its old numbers,
// because setVertexBuffer writes an offset along with each buffer.
void GraphicsState::reset() {
    static_cast<GraphicsStateValues &>(*this) = GraphicsStateValues{};
    for (auto &buffer : vertexBuffers) {
        buffer.reset();
    }
    for (auto &texture : textureUnits) {
        texture.reset();
    }
    indexBuffer.reset();
    program.reset();
}

// Creates the device on the first call, so that call must come when the GL context is current and
// its functions are loaded. It returns null if the object cannot be allocated, and a later call
// tries again.
DeviceGraphics *DeviceGraphics::getInstance() {
    if (s_instance == nullptr) {
        s_instance = new (std::nothrow) DeviceGraphics();
    }
    return s_instance;
}

DeviceGraphics::DeviceGraphics() {
    _uniforms.max_load_factor(1.0f);
    _caps.maxVertexTextures = getInteger(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    // GL counts single components while the cap counts four-component vectors: 1024 components
    // become 256.
    _caps.maxFragUniforms = getInteger(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS) / 4;
    _caps.maxTextureUnits = getInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
    _caps.maxVertexAttributes = getInteger(GL_MAX_VERTEX_ATTRIBS);
    _caps.maxDrawBuffers = getInteger(GL_MAX_DRAW_BUFFERS);
    _caps.maxColorAttachments = getInteger(GL_MAX_COLOR_ATTACHMENTS);
    rendererLog("D/renderer (616): Device caps: maxVextexTextures: %d, maxFragUniforms: %d, maxTextureUints: %d, "
                "maxVertexAttributes: %d, maxDrawBuffers: %d, maxColorAttatchments: %d\n",
                _caps.maxVertexTextures, _caps.maxFragUniforms, _caps.maxTextureUnits, _caps.maxVertexAttributes,
                _caps.maxDrawBuffers, _caps.maxColorAttachments);

    // Later draws send only differences, so the context has to start from known settings rather
    // than from whatever was set before.
    initStates();

    // One flag for each attribute location: _enabledAttributes mirrors which arrays are on in GL,
    // and _newAttributes marks those the draw being prepared uses.
    _enabledAttributes.assign(static_cast<std::size_t>(std::max(_caps.maxVertexAttributes, 0)), 0);
    _newAttributes.assign(_enabledAttributes.size(), 0);
    const auto units = static_cast<std::size_t>(std::max(_caps.maxTextureUnits, 0));
    _currentState = std::make_unique<GraphicsState>(units);
    _nextState = std::make_unique<GraphicsState>(units);
    // Whatever is bound at this moment becomes the target that setFrameBuffer(nullptr) returns to,
    // which need not be framebuffer 0.
    _defaultFramebuffer = getInteger(GL_FRAMEBUFFER_BINDING);
    // Remembered so that draw can tell when the state cache was reset after this point.
    _cacheResetCount = gl_cache_reset_count();
}

// Clears the global pointer only if it refers to this object, so a later getInstance builds a new
// device instead of returning a dead one.
DeviceGraphics::~DeviceGraphics() {
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

void DeviceGraphics::initStates() {
    gl.Disable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ZERO);
    gl.BlendEquation(GL_FUNC_ADD);
    gl.BlendColor(1, 1, 1, 1);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.Enable(GL_CULL_FACE);
    gl.CullFace(GL_BACK);
    gl.Disable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LESS);
    gl.DepthMask(GL_FALSE);
    gl.Disable(GL_POLYGON_OFFSET_FILL);
    gl.DepthRange(0, 1);
    gl.Disable(GL_STENCIL_TEST);
    gl.StencilFunc(GL_ALWAYS, 0, 0xFF);
    gl.StencilMask(0xFF);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    gl.ClearDepth(1);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearStencil(0);
    gl.Disable(GL_SCISSOR_TEST);
}

// Immediate operations

void DeviceGraphics::setFrameBuffer(FrameBuffer *frameBuffer) {
    if (frameBuffer == _frameBuffer.get()) {
        return;
    }
    // A new target needs its viewport applied again even when the numbers are the same.
    _vx = _vy = _vw = _vh = 0;
    _frameBuffer = frameBuffer;
    if (frameBuffer == nullptr) {
        gl.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(_defaultFramebuffer));
        return;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, frameBuffer->getHandle());

    const auto &colorBuffers = frameBuffer->getColorBuffers();
    for (std::size_t i = 0; i < colorBuffers.size(); ++i) {
        attachTarget(static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i), colorBuffers[i]);
    }
    // Detaches what an earlier set-up may have left behind the last colour buffer: with one buffer
    // and a limit of 8, attachments 1 to 7 are emptied.
    for (auto i = static_cast<int>(colorBuffers.size()); i < _caps.maxColorAttachments; ++i) {
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D, 0, 0);
    }
    if (colorBuffers.empty()) {
        // A target with only depth or stencil has no colour buffer to draw to or read from, and GL
        // has to be told so.
        gl.DrawBuffer(GL_NONE);
        gl.ReadBuffer(GL_NONE);
    }
    if (frameBuffer->getDepthBuffer() != nullptr) {
        attachTarget(GL_DEPTH_ATTACHMENT, frameBuffer->getDepthBuffer());
    }
    if (frameBuffer->getStencilBuffer() != nullptr) {
        attachTarget(GL_STENCIL_ATTACHMENT, frameBuffer->getStencilBuffer());
    }
    if (frameBuffer->getDepthStencilBuffer() != nullptr) {
        attachTarget(GL_DEPTH_STENCIL_ATTACHMENT, frameBuffer->getDepthStencilBuffer());
    }

    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        rendererLog("E/renderer (117): Framebuffer status error: 0x%x\n", status);
    }
}

// Textures and renderbuffers attach through different GL calls. A target that is not a Texture2D
// is taken to be a renderbuffer, a null target empties the attachment, and textures attach at mip
// level 0.
void DeviceGraphics::attachTarget(GLenum attachment, RenderTarget *target) {
    if (target == nullptr) {
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
    } else if (dynamic_cast<Texture2D *>(target) != nullptr) {
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, target->getHandle(), 0);
    } else {
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, target->getHandle());
    }
}

void DeviceGraphics::setViewport(int x, int y, int width, int height) {
    if (_vx == x && _vy == y && _vw == width && _vh == height) {
        return;
    }
    _vx = x, _vy = y, _vw = width, _vh = height;
    gl_cache_viewport(x, y, width, height);
}

// Unlike the viewport, the remembered scissor box survives a change of frame buffer.
void DeviceGraphics::setScissor(int x, int y, int width, int height) {
    if (_sx == x && _sy == y && _sw == width && _sh == height) {
        return;
    }
    _sx = x, _sy = y, _sw = width, _sh = height;
    gl_cache_scissor(x, y, width, height);
}

// Bit 1 of flags clears colour, 2 depth and 4 stencil, so 7 clears all three. Colour is left alone
// when rgba is null. Depth and stencil settings changed for the clear are put back to match
// _currentState, which the next draw compares itself with.
void DeviceGraphics::clear(uint8_t flags, const float *rgba, double depth, int32_t stencil) {
    GLbitfield mask = 0;
    if ((flags & 1) && rgba != nullptr) {
        gl.ClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & 2) {
        gl.ClearDepth(depth);
        gl.Enable(GL_DEPTH_TEST);
        // glClear writes depth only while the depth mask is on, whatever the last draw left there.
        gl.DepthMask(GL_TRUE);
        gl.DepthFunc(GL_ALWAYS);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & 4) {
        gl.ClearStencil(stencil);
        // The write mask limits clears too: a mask draw may have left it at one bit.
        gl.StencilMask(0xFF);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    gl.Clear(mask);

    // With the test off the next draw that turns it on sets every stencil value again.
    if ((flags & 4) && _currentState->stencilTest) {
        // Restores the write mask in the form the last draw used; otherwise the next draw would
        // see equal values in both states, send nothing and run with mask 0xFF.
        if (!_currentState->stencilSeparate) {
            gl.StencilMask(static_cast<GLuint>(_currentState->stencilWriteMaskFront));
        } else {
            gl.StencilMaskSeparate(GL_FRONT, static_cast<GLuint>(_currentState->stencilWriteMaskFront));
            gl.StencilMaskSeparate(GL_BACK, static_cast<GLuint>(_currentState->stencilWriteMaskBack));
        }
    }

    if (flags & 2) {
        // With the test off, function and mask can stay as the clear set them: a later draw that
        // turns the test on sends both again.
        if (!_currentState->depthTest) {
            gl.Disable(GL_DEPTH_TEST);
        } else {
            // The clear left the mask on and the function at GL_ALWAYS, so only a current state
            // that differs from those needs a call.
            if (!_currentState->depthWrite) {
                gl.DepthMask(GL_FALSE);
            }
            if (_currentState->depthFunc != GL_ALWAYS) {
                gl.DepthFunc(_currentState->depthFunc);
            }
        }
    }
}

// Next-state setters

void DeviceGraphics::setBlendColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Packs red into the top byte and alpha into the lowest: 255, 128, 0, 255 becomes 0xFF8000FF.
    // applyBlendColor unpacks in the same order.
    _nextState->blendColor = (uint32_t{r} << 24) | (uint32_t{g} << 16) | (uint32_t{b} << 8) | a;
}

// Factors and equations share the one blendSeparate flag, so the last of the four blend setters
// called decides which form both are sent in.
void DeviceGraphics::setBlendFunc(GLenum src, GLenum dst) {
    _nextState->blendSeparate = false;
    _nextState->blendSrc = static_cast<uint16_t>(src);
    _nextState->blendDst = static_cast<uint16_t>(dst);
}

void DeviceGraphics::setBlendFuncSeparate(GLenum src, GLenum dst, GLenum srcAlpha, GLenum dstAlpha) {
    _nextState->blendSeparate = true;
    _nextState->blendSrc = static_cast<uint16_t>(src);
    _nextState->blendDst = static_cast<uint16_t>(dst);
    _nextState->blendSrcAlpha = static_cast<uint16_t>(srcAlpha);
    _nextState->blendDstAlpha = static_cast<uint16_t>(dstAlpha);
}

void DeviceGraphics::setBlendEquation(GLenum mode) {
    _nextState->blendSeparate = false;
    _nextState->blendEq = static_cast<uint16_t>(mode);
}

void DeviceGraphics::setBlendEquationSeparate(GLenum modeRGB, GLenum modeAlpha) {
    _nextState->blendSeparate = true;
    _nextState->blendEq = static_cast<uint16_t>(modeRGB);
    _nextState->blendAlphaEq = static_cast<uint16_t>(modeAlpha);
}

// Sets both faces and returns to the single form. Here mask is the compare mask; the write mask
// comes with the stencil operations.
void DeviceGraphics::setStencilFunc(GLenum func, int32_t ref, int32_t mask) {
    _nextState->stencilSeparate = false;
    _nextState->stencilFuncFront = _nextState->stencilFuncBack = static_cast<uint16_t>(func);
    _nextState->stencilRefFront = _nextState->stencilRefBack = ref;
    _nextState->stencilMaskFront = _nextState->stencilMaskBack = mask;
}

// Changes the front face only; the back face keeps whatever the next state holds for it.
void DeviceGraphics::setStencilFuncFront(GLenum func, int32_t ref, int32_t mask) {
    _nextState->stencilSeparate = true;
    _nextState->stencilFuncFront = static_cast<uint16_t>(func);
    _nextState->stencilRefFront = ref;
    _nextState->stencilMaskFront = mask;
}

void DeviceGraphics::setStencilFuncBack(GLenum func, int32_t ref, int32_t mask) {
    _nextState->stencilSeparate = true;
    _nextState->stencilFuncBack = static_cast<uint16_t>(func);
    _nextState->stencilRefBack = ref;
    _nextState->stencilMaskBack = mask;
}

// Leaves stencilSeparate as it is: both faces receive the same values, so either form gives the
// right result, and separate functions set earlier are not lost.
void DeviceGraphics::setStencilOp(GLenum failOp, GLenum zFailOp, GLenum zPassOp, int32_t writeMask) {
    GraphicsState &s = *_nextState;
    s.stencilFailOpFront = s.stencilFailOpBack = static_cast<uint16_t>(failOp);
    s.stencilZFailOpFront = s.stencilZFailOpBack = static_cast<uint16_t>(zFailOp);
    s.stencilZPassOpFront = s.stencilZPassOpBack = static_cast<uint16_t>(zPassOp);
    s.stencilWriteMaskFront = s.stencilWriteMaskBack = writeMask;
}

void DeviceGraphics::setStencilOpFront(GLenum failOp, GLenum zFailOp, GLenum zPassOp, int32_t writeMask) {
    GraphicsState &s = *_nextState;
    s.stencilSeparate = true;
    s.stencilFailOpFront = static_cast<uint16_t>(failOp);
    s.stencilZFailOpFront = static_cast<uint16_t>(zFailOp);
    s.stencilZPassOpFront = static_cast<uint16_t>(zPassOp);
    s.stencilWriteMaskFront = writeMask;
}

void DeviceGraphics::setStencilOpBack(GLenum failOp, GLenum zFailOp, GLenum zPassOp, int32_t writeMask) {
    GraphicsState &s = *_nextState;
    s.stencilSeparate = true;
    s.stencilFailOpBack = static_cast<uint16_t>(failOp);
    s.stencilZFailOpBack = static_cast<uint16_t>(zFailOp);
    s.stencilZPassOpBack = static_cast<uint16_t>(zPassOp);
    s.stencilWriteMaskBack = writeMask;
}

// startVertex counts vertices, not bytes; commitVertexBuffer multiplies it by the stride. A
// refused stream leaves the next state as it was.
void DeviceGraphics::setVertexBuffer(int stream, VertexBuffer *buffer, int32_t startVertex) {
    // Every stream feeds at least one attribute, so the attribute count bounds the streams.
    if (stream < 0 || stream >= std::max(_caps.maxVertexAttributes, 1)) {
        rendererLog("W/renderer: Can not set vertex buffer at stream %d, max streams: %d\n", stream,
                    _caps.maxVertexAttributes);
        return;
    }
    GraphicsState &s = *_nextState;
    const auto index = static_cast<std::size_t>(stream);
    // The lists grow on demand: stream 12 on a list of ten makes it thirteen long. This keeps the
    // rule that entries 0 to maxStream exist, which the draw checks and commits index without
    // testing.
    if (index >= s.vertexBuffers.size()) {
        s.vertexBuffers.resize(index + 1);
    }
    if (index >= s.vertexBufferOffsets.size()) {
        s.vertexBufferOffsets.resize(index + 1, 0);
    }
    if (s.vertexBuffers[index].get() != buffer) {
        s.vertexBuffers[index] = buffer;
    }
    s.vertexBufferOffsets[index] = startVertex;
    // Grows only within one draw's settings; streams below it that were never set hold null and
    // are skipped later.
    s.maxStream = std::max(s.maxStream, stream);
}

void DeviceGraphics::setIndexBuffer(IndexBuffer *buffer) {
    if (_nextState->indexBuffer.get() != buffer) {
        _nextState->indexBuffer = buffer;
    }
}

void DeviceGraphics::setProgram(Program *program) {
    if (_nextState->program.get() != program) {
        _nextState->program = program;
    }
}

// Stores the texture in its unit and gives the sampler uniform that unit's number. A slot out of
// range changes neither, so the two cannot disagree.
void DeviceGraphics::setTexture(std::size_t nameHash, Texture *texture, int slot) {
    if (slot < 0 || slot >= _caps.maxTextureUnits) {
        rendererLog("W/renderer (342): Can not set texture %zu at stage %d, max texture exceed: %d\n", nameHash, slot,
                    _caps.maxTextureUnits);
        return;
    }
    _nextState->textureUnits[static_cast<std::size_t>(slot)] = texture;
    setUniformi(nameHash, slot);
}

void DeviceGraphics::setTextureArray(std::size_t nameHash, const std::vector<Texture *> &textures,
                                     const std::vector<int> &slots) {
    const auto count = static_cast<int>(textures.size());
    if (count >= _caps.maxTextureUnits) {
        rendererLog("W/renderer (356): Can not set %d textures for %zu, max texture exceed: %d\n", count, nameHash,
                    _caps.maxTextureUnits);
        return;
    }
    if (slots.size() < textures.size()) {
        rendererLog("W/renderer: Can not set %d textures for %zu with %zu slots\n", count, nameHash, slots.size());
        return;
    }
    // Every slot is checked before the first texture is stored, so a refusal leaves no
    // half-applied array.
    for (int slot : slots) {
        if (slot < 0 || slot >= _caps.maxTextureUnits) {
            rendererLog("W/renderer (342): Can not set texture %zu at stage %d, max texture exceed: %d\n", nameHash,
                        slot, _caps.maxTextureUnits);
            return;
        }
    }
    for (std::size_t i = 0; i < textures.size(); ++i) {
        _nextState->textureUnits[static_cast<std::size_t>(slots[i])] = textures[i];
    }
    setUniformiv(nameHash, slots.size(), slots.data());
}

// Uniforms

void DeviceGraphics::setUniform(std::size_t nameHash, const void *data, std::size_t bytes, bool isInt) {
    const auto *first = static_cast<const uint8_t *>(data);
    auto found = _uniforms.find(nameHash);
    if (found != _uniforms.end()) {
        // The element kind stays what the first setter made it.
        found->second.dirty = true;
        found->second.bytes.assign(first, first + (data ? bytes : 0));
        return;
    }
    Uniform uniform;
    uniform.bytes.assign(first, first + (data ? bytes : 0));
    uniform.dirty = true;
    uniform.isInt = isInt;
    _uniforms.emplace(nameHash, std::move(uniform));
}

// This and the setters below turn their arguments into raw bytes and an element kind; nothing
// reaches GL before commitUniforms.
void DeviceGraphics::setUniformi(std::size_t nameHash, int32_t value) {
    setUniform(nameHash, &value, sizeof value, true);
}

void DeviceGraphics::setUniformiv(std::size_t nameHash, std::size_t count, const int32_t *values) {
    setUniform(nameHash, values, count * sizeof(int32_t), true);
}

void DeviceGraphics::setUniformf(std::size_t nameHash, float value) {
    setUniform(nameHash, &value, sizeof value, false);
}

void DeviceGraphics::setUniformfv(std::size_t nameHash, std::size_t count, const float *values) {
    setUniform(nameHash, values, count * sizeof(float), false);
}

void DeviceGraphics::setUniformVec4(std::size_t nameHash, const Vec4 &value) {
    const float values[4] = {value.x, value.y, value.z, value.w};
    setUniform(nameHash, values, sizeof values, false);
}

void DeviceGraphics::setUniformMat4(std::size_t nameHash, const Mat4 &value) {
    setUniform(nameHash, value.m, sizeof value.m, false);
}

// Draw

bool DeviceGraphics::drawFitsBuffers(std::size_t base, GLsizei count) const {
    // A negative int turned into size_t becomes a huge number, so the upper bound on base catches
    // those as well.
    if (count < 0 || base > static_cast<std::size_t>(INT32_MAX)) {
        rendererLog("E/renderer: draw refused: base %zd and count %d must not be negative\n",
                    static_cast<std::ptrdiff_t>(base), count);
        return false;
    }
    // In 64 bits these products cannot wrap: base and count are below 2^31, sizes below 2^32.
    const GraphicsState &next = *_nextState;
    if (next.indexBuffer) {
        const IndexBuffer &indices = *next.indexBuffer;
        const uint64_t indexBytes = IndexBuffer::bytesPerIndexOf(indices.getFormat());
        // With two-byte indices, base 6 and count 6 end at 6 * 2 + 6 * 2 = 24 bytes, so the buffer
        // must hold at least 24.
        const uint64_t end = base * uint64_t{indices.getBytesPerIndex()} + uint64_t(count) * indexBytes;
        if (indexBytes == 0 || end > indices.getStoreBytes()) {
            rendererLog("E/renderer: draw refused: %d indices from %zu pass the %zu bytes of the index buffer\n", count,
                        base, indices.getStoreBytes());
            return false;
        }
        return true;
    }
    // With no stream set maxStream is -1, so the loop does not run and the draw passes.
    for (int32_t s = 0; s <= next.maxStream; ++s) {
        const VertexBuffer *buffer = next.vertexBuffers[static_cast<std::size_t>(s)].get();
        // A stream without a buffer or format feeds no attribute, so it has no range to check.
        if (buffer == nullptr || buffer->getFormat() == nullptr) {
            continue;
        }
        const int64_t start = next.vertexBufferOffsets[static_cast<std::size_t>(s)];
        // Start vertex 4, base 0 and count 6 at 20 bytes per vertex end at 200 bytes. A negative
        // start wraps in this sum, but the test below refuses it before the result matters.
        const uint64_t end = (static_cast<uint64_t>(start) + base + static_cast<uint64_t>(count)) *
                             uint64_t{buffer->getFormat()->getBytes()};
        if (start < 0 || end > buffer->getStoreBytes()) {
            rendererLog("E/renderer: draw refused: %d vertices from %zu pass the %zu bytes of stream %d\n", count,
                        base, buffer->getStoreBytes(), s);
            return false;
        }
    }
    return true;
}

// A refused draw returns before the swap, so the collected settings stay in _nextState for the
// following call. Otherwise the commits run in a fixed order: vertex streams compare programs
// while _currentState still holds the old one, and uniforms come after the program is in use,
// because GL writes them to the program in use.
void DeviceGraphics::draw(std::size_t base, GLsizei count) {
    if (!drawFitsBuffers(base, count)) {
        return;
    }
    // A cache reset (restart) disabled every attribute and forgot every binding behind our back.
    const bool cacheWasReset = _cacheResetCount != gl_cache_reset_count();
    if (cacheWasReset) {
        _cacheResetCount = gl_cache_reset_count();
        // Matches the disabled arrays in GL, so commitVertexBuffer enables again each one it
        // needs.
        std::fill(_enabledAttributes.begin(), _enabledAttributes.end(), 0);
    }

    commitBlendStates();
    commitDepthStates();
    commitStencilStates();
    commitCullMode();
    if (cacheWasReset) {
        // Forces the stream and index commits below to issue their binds again.
        _currentState->maxStream = -2;
        _currentState->indexBuffer = nullptr;
        // With no index buffer wanted, both states now hold null and the comparison below would
        // send nothing, so the unbinding is done here.
        if (_nextState->indexBuffer == nullptr) {
            gl_cache_bind_buffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
    }
    commitVertexBuffer();

    GraphicsState &next = *_nextState;
    if (next.indexBuffer != _currentState->indexBuffer) {
        gl_cache_bind_buffer(GL_ELEMENT_ARRAY_BUFFER, next.indexBuffer ? next.indexBuffer->getHandle() : 0);
    }
    // The result goes on to commitUniforms, since uniform values belong to a program and a newly
    // chosen one may hold old ones.
    const bool programChanged = commitProgram();
    commitTextures();
    commitUniforms(programChanged);

    if (next.indexBuffer) {
        // With an element buffer bound, GL reads the pointer argument as a byte offset into that
        // buffer: base 6 with two-byte indices gives 12.
        const std::uintptr_t offset = base * next.indexBuffer->getBytesPerIndex();
        gl.DrawElements(next.primitiveType, count, next.indexBuffer->getFormat(),
                        reinterpret_cast<const void *>(offset));
    } else {
        gl.DrawArrays(next.primitiveType, static_cast<GLint>(base), count);
    }

    ++_drawCalls;
    // The settings just drawn become the reference for the next draw. Swapping pointers avoids
    // copying the lists, and the reset lets go of the buffers, textures and program of the draw
    // before.
    std::swap(_nextState, _currentState);
    _nextState->reset();
}

// Each byte maps onto 0 to 1: 0x80 gives 128 / 255, about 0.502.
void DeviceGraphics::applyBlendColor(uint32_t rgba) {
    gl.BlendColor(static_cast<float>((rgba >> 24) & 0xFF) / 255.0f, static_cast<float>((rgba >> 16) & 0xFF) / 255.0f,
                  static_cast<float>((rgba >> 8) & 0xFF) / 255.0f, static_cast<float>(rgba & 0xFF) / 255.0f);
}

// Sends blend settings only while blending is on. Changes made while it is off are not sent, so
// turning it on sends factors and equation in full instead of comparing them.
void DeviceGraphics::commitBlendStates() {
    const GraphicsState &next = *_nextState;
    const GraphicsState &cur = *_currentState;

    if (next.blend != cur.blend) {
        if (!next.blend) {
            gl.Disable(GL_BLEND);
            return;
        }
        gl.Enable(GL_BLEND);
        if (usesConstantColor(next.blendSrc) || usesConstantColor(next.blendDst)) {
            applyBlendColor(next.blendColor);
        }
        if (next.blendSeparate) {
            gl.BlendFuncSeparate(next.blendSrc, next.blendDst, next.blendSrcAlpha, next.blendDstAlpha);
            gl.BlendEquationSeparate(next.blendEq, next.blendAlphaEq);
        } else {
            gl.BlendFunc(next.blendSrc, next.blendDst);
            gl.BlendEquation(next.blendEq);
        }
        return;
    }
    if (!next.blend) {
        return;
    }
    if (next.blendColor != cur.blendColor) {
        applyBlendColor(next.blendColor);
    }
    // Going from one form to the other sends factors and equation together, because the remembered
    // values of the old form do not describe what GL holds for the new one.
    if (next.blendSeparate != cur.blendSeparate) {
        if (next.blendSeparate) {
            gl.BlendFuncSeparate(next.blendSrc, next.blendDst, next.blendSrcAlpha, next.blendDstAlpha);
            gl.BlendEquationSeparate(next.blendEq, next.blendAlphaEq);
        } else {
            gl.BlendFunc(next.blendSrc, next.blendDst);
            gl.BlendEquation(next.blendEq);
        }
        return;
    }
    if (next.blendSeparate) {
        if (next.blendSrc != cur.blendSrc || next.blendDst != cur.blendDst || next.blendSrcAlpha != cur.blendSrcAlpha ||
            next.blendDstAlpha != cur.blendDstAlpha) {
            gl.BlendFuncSeparate(next.blendSrc, next.blendDst, next.blendSrcAlpha, next.blendDstAlpha);
        }
        if (next.blendEq != cur.blendEq || next.blendAlphaEq != cur.blendAlphaEq) {
            gl.BlendEquationSeparate(next.blendEq, next.blendAlphaEq);
        }
    } else {
        if (next.blendSrc != cur.blendSrc || next.blendDst != cur.blendDst) {
            gl.BlendFunc(next.blendSrc, next.blendDst);
        }
        if (next.blendEq != cur.blendEq) {
            gl.BlendEquation(next.blendEq);
        }
    }
}

// Takes the next state as writable because the last branch may turn the test on in it.
void DeviceGraphics::commitDepthStates() {
    GraphicsState &next = *_nextState;
    const GraphicsState &cur = *_currentState;

    if (next.depthTest != cur.depthTest) {
        if (!next.depthTest) {
            gl.Disable(GL_DEPTH_TEST);
            return;
        }
        // Function and mask are sent without a comparison, since they may have drifted while the
        // test was off, for example through clear.
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(next.depthFunc);
        gl.DepthMask(next.depthWrite ? GL_TRUE : GL_FALSE);
        return;
    }
    if (next.depthWrite != cur.depthWrite) {
        gl.DepthMask(next.depthWrite ? GL_TRUE : GL_FALSE);
    }
    if (next.depthTest) {
        if (next.depthFunc != cur.depthFunc) {
            gl.DepthFunc(next.depthFunc);
        }
    } else if (next.depthWrite) {
        // GL writes depth only while the test is on; an always-passing test makes writes work.
        next.depthTest = true;
        next.depthFunc = GL_ALWAYS;
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GL_ALWAYS);
    }
}

// Sends function, write mask and operations for both faces without comparing. Used when the test
// comes on or the form changes, when the remembered values cannot be relied on.
void DeviceGraphics::applyStencilSet(const GraphicsState &s) {
    if (!s.stencilSeparate) {
        gl.StencilFunc(s.stencilFuncFront, s.stencilRefFront, static_cast<GLuint>(s.stencilMaskFront));
        gl.StencilMask(static_cast<GLuint>(s.stencilWriteMaskFront));
        gl.StencilOp(s.stencilFailOpFront, s.stencilZFailOpFront, s.stencilZPassOpFront);
        return;
    }
    gl.StencilFuncSeparate(GL_FRONT, s.stencilFuncFront, s.stencilRefFront, static_cast<GLuint>(s.stencilMaskFront));
    gl.StencilMaskSeparate(GL_FRONT, static_cast<GLuint>(s.stencilWriteMaskFront));
    gl.StencilOpSeparate(GL_FRONT, s.stencilFailOpFront, s.stencilZFailOpFront, s.stencilZPassOpFront);
    gl.StencilFuncSeparate(GL_BACK, s.stencilFuncBack, s.stencilRefBack, static_cast<GLuint>(s.stencilMaskBack));
    gl.StencilMaskSeparate(GL_BACK, static_cast<GLuint>(s.stencilWriteMaskBack));
    gl.StencilOpSeparate(GL_BACK, s.stencilFailOpBack, s.stencilZFailOpBack, s.stencilZPassOpBack);
}

// Follows the blend commit: nothing but the switch is sent when the test goes off, everything when
// it comes on, and single groups when it stays on in the same form.
void DeviceGraphics::commitStencilStates() {
    const GraphicsState &next = *_nextState;
    const GraphicsState &cur = *_currentState;

    if (next.stencilTest != cur.stencilTest) {
        if (!next.stencilTest) {
            gl.Disable(GL_STENCIL_TEST);
            return;
        }
        gl.Enable(GL_STENCIL_TEST);
        applyStencilSet(next);
        return;
    }
    if (!next.stencilTest) {
        return;
    }
    if (next.stencilSeparate != cur.stencilSeparate) {
        applyStencilSet(next);
        return;
    }
    // In the single form only the front fields count, since applyStencilSet sends those for both
    // faces.
    if (!next.stencilSeparate) {
        if (next.stencilFuncFront != cur.stencilFuncFront || next.stencilRefFront != cur.stencilRefFront ||
            next.stencilMaskFront != cur.stencilMaskFront) {
            gl.StencilFunc(next.stencilFuncFront, next.stencilRefFront, static_cast<GLuint>(next.stencilMaskFront));
        }
        if (next.stencilWriteMaskFront != cur.stencilWriteMaskFront) {
            gl.StencilMask(static_cast<GLuint>(next.stencilWriteMaskFront));
        }
        if (next.stencilFailOpFront != cur.stencilFailOpFront || next.stencilZFailOpFront != cur.stencilZFailOpFront ||
            next.stencilZPassOpFront != cur.stencilZPassOpFront) {
            gl.StencilOp(next.stencilFailOpFront, next.stencilZFailOpFront, next.stencilZPassOpFront);
        }
        return;
    }
    // Each face has three groups, function, write mask and operations, and a group is sent whole
    // when one of its values differs, because GL takes them in one call.
    if (next.stencilFuncFront != cur.stencilFuncFront || next.stencilRefFront != cur.stencilRefFront ||
        next.stencilMaskFront != cur.stencilMaskFront) {
        gl.StencilFuncSeparate(GL_FRONT, next.stencilFuncFront, next.stencilRefFront,
                               static_cast<GLuint>(next.stencilMaskFront));
    }
    if (next.stencilWriteMaskFront != cur.stencilWriteMaskFront) {
        gl.StencilMaskSeparate(GL_FRONT, static_cast<GLuint>(next.stencilWriteMaskFront));
    }
    if (next.stencilFailOpFront != cur.stencilFailOpFront || next.stencilZFailOpFront != cur.stencilZFailOpFront ||
        next.stencilZPassOpFront != cur.stencilZPassOpFront) {
        gl.StencilOpSeparate(GL_FRONT, next.stencilFailOpFront, next.stencilZFailOpFront, next.stencilZPassOpFront);
    }
    if (next.stencilFuncBack != cur.stencilFuncBack || next.stencilRefBack != cur.stencilRefBack ||
        next.stencilMaskBack != cur.stencilMaskBack) {
        gl.StencilFuncSeparate(GL_BACK, next.stencilFuncBack, next.stencilRefBack,
                               static_cast<GLuint>(next.stencilMaskBack));
    }
    if (next.stencilWriteMaskBack != cur.stencilWriteMaskBack) {
        gl.StencilMaskSeparate(GL_BACK, static_cast<GLuint>(next.stencilWriteMaskBack));
    }
    if (next.stencilFailOpBack != cur.stencilFailOpBack || next.stencilZFailOpBack != cur.stencilZFailOpBack ||
        next.stencilZPassOpBack != cur.stencilZPassOpBack) {
        gl.StencilOpSeparate(GL_BACK, next.stencilFailOpBack, next.stencilZFailOpBack, next.stencilZPassOpBack);
    }
}

// A mode of 0 means no culling. Going from one face to the other also repeats the enable, which
// changes nothing in GL.
void DeviceGraphics::commitCullMode() {
    const GraphicsState &next = *_nextState;
    if (next.cullMode == _currentState->cullMode) {
        return;
    }
    if (next.cullMode != 0) {
        gl.Enable(GL_CULL_FACE);
        gl.CullFace(next.cullMode);
    } else {
        gl.Disable(GL_CULL_FACE);
    }
}

// Points the program's attributes at the vertex streams. The work is skipped when streams, offsets
// and program all equal those of the last draw.
void DeviceGraphics::commitVertexBuffer() {
    const GraphicsState &next = *_nextState;
    const GraphicsState &cur = *_currentState;
    if (next.maxStream == -1) {
        rendererLog("W/renderer (1002): VertexBuffer not assigned, please call setVertexBuffer before every draw.");
        return;
    }

    // The program counts too, because attribute locations belong to it: the same buffers under
    // another program may need other pointers.
    bool changed = next.maxStream != cur.maxStream || next.program != cur.program;
    for (int32_t s = 0; !changed && s <= next.maxStream; ++s) {
        const auto i = static_cast<std::size_t>(s);
        // The two states grow their lists separately, so a stream may lie beyond the end of the
        // current one; that counts as a change.
        changed = i >= cur.vertexBuffers.size() || next.vertexBuffers[i] != cur.vertexBuffers[i] ||
                  next.vertexBufferOffsets[i] != cur.vertexBufferOffsets[i];
    }
    if (!changed) {
        return;
    }

    std::fill(_newAttributes.begin(), _newAttributes.end(), 0);
    const auto locations = static_cast<GLint>(_enabledAttributes.size());
    for (int32_t s = 0; s <= next.maxStream; ++s) {
        VertexBuffer *buffer = next.vertexBuffers[static_cast<std::size_t>(s)].get();
        if (buffer == nullptr) {
            continue;
        }
        // The bind must come before the attribute pointers, as GL ties each pointer to the array
        // buffer bound at the time of the call.
        gl_cache_bind_buffer(GL_ARRAY_BUFFER, buffer->getHandle());
        const VertexFormat *format = buffer->getFormat();
        if (format == nullptr) {
            rendererLog("W/renderer: VertexBuffer at stream %d has no vertex format\n", s);
            continue;
        }
        // Without a program there are no attributes to look up, so only the bind takes place.
        if (!next.program) {
            continue;
        }
        const auto startOffset = static_cast<std::intptr_t>(next.vertexBufferOffsets[static_cast<std::size_t>(s)]);
        for (const Program::Attribute &attribute : next.program->getAttributes()) {
            const VertexFormat::Element *element = format->getElement(attribute.name);
            if (element == nullptr) {
                rendererLog("W/renderer (1046): Can not find vertex attribute: %s\n", attribute.name.c_str());
                continue;
            }
            // Built-in attributes (gl_Vertex and the like) have no location of their own.
            if (element->type == 0 || attribute.location < 0 || attribute.location >= locations) {
                continue;
            }
            const auto location = static_cast<std::size_t>(attribute.location);
            if (_enabledAttributes[location] == 0) {
                gl_cache_enable_vertex_attrib_array(static_cast<GLuint>(location));
                _enabledAttributes[location] = 1;
            }
            // Marks the location as used by this draw so the loop at the end leaves its array on.
            _newAttributes[location] = 1;
            // The byte offset adds the start vertex to the element's place in the vertex: offset
            // 12, start vertex 4 and stride 20 give 12 + 4 * 20 = 92.
            gl_cache_vertex_attrib_pointer(static_cast<GLuint>(location), static_cast<GLint>(element->num),
                                           element->type, element->normalize ? GL_TRUE : GL_FALSE,
                                           static_cast<GLsizei>(element->stride),
                                           static_cast<std::intptr_t>(element->offset) + startOffset * element->stride);
        }
    }

    // Turns off arrays that an earlier draw enabled and this one does not use; left on, they would
    // still point at old buffers.
    for (std::size_t i = 0; i < _enabledAttributes.size(); ++i) {
        if (_enabledAttributes[i] != 0 && _newAttributes[i] == 0) {
            gl_cache_disable_vertex_attrib_array(static_cast<GLuint>(i));
            _enabledAttributes[i] = 0;
        }
    }
}

// Returns whether the program differs from the last draw's, including a change to none or to one
// that is not linked.
bool DeviceGraphics::commitProgram() {
    const GraphicsState &next = *_nextState;
    if (next.program == _currentState->program) {
        return false;
    }
    if (!next.program) {
        gl.UseProgram(0);
    } else if (next.program->isLinked()) {
        gl.UseProgram(next.program->getHandle());
    } else {
        rendererLog("W/renderer (396): Failed to use program: has not linked yet.");
    }
    return true;
}

void DeviceGraphics::commitTextures() {
    const GraphicsState &next = *_nextState;
    const GraphicsState &cur = *_currentState;
    for (std::size_t i = 0; i < next.textureUnits.size(); ++i) {
        const RefPtr<Texture> &texture = next.textureUnits[i];
        if (i < cur.textureUnits.size() && cur.textureUnits[i] == texture) {
            continue;
        }
        // An empty unit keeps its old binding in GL. The state records it as null, so a texture
        // set there later differs and is bound again.
        if (texture) {
            gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
            gl.BindTexture(texture->getTarget(), texture->getHandle());
        }
    }
}

// Walks the uniforms the program declares, not the stored values, so values for other programs
// wait untouched. A uniform nobody has set is skipped and keeps what GL holds for it.
void DeviceGraphics::commitUniforms(bool programChanged) {
    const GraphicsState &next = *_nextState;
    if (!next.program) {
        return;
    }
    for (const Program::Uniform &uniform : next.program->getUniforms()) {
        auto found = _uniforms.find(uniform.hash);
        if (found == _uniforms.end()) {
            continue;
        }
        Uniform &value = found->second;
        // A changed program gets clean values too: the dirty flag may have been cleared while
        // another program was in use.
        if (!programChanged && !value.dirty) {
            continue;
        }
        value.dirty = false;
        uniform.setUniform(value.bytes.data(), value.bytes.size(), value.isInt);
    }
}

// Binds again what the last draw had on the unit; textures set for the coming draw are not
// considered. It does not select the unit, so the caller must have made it active.
void DeviceGraphics::restoreTexture(uint32_t unit) {
    const auto &units = _currentState->textureUnits;
    if (unit < units.size() && units[unit]) {
        gl.BindTexture(units[unit]->getTarget(), units[unit]->getHandle());
    } else {
        gl.BindTexture(GL_TEXTURE_2D, 0);
    }
}

// Goes by the last draw, the same state the next draw compares with, so GL and _currentState agree
// again after other code has bound an index buffer.
void DeviceGraphics::restoreIndexBuffer() {
    const auto &buffer = _currentState->indexBuffer;
    gl_cache_bind_buffer(GL_ELEMENT_ARRAY_BUFFER, buffer ? buffer->getHandle() : 0);
}

} // namespace kelvo::renderer
