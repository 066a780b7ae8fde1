#pragma once
// The graphics device: records the pipeline state of the coming draw and, at each draw, issues only
// the GL calls whose values differ from the previous draw. Frame buffer, viewport, scissor and clear
// act at once. Process-wide singleton; main thread only.
#include "kelvo/base/Ref.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/FrameBuffer.h"
#include "kelvo/renderer/gfx/IndexBuffer.h"
#include "kelvo/renderer/gfx/Program.h"
#include "kelvo/renderer/gfx/Texture.h"
#include "kelvo/renderer/gfx/VertexBuffer.h"

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kelvo {
class Vec4;
class Mat4;
} // namespace kelvo

namespace kelvo::renderer {

// The plain values of a draw's pipeline state, with the defaults every draw starts from.
struct GraphicsStateValues {
    bool blend = false;
    bool blendSeparate = false;
    uint32_t blendColor = 0xFFFFFFFF; // 0xRRGGBBAA
    uint16_t blendEq = GL_FUNC_ADD;
    uint16_t blendAlphaEq = GL_FUNC_ADD;
    uint16_t blendSrc = GL_ONE;
    uint16_t blendDst = GL_ZERO;
    uint16_t blendSrcAlpha = GL_ONE;
    uint16_t blendDstAlpha = GL_ZERO;

    bool depthTest = false;
    bool depthWrite = false;
    uint16_t depthFunc = GL_LESS;

    bool stencilTest = false;
    bool stencilSeparate = false;
    uint16_t stencilFuncFront = GL_ALWAYS;
    int32_t stencilRefFront = 0;
    int32_t stencilMaskFront = 0xFF;
    uint16_t stencilFailOpFront = GL_KEEP;
    uint16_t stencilZFailOpFront = GL_KEEP;
    uint16_t stencilZPassOpFront = GL_KEEP;
    int32_t stencilWriteMaskFront = 0xFF;
    uint16_t stencilFuncBack = GL_ALWAYS;
    int32_t stencilRefBack = 0;
    int32_t stencilMaskBack = 0xFF;
    uint16_t stencilFailOpBack = GL_KEEP;
    uint16_t stencilZFailOpBack = GL_KEEP;
    uint16_t stencilZPassOpBack = GL_KEEP;
    int32_t stencilWriteMaskBack = 0xFF;

    uint16_t cullMode = GL_BACK; // 0 = no culling
    uint16_t primitiveType = GL_TRIANGLES;

    int32_t maxStream = -1; // highest vertex stream set, -1 for none
};

// The pipeline state of one draw, with the objects it uses.
struct GraphicsState : GraphicsStateValues {
    explicit GraphicsState(std::size_t textureUnits);
    // Back to the defaults; lists keep their lengths, vertex start offsets keep their values.
    void reset();

    std::vector<RefPtr<VertexBuffer>> vertexBuffers;
    std::vector<int32_t> vertexBufferOffsets; // in vertices
    RefPtr<IndexBuffer> indexBuffer;
    std::vector<RefPtr<Texture>> textureUnits;
    RefPtr<Program> program;
};

class DeviceGraphics : public Ref {
public:
    static DeviceGraphics *getInstance();

    // Reads the GL capabilities of the current context and puts GL into the default state. Engine
    // code uses getInstance; tests may make their own device.
    DeviceGraphics();
    ~DeviceGraphics() override;
    DeviceGraphics(const DeviceGraphics &) = delete;
    DeviceGraphics &operator=(const DeviceGraphics &) = delete;

    uint32_t getDrawCalls() const { return _drawCalls; }
    void resetDrawCalls() { _drawCalls = 0; }

    int getCapacityMaxTextureUnits() const { return _caps.maxTextureUnits; }
    int getCapacityMaxVertexAttributes() const { return _caps.maxVertexAttributes; }
    int getCapacityMaxColorAttachments() const { return _caps.maxColorAttachments; }

    // Immediate operations.
    void setFrameBuffer(FrameBuffer *frameBuffer);
    FrameBuffer *getFrameBuffer() const { return _frameBuffer.get(); }
    void setViewport(int x, int y, int width, int height);
    void setScissor(int x, int y, int width, int height);
    // flags: 1 colour, 2 depth, 4 stencil
    void clear(uint8_t flags, const float *rgba, double depth, int32_t stencil);

    // Next-state setters: recorded only, applied by the next draw.
    void enableBlend() { _nextState->blend = true; }
    void enableDepthTest() { _nextState->depthTest = true; }
    void enableDepthWrite() { _nextState->depthWrite = true; }
    void enableStencilTest() { _nextState->stencilTest = true; }
    void setBlendColor(uint32_t rgba) { _nextState->blendColor = rgba; }
    void setBlendColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void setBlendFunc(GLenum src, GLenum dst);
    void setBlendFuncSeparate(GLenum src, GLenum dst, GLenum srcAlpha, GLenum dstAlpha);
    void setBlendEquation(GLenum mode);
    void setBlendEquationSeparate(GLenum modeRGB, GLenum modeAlpha);
    void setDepthFunc(GLenum func) { _nextState->depthFunc = static_cast<uint16_t>(func); }
    void setStencilFunc(GLenum func, int32_t ref, int32_t mask);
    void setStencilFuncFront(GLenum func, int32_t ref, int32_t mask);
    void setStencilFuncBack(GLenum func, int32_t ref, int32_t mask);
    void setStencilOp(GLenum failOp, GLenum zFailOp, GLenum zPassOp, int32_t writeMask);
    void setStencilOpFront(GLenum failOp, GLenum zFailOp, GLenum zPassOp, int32_t writeMask);
    void setStencilOpBack(GLenum failOp, GLenum zFailOp, GLenum zPassOp, int32_t writeMask);
    void setCullMode(GLenum mode) { _nextState->cullMode = static_cast<uint16_t>(mode); }
    void setPrimitiveType(GLenum type) { _nextState->primitiveType = static_cast<uint16_t>(type); }
    void setVertexBuffer(int stream, VertexBuffer *buffer, int32_t startVertex = 0);
    void setIndexBuffer(IndexBuffer *buffer);
    void setProgram(Program *program);
    void setTexture(std::size_t nameHash, Texture *texture, int slot);
    void setTextureArray(std::size_t nameHash, const std::vector<Texture *> &textures, const std::vector<int> &slots);

    // Uniform values, kept by name hash (std::hash of the name) across draws and programs.
    void setUniform(std::size_t nameHash, const void *data, std::size_t bytes, bool isInt);
    void setUniformi(std::size_t nameHash, int32_t value);
    void setUniformiv(std::size_t nameHash, std::size_t count, const int32_t *values);
    void setUniformf(std::size_t nameHash, float value);
    void setUniformfv(std::size_t nameHash, std::size_t count, const float *values);
    void setUniformVec4(std::size_t nameHash, const Vec4 &value);
    void setUniformMat4(std::size_t nameHash, const Mat4 &value);

    // Commits the next state and draws count indices (with an index buffer) or vertices from base.
    // A draw that would read past the GL store of the index buffer or of a vertex stream is refused
    // with an error line, as are a negative count and a base above the signed range.
    void draw(std::size_t base, GLsizei count);

    // Bind again what the last draw committed, after an upload changed the binding.
    void restoreTexture(uint32_t unit);
    void restoreIndexBuffer();

    const GraphicsState &getNextState() const { return *_nextState; }
    const GraphicsState &getCurrentState() const { return *_currentState; }

private:
    struct Uniform {
        std::vector<uint8_t> bytes;
        bool dirty = true;
        bool isInt = false;
    };
    struct Caps {
        int maxVertexTextures = 0;
        int maxFragUniforms = 0;
        int maxTextureUnits = 0;
        int maxVertexAttributes = 0;
        int maxDrawBuffers = 0;
        int maxColorAttachments = 0;
    };

    void initStates();
    bool drawFitsBuffers(std::size_t base, GLsizei count) const;
    void commitBlendStates();
    void commitDepthStates();
    void commitStencilStates();
    void commitCullMode();
    void commitVertexBuffer();
    bool commitProgram();
    void commitTextures();
    void commitUniforms(bool programChanged);
    void applyBlendColor(uint32_t rgba);
    void applyStencilSet(const GraphicsState &state);
    void attachTarget(GLenum attachment, RenderTarget *target);

    int _vx = 0, _vy = 0, _vw = 0, _vh = 0;
    int _sx = 0, _sy = 0, _sw = 0, _sh = 0;
    uint32_t _drawCalls = 0;
    GLint _defaultFramebuffer = 0;
    Caps _caps;
    RefPtr<FrameBuffer> _frameBuffer;
    std::vector<int32_t> _enabledAttributes;
    std::vector<int32_t> _newAttributes;
    std::unordered_map<std::size_t, Uniform> _uniforms;
    std::unique_ptr<GraphicsState> _nextState;
    std::unique_ptr<GraphicsState> _currentState;
    uint32_t _cacheResetCount = 0;
};

} // namespace kelvo::renderer
