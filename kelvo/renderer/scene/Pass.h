#pragma once
// One draw of a technique: the shader template it draws with and its cull, blend, depth and stencil
// state. Main thread only.
#include "kelvo/base/Ref.h"

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvo::renderer {

class Pass : public Ref {
public:
    Pass() = default;
    explicit Pass(const std::string &programName);

    void setCullMode(uint16_t mode) { _cullMode = mode; }
    // Stores the seven values and turns blending on.
    void setBlend(uint16_t equation, uint16_t srcFactor, uint16_t dstFactor, uint16_t alphaEquation,
                  uint16_t srcAlphaFactor, uint16_t dstAlphaFactor, uint32_t color);
    void setDepth(bool depthTest, bool depthWrite, uint16_t depthFunc);
    // Each stores that face's values and turns the stencil test on.
    void setStencilFront(uint16_t func, uint32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp,
                         uint8_t writeMask);
    void setStencilBack(uint16_t func, uint32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp, uint16_t zPassOp,
                        uint8_t writeMask);
    void disableStencilTest() { _stencilTest = false; }
    void setStencilTest(bool on) { _stencilTest = on; }
    bool getStencilTest() const { return _stencilTest; }

    const std::string &getProgramName() const { return _programName; }
    std::size_t getProgramNameHash() const { return _programNameHash; }
    // The name and its hash change together, so the pass draws with the new template.
    void setProgramName(const std::string &name);

    // Every state field, the program name and its hash.
    void copy(const Pass &other);

    uint16_t getCullMode() const { return _cullMode; }
    bool getBlend() const { return _blend; }
    uint16_t getBlendEq() const { return _blendEq; }
    uint16_t getBlendAlphaEq() const { return _blendAlphaEq; }
    uint16_t getBlendSrc() const { return _blendSrc; }
    uint16_t getBlendDst() const { return _blendDst; }
    uint16_t getBlendSrcAlpha() const { return _blendSrcAlpha; }
    uint16_t getBlendDstAlpha() const { return _blendDstAlpha; }
    uint32_t getBlendColor() const { return _blendColor; }
    bool getDepthTest() const { return _depthTest; }
    bool getDepthWrite() const { return _depthWrite; }
    uint16_t getDepthFunc() const { return _depthFunc; }

    struct StencilFace {
        int32_t ref = 0;
        uint16_t func = GL_ALWAYS;
        uint16_t failOp = GL_KEEP;
        uint16_t zFailOp = GL_KEEP;
        uint16_t zPassOp = GL_KEEP;
        uint8_t writeMask = 0xFF;
        uint8_t mask = 0xFF;
    };
    const StencilFace &getStencilFront() const { return _stencilFront; }
    const StencilFace &getStencilBack() const { return _stencilBack; }

private:
    bool _blend = false;
    uint16_t _blendEq = GL_FUNC_ADD;
    uint16_t _blendAlphaEq = GL_FUNC_ADD;
    uint16_t _blendSrc = GL_SRC_ALPHA;
    uint16_t _blendDst = GL_ONE_MINUS_SRC_ALPHA;
    uint16_t _blendSrcAlpha = GL_SRC_ALPHA;
    uint16_t _blendDstAlpha = GL_ONE_MINUS_SRC_ALPHA;
    uint32_t _blendColor = 0xFFFFFFFF; // 0xRRGGBBAA
    bool _depthTest = false;
    bool _depthWrite = false;
    uint16_t _depthFunc = GL_LESS;
    bool _stencilTest = false;
    StencilFace _stencilFront;
    StencilFace _stencilBack;
    uint16_t _cullMode = GL_BACK; // 0 = no culling
    std::string _programName;
    std::size_t _programNameHash = 0;
};

} // namespace kelvo::renderer
