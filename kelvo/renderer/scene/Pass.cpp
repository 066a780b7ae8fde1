/*
 * Fills in the state of one draw and makes no GL calls itself. Each setter overwrites a whole
 * group of fields with the values as given. The constructor goes through setProgramName, so the
 * name and its hash agree from the start; ProgramLib hashes template names with the same
 * stringHash, which is how a pass's hash finds its template.
 */
#include "kelvo/renderer/scene/Pass.h"

#include "kelvo/renderer/scene/KeyHash.h"

namespace kelvo::renderer {

namespace {

// The reference is kept as a signed 32-bit value, so 5 stays 5 while 0xFFFFFFFF becomes -1.
Pass::StencilFace makeFace(uint16_t func, uint32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp,
                           uint16_t zPassOp, uint8_t writeMask) {
    Pass::StencilFace face;
    face.func = func;
    face.ref = static_cast<int32_t>(ref);
    face.mask = mask;
    face.failOp = failOp;
    face.zFailOp = zFailOp;
    face.zPassOp = zPassOp;
    face.writeMask = writeMask;
    return face;
}

} // namespace

Pass::Pass(const std::string &programName) {
    setProgramName(programName);
}

void Pass::setProgramName(const std::string &name) {
    _programName = name;
    _programNameHash = stringHash(name);
}

void Pass::setBlend(uint16_t equation, uint16_t srcFactor, uint16_t dstFactor, uint16_t alphaEquation,
                    uint16_t srcAlphaFactor, uint16_t dstAlphaFactor, uint32_t color) {
    // No setter clears this again; only copy can, from a pass that has blending off.
    _blend = true;
    _blendEq = equation;
    _blendSrc = srcFactor;
    _blendDst = dstFactor;
    _blendAlphaEq = alphaEquation;
    _blendSrcAlpha = srcAlphaFactor;
    _blendDstAlpha = dstAlphaFactor;
    _blendColor = color;
}

// Unlike the blend and stencil setters, this one switches nothing on by itself: both switches come
// from the arguments.
void Pass::setDepth(bool depthTest, bool depthWrite, uint16_t depthFunc) {
    _depthTest = depthTest;
    _depthWrite = depthWrite;
    _depthFunc = depthFunc;
}

void Pass::setStencilFront(uint16_t func, uint32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp,
                           uint16_t zPassOp, uint8_t writeMask) {
    _stencilTest = true;
    _stencilFront = makeFace(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
}

void Pass::setStencilBack(uint16_t func, uint32_t ref, uint8_t mask, uint16_t failOp, uint16_t zFailOp,
                          uint16_t zPassOp, uint8_t writeMask) {
    _stencilTest = true;
    _stencilBack = makeFace(func, ref, mask, failOp, zFailOp, zPassOp, writeMask);
}

// Goes field by field and leaves the Ref base alone. A field added to the class must be added here
// too, or the target keeps its old value.
void Pass::copy(const Pass &other) {
    _blend = other._blend;
    _blendEq = other._blendEq;
    _blendAlphaEq = other._blendAlphaEq;
    _blendSrc = other._blendSrc;
    _blendDst = other._blendDst;
    _blendSrcAlpha = other._blendSrcAlpha;
    _blendDstAlpha = other._blendDstAlpha;
    _blendColor = other._blendColor;
    _depthTest = other._depthTest;
    _depthWrite = other._depthWrite;
    _depthFunc = other._depthFunc;
    _stencilTest = other._stencilTest;
    _stencilFront = other._stencilFront;
    _stencilBack = other._stencilBack;
    _cullMode = other._cullMode;
    _programName = other._programName;
    _programNameHash = other._programNameHash;
}

} // namespace kelvo::renderer
