/*
 * Renders a scene for one view by clearing the target, collecting draw items from the models the
 * view sees, sorting them into the view's stages and handing each stage's list to its registered
 * callback. draw issues one such item: it sets the matrices and the effect's properties as
 * uniforms, then draws once for each pass whose program is found. The device, the program library
 * and the default texture come from init, and render does nothing without a device. Draw items,
 * stage infos and views come from pools that are reset and filled again, so pointers into them do
 * not outlast the next reset.
 */
#include "kelvo/renderer/scene/BaseRenderer.h"

#include "kelvo/renderer/gfx/RendererLog.h"
#include "kelvo/renderer/scene/Config.h"
#include "kelvo/renderer/scene/KeyHash.h"
#include "kelvo/renderer/scene/StencilManager.h"

namespace kelvo::renderer {

namespace {

const std::size_t kMatWorld = stringHash("kl_matWorld");
const std::size_t kMatWorldIT = stringHash("kl_matWorldIT");

Technique *techniqueForStage(const Effect *effect, int32_t stageID) {
    // A stage id of -1 has all bits set and would match any technique with a stage, so it is
    // turned away before the bit test.
    if (effect == nullptr || stageID == -1) {
        return nullptr;
    }
    // The first match wins, so the order of techniques in the effect decides when several share a
    // stage.
    for (Technique *technique : effect->getTechniques()) {
        if (technique != nullptr && (technique->getStageIDs() & stageID) != 0) {
            return technique;
        }
    }
    return nullptr;
}

} // namespace

BaseRenderer::BaseRenderer() = default;

BaseRenderer::~BaseRenderer() {
    dropProgramLib();
}

// The observer runs while the library still exists, so it can let go of whatever it keeps for that
// pointer. Both init and the destructor come through here, which is why the library should not be
// reset directly.
void BaseRenderer::dropProgramLib() {
    if (_programLib != nullptr && s_programLibDropObserver != nullptr) {
        s_programLibDropObserver(_programLib.get());
    }
    _programLib.reset();
}

bool BaseRenderer::init(DeviceGraphics *device, const std::vector<ProgramLib::Template> &templates) {
    _device = device;
    dropProgramLib();
    _programLib = std::make_unique<ProgramLib>(device, templates);
    // The old pointer came from the library just dropped.
    _program = nullptr;
    return true;
}

bool BaseRenderer::init(DeviceGraphics *device, const std::vector<ProgramLib::Template> &templates,
                        Texture2D *defaultTexture) {
    // Set before the shared init, which leaves the default texture alone.
    _defaultTexture = defaultTexture;
    return init(device, templates);
}

void BaseRenderer::registerStage(const std::string &name, const StageCallback &callback) {
    // emplace does not overwrite, so the first callback registered under a name stays.
    _stageCallbacks.emplace(name, callback);
}

void BaseRenderer::render(const View &view, const Scene *scene) {
    if (!_device || scene == nullptr) {
        return;
    }
    // The frame buffer is bound before the clear, which acts on the bound target.
    _device->setFrameBuffer(view.frameBuffer);
    _device->setViewport(static_cast<int>(view.rect.origin.x), static_cast<int>(view.rect.origin.y),
                         static_cast<int>(view.rect.size.width), static_cast<int>(view.rect.size.height));
    float color[4] = {0, 0, 0, 0};
    // Bit 0 asks for the colour to be cleared; without it the zeros are passed along and the other
    // flags still reach the device.
    if (view.clearFlags & 1) {
        color[0] = view.color.r;
        color[1] = view.color.g;
        color[2] = view.color.b;
        color[3] = view.color.a;
    }
    _device->clear(view.clearFlags, color, static_cast<double>(view.depth), view.stencil);

    _drawItems.reset();
    for (Model *model : scene->getModels()) {
        const int32_t mask = model->getCullingMask();
        // By ID, one shared bit is enough: mask 4 is seen by a view with cullingMask 6 but not by
        // one with 3. Otherwise only a model with all bits set is seen.
        const bool seen = view.cullingByID ? (mask & view.cullingMask) != 0 : mask == -1;
        if (seen) {
            model->extractDrawItem(*_drawItems.take());
        }
    }

    _stageInfos.reset();
    for (const std::string &stage : view.stages) {
        StageInfo *info = _stageInfos.take();
        info->stage = stage;
        // The info comes from a pool and may still hold the items of an earlier render.
        info->items.clear();
        const int32_t stageID = Config::getStageID(stage);
        // An item joins each stage for which its effect has a technique, so one model can be drawn
        // in several stages and with a different technique in each. Items without an effect join
        // none.
        for (std::size_t i = 0; i < _drawItems.size(); ++i) {
            DrawItem *item = _drawItems.get(i);
            Technique *technique = techniqueForStage(item->effect, stageID);
            if (technique != nullptr) {
                info->items.push_back({item->model, item->ia, item->effect, technique, item->defines,
                                       item->definesKeyHash, item->uniforms, -1});
            }
        }
    }
    // Callbacks run in the order of view.stages, and only after all the lists are complete. A
    // stage without a callback is passed over.
    for (std::size_t i = 0; i < _stageInfos.size(); ++i) {
        StageInfo *info = _stageInfos.get(i);
        auto callback = _stageCallbacks.find(info->stage);
        if (callback != _stageCallbacks.end()) {
            callback->second(view, info->items);
        }
    }
}

void BaseRenderer::draw(const StageItem &item) {
    const Mat4 &world = item.model->getWorldMatrix();
    _device->setUniformMat4(kMatWorld, world);
    _tmpMat4 = world;
    // The inverse transpose keeps normals perpendicular to their surface under uneven scaling: a
    // scale of 2 along x becomes 0.5. It is worked out in a member copy, so the model's matrix is
    // not touched.
    _tmpMat4.inverse();
    MathUtil::transposeMatrix(_tmpMat4.m, _tmpMat4.m);
    _device->setUniformMat4(kMatWorldIT, _tmpMat4);

    // Properties belong to the item and not to a pass, so they are set once ahead of the loop and
    // shared by all its passes. When two maps hold the same name, the later map is applied last.
    if (item.uniforms != nullptr) {
        for (PropertyMap *properties : *item.uniforms) {
            for (auto &entry : *properties) {
                setProperty(entry.second);
            }
        }
    }

    const VertexInputBinding &ia = *item.ia;
    static const DefineList kNoDefines;
    // The mask stage the model was batched in replaces the stencil of its effect's opaque passes,
    // so an effect shared inside and outside a mask is clipped only inside.
    const StencilState &stencil = item.model->getStencilState();
    const bool masked = stencil.mode != StencilState::Mode::Keep && item.effect != nullptr &&
                        item.effect->getTechnique("opaque") == item.technique;
    for (Pass *pass : item.technique->getPasses()) {
        _device->setVertexBuffer(0, ia.getVertexBuffer(), 0);
        if (ia.getIndexBuffer() != nullptr) {
            _device->setIndexBuffer(ia.getIndexBuffer());
        }
        _device->setPrimitiveType(ia.getPrimitiveType());

        // The program depends on the pass's name and the item's defines together, so the same pass
        // can run different programs for different items.
        _program = _programLib->getProgram(pass->getProgramNameHash(), item.definesKeyHash,
                                           item.defines != nullptr ? *item.defines : kNoDefines);
        if (_program == nullptr) {
            continue; // no template of that name: nothing to draw with
        }
        _device->setProgram(_program);
        _device->setCullMode(pass->getCullMode());
        if (pass->getBlend()) {
            _device->enableBlend();
            _device->setBlendFuncSeparate(pass->getBlendSrc(), pass->getBlendDst(), pass->getBlendSrcAlpha(),
                                          pass->getBlendDstAlpha());
            _device->setBlendEquationSeparate(pass->getBlendEq(), pass->getBlendAlphaEq());
            _device->setBlendColor(pass->getBlendColor());
        }
        if (pass->getDepthTest()) {
            _device->enableDepthTest();
            _device->setDepthFunc(pass->getDepthFunc());
        }
        if (pass->getDepthWrite()) {
            _device->enableDepthWrite();
        }
        if (masked) {
            // A masked item whose mode is not On gets no stencil test here, and the pass's own
            // stencil settings are not consulted either.
            if (stencil.mode == StencilState::Mode::On) {
                _device->enableStencilTest();
                _device->setStencilFuncFront(stencil.func, stencil.ref, stencil.readMask);
                _device->setStencilOpFront(stencil.failOp, stencil.zFailOp, stencil.zPassOp, stencil.writeMask);
                _device->setStencilFuncBack(stencil.func, stencil.ref, stencil.readMask);
                _device->setStencilOpBack(stencil.failOp, stencil.zFailOp, stencil.zPassOp, stencil.writeMask);
            }
        } else if (pass->getStencilTest()) {
            const Pass::StencilFace &front = pass->getStencilFront();
            const Pass::StencilFace &back = pass->getStencilBack();
            _device->enableStencilTest();
            _device->setStencilFuncFront(front.func, front.ref, front.mask);
            _device->setStencilOpFront(front.failOp, front.zFailOp, front.zPassOp, front.writeMask);
            _device->setStencilFuncBack(back.func, back.ref, back.mask);
            _device->setStencilOpBack(back.failOp, back.zFailOp, back.zPassOp, back.writeMask);
        }
        _device->draw(static_cast<std::size_t>(ia.getStart()), static_cast<GLsizei>(ia.getPrimitiveCount()));
        // The draw is done, so the next item's textures start again from unit 0.
        _usedTextureUnits = 0;
    }
}

// Sends one effect parameter to the device, filling in a default when it has no value. The
// parameter is taken by reference because that default is written back into the caller's map.
void BaseRenderer::setProperty(Technique::Parameter &parameter) {
    using Type = Technique::Parameter::Type;
    const Type type = parameter.getType();
    if (type == Type::UNKNOWN) {
        rendererLog("W/renderer (209): Failed to set technique property, type unknown\n");
        return;
    }
    if (!parameter.hasValue()) {
        // The default stays in the map, so the substitution is made once.
        parameter = Technique::Parameter(parameter.getName(), type);
        if (type == Type::TEXTURE_2D && _defaultTexture) {
            parameter.setTexture(_defaultTexture.get());
        }
    }
    // Checked again because not every type gets a value from the substitution; such a parameter is
    // skipped and the rest of the item goes on.
    if (!parameter.hasValue()) {
        rendererLog("W/renderer (225): Failed to set technique property %s, value not found\n",
                    parameter.getName().c_str());
        return;
    }
    if (parameter.isTexture()) {
        if (parameter.getCount() == 1) {
            Texture *texture = parameter.getTexture();
            // A single texture may be stored as an array of one, in which case the plain texture
            // is null.
            if (texture == nullptr) {
                texture = parameter.getTextureArray().front();
            }
            _device->setTexture(parameter.getHashName(), texture, nextTextureUnit());
        } else if (parameter.getCount() > 1) {
            const std::vector<Texture *> textures = parameter.getTextureArray();
            std::vector<int> units(textures.size());
            for (int &unit : units) {
                // Each texture takes a unit of its own: with one unit already in use, an array of
                // three gets 1, 2 and 3.
                unit = nextTextureUnit();
            }
            _device->setTextureArray(parameter.getHashName(), textures, units);
        }
        return;
    }
    // INT3 is integer data too: sent as floats its bits would be read as float values.
    const bool isInt = type == Type::INT || type == Type::INT2 || type == Type::INT3 || type == Type::INT4;
    _device->setUniform(parameter.getHashName(), parameter.getValue(), parameter.getBytes(), isInt);
}

// Hands out units in rising order. Going past the device's limit is logged but not refused: with a
// limit of 8, the ninth request logs and still returns 8. Without a device the limit is 0, so each
// request logs.
int32_t BaseRenderer::nextTextureUnit() {
    const int32_t maxUnits = _device ? _device->getCapacityMaxTextureUnits() : 0;
    if (_usedTextureUnits >= maxUnits) {
        rendererLog("W/renderer (371): Trying to use %d texture uints while this GPU only supports %d\n",
                    _usedTextureUnits, maxUnits);
    }
    return _usedTextureUnits++;
}

// Returns the views and stage infos to their pools, so a View from requestView must not be used
// after this call.
void BaseRenderer::resetFrame() {
    _views.reset();
    _stageInfos.reset();
}

View *BaseRenderer::requestView() {
    return _views.take();
}

} // namespace kelvo::renderer
