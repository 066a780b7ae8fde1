/*
 * Renders a scene as a list of views: each shadow-casting light contributes one and each camera
 * one, and the stage callbacks registered in init draw the items. render first sorts the lights
 * into per-type lists, requesting shadow views on the way, and then fills the camera views, so
 * shadow maps are drawn before a camera stage samples them. The stages read the light lists, the
 * define map and its hash as shared state that lasts until the next render, and renderCamera
 * relies on that. Uniform data is packed into pooled arrays that are recycled when the next frame
 * starts.
 */
#include "kelvo/renderer/scene/ForwardRenderer.h"

#include "kelvo/platform/Application.h"
#include "kelvo/renderer/scene/Config.h"
#include "kelvo/renderer/scene/KeyHash.h"

#include <algorithm>
#include <cstring>

namespace kelvo::renderer {

namespace {

// Bounds every packed light array: four lights of four floats fill the 16 floats of a pooled
// array, and four matrices of 16 floats fill the 64 of _shadowMatrices. Raising it means enlarging
// both, or the packing loops write past the end.
constexpr std::size_t kMaxLights = 4;

// Built-in uniform names, hashed once.
struct UniformHashes {
    std::size_t matView = stringHash("kl_matView");
    std::size_t matProj = stringHash("kl_matpProj");
    std::size_t matViewProj = stringHash("kl_matViewProj");
    std::size_t cameraPos = stringHash("kl_cameraPos");
    std::size_t dirLightDirection = stringHash("kl_dirLightDirection");
    std::size_t dirLightColor = stringHash("kl_dirLightColor");
    std::size_t pointLightPositionAndRange = stringHash("kl_pointLightPositionAndRange");
    std::size_t pointLightColor = stringHash("kl_pointLightColor");
    std::size_t spotLightDirection = stringHash("kl_spotLightDirection");
    std::size_t spotLightPositionAndRange = stringHash("kl_spotLightPositionAndRange");
    std::size_t spotLightColor = stringHash("kl_spotLightColor");
    std::size_t ambientColor = stringHash("kl_ambientColor");
    std::size_t shadowMap = stringHash("kl_shadow_map");
    std::size_t shadowLightViewProjMatrix = stringHash("kl_shadow_lightViewProjMatrix");
    std::size_t shadowInfo = stringHash("kl_shadow_info");
    std::size_t shadowMapLightViewProjMatrix = stringHash("kl_shadow_map_lightViewProjMatrix");
    std::size_t shadowMapInfo = stringHash("kl_shadow_map_info");
    std::size_t shadowMapBias = stringHash("kl_shadow_map_bias");
};

const UniformHashes &hashes() {
    static const UniformHashes instance;
    return instance;
}

// The order is tied to the counts array in updateDefines, which pairs the two by index; a name
// moved here would receive another light type's count.
const char *const kDefineNames[] = {"KL_NUM_DIR_LIGHTS", "KL_NUM_POINT_LIGHTS", "KL_NUM_SPOT_LIGHTS",
                                    "KL_NUM_AMBIENT_LIGHTS", "KL_NUM_SHADOW_LIGHTS"};

// Packs one light into four consecutive floats, so entry 2 takes indices 8 to 11. The index is not
// checked; callers keep it below kMaxLights.
void writeEntry(float *array, std::size_t i, const Vec3 &v, float w) {
    array[4 * i] = v.x;
    array[4 * i + 1] = v.y;
    array[4 * i + 2] = v.z;
    array[4 * i + 3] = w;
}

} // namespace

// All five names exist with count 0 from the start, so getDefines is complete even before a scene
// with lights has been rendered.
ForwardRenderer::ForwardRenderer() {
    for (const char *name : kDefineNames) {
        _defines[name] = Value(0);
    }
}

ForwardRenderer::~ForwardRenderer() {
    emptyLights();
    _sceneLights.clear();
    _defines.clear();
}

bool ForwardRenderer::init(DeviceGraphics *device, const std::vector<ProgramLib::Template> &templates,
                           Texture2D *defaultTexture, int /*width*/, int /*height*/) {
    BaseRenderer::init(device, templates, defaultTexture);
    Config::addStage("opaque");
    Config::addStage("shadowcast");
    Config::addStage("transparent");
    // The callbacks capture this, which ties them to this renderer's address. Their names are the
    // strings a view lists in its stages; updateLights asks for the shadow stage by the same
    // spelling.
    registerStage("opaque", [this](const View &view, std::vector<StageItem> &items) { opaqueStage(view, items); });
    registerStage("shadowcast", [this](const View &view, std::vector<StageItem> &items) { shadowStage(view, items); });
    registerStage("transparent",
                  [this](const View &view, std::vector<StageItem> &items) { transparentStage(view, items); });
    return true;
}

void ForwardRenderer::viewSize(int *width, int *height) {
    const Application *app = Application::getInstance();
    *width = app != nullptr ? static_cast<int>(app->getViewSize().x) : 0;
    *height = app != nullptr ? static_cast<int>(app->getViewSize().y) : 0;
}

void ForwardRenderer::render(Scene *scene) {
    if (scene == nullptr) {
        return;
    }
    _arrayPool.reset();
    // Has to come before updateLights, which already requests views for the shadows; resetting
    // later would drop them.
    resetFrame();
    updateLights(scene);
    scene->sortCameras();
    int width = 0;
    int height = 0;
    viewSize(&width, &height);
    for (Camera *camera : scene->cameras()) {
        camera->extractView(requestView(), width, height);
    }
    for (std::size_t i = 0; i < _views.size(); ++i) {
        BaseRenderer::render(*_views.get(i), scene);
    }
    // Left until the last view is done, because the views all draw from the same scene.
    scene->removeModels();
}

// Does not call updateLights, so the light lists, defines and shadow maps are those of the last
// render, and no shadow view is drawn.
void ForwardRenderer::renderCamera(Camera *camera, Scene *scene) {
    if (camera == nullptr || scene == nullptr) {
        return;
    }
    _arrayPool.reset();
    resetFrame();
    int width = 0;
    int height = 0;
    // A camera with its own frame buffer gets its view extracted for that target's size instead of
    // the window's.
    if (FrameBuffer *frameBuffer = camera->getFrameBuffer()) {
        width = frameBuffer->getWidth();
        height = frameBuffer->getHeight();
    } else {
        viewSize(&width, &height);
    }
    View *view = requestView();
    camera->extractView(view, width, height);
    BaseRenderer::render(*view, scene);
    scene->removeModels();
}

// _sceneLights is not touched here: updateLights overwrites it with assign, and the destructor
// clears it separately.
void ForwardRenderer::emptyLights() {
    _directionalLights.clear();
    _pointLights.clear();
    _spotLights.clear();
    _shadowLights.clear();
    _ambientLights.clear();
}

void ForwardRenderer::updateLights(Scene *scene) {
    static const std::vector<std::string> kShadowStages = {"shadowcast"};
    emptyLights();
    _sceneLights.assign(scene->lights().begin(), scene->lights().end());
    for (const RefPtr<Light> &light : _sceneLights) {
        // Must precede extractView: update replaces the shadow frame buffer, and the view keeps a
        // plain pointer to it. In the other order the view would point at the buffer just
        // released.
        light->update(_device.get());
        if (light->getShadowType() != 0) {
            // A shadow light is listed here and again under its type below, so it counts towards
            // two defines.
            _shadowLights.push_back(light);
            light->extractView(requestView(), kShadowStages);
        }
        switch (light->getType()) {
        case Light::DIRECTIONAL:
            _directionalLights.push_back(light);
            break;
        case Light::POINT:
            _pointLights.push_back(light);
            break;
        case Light::SPOT:
            _spotLights.push_back(light);
            break;
        case Light::AMBIENT:
            _ambientLights.push_back(light);
            break;
        // A light of another type still counts in _numLights but gets no uniforms and no type
        // define.
        default:
            break;
        }
    }
    if (!_sceneLights.empty()) {
        updateDefines();
    }
    _numLights = static_cast<uint32_t>(_sceneLights.size());
}

// With 1 directional, 6 point, 0 spot, 1 ambient and 2 shadow lights, the key is "16012", the
// capped key "14012", and the point light define becomes 4. Capped counts are one digit each, so
// every position in the hashed text belongs to one light type.
void ForwardRenderer::updateDefines() {
    const std::size_t counts[] = {_directionalLights.size(), _pointLights.size(), _spotLights.size(),
                                  _ambientLights.size(), _shadowLights.size()};
    std::string key;
    std::string cappedKey;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t capped = std::min(counts[i], kMaxLights);
        _defines[kDefineNames[i]] = Value(static_cast<int>(capped));
        key += std::to_string(counts[i]);
        cappedKey += std::to_string(capped);
    }
    _definesKey = std::move(key);
    // The programs differ only by the capped counts, and the uncapped text is ambiguous ("111000"
    // is 11 + 1 and 1 + 11), so the hash comes from what the shaders see.
    _definesHash = stringHash(cappedKey);
}

void ForwardRenderer::setCameraUniforms(const View &view) {
    const UniformHashes &h = hashes();
    _device->setUniformMat4(h.matView, view.matView);
    _device->setUniformMat4(h.matProj, view.matProj);
    _device->setUniformMat4(h.matViewProj, view.matViewProj);
    Vec3 position;
    view.getPosition(&position);
    const float cameraPos[4] = {position.x, position.y, position.z, 0};
    _device->setUniformfv(h.cameraPos, 4, cameraPos);
}

// Builds one block of four floats per light and attribute and uploads just the filled part: three
// point lights send 12 floats of positions and 12 of colors. Lights after the fourth of a type are
// ignored, in scene order. A type without lights uploads nothing.
void ForwardRenderer::setLightUniforms() {
    const UniformHashes &h = hashes();
    if (!_directionalLights.empty()) {
        // Both arrays are filled side by side, so the pool must hand out distinct ones until its
        // next reset.
        float *directions = _arrayPool.take()->data();
        float *colors = _arrayPool.take()->data();
        const std::size_t n = std::min(_directionalLights.size(), kMaxLights);
        for (std::size_t i = 0; i < n; ++i) {
            const Light &light = *_directionalLights[i];
            writeEntry(directions, i, light.getDirectionUniform(), 0);
            writeEntry(colors, i, light.getColorUniform(), 0);
        }
        _device->setUniformfv(h.dirLightDirection, 4 * n, directions);
        _device->setUniformfv(h.dirLightColor, 4 * n, colors);
    }
    if (!_pointLights.empty()) {
        float *positions = _arrayPool.take()->data();
        float *colors = _arrayPool.take()->data();
        const std::size_t n = std::min(_pointLights.size(), kMaxLights);
        for (std::size_t i = 0; i < n; ++i) {
            const Light &light = *_pointLights[i];
            // The range rides in the fourth float, so position and range share one uniform entry.
            writeEntry(positions, i, light.getPositionUniform(), light.getRange());
            writeEntry(colors, i, light.getColorUniform(), 0);
        }
        _device->setUniformfv(h.pointLightPositionAndRange, 4 * n, positions);
        _device->setUniformfv(h.pointLightColor, 4 * n, colors);
    }
    if (!_spotLights.empty()) {
        float *directions = _arrayPool.take()->data();
        float *positions = _arrayPool.take()->data();
        float *colors = _arrayPool.take()->data();
        const std::size_t n = std::min(_spotLights.size(), kMaxLights);
        for (std::size_t i = 0; i < n; ++i) {
            const Light &light = *_spotLights[i];
            writeEntry(directions, i, light.getDirectionUniform(), 0);
            writeEntry(positions, i, light.getPositionUniform(), light.getRange());
            writeEntry(colors, i, light.getColorUniform(), 0);
        }
        _device->setUniformfv(h.spotLightDirection, 4 * n, directions);
        _device->setUniformfv(h.spotLightPositionAndRange, 4 * n, positions);
        _device->setUniformfv(h.spotLightColor, 4 * n, colors);
    }
    if (!_ambientLights.empty()) {
        float *colors = _arrayPool.take()->data();
        const std::size_t n = std::min(_ambientLights.size(), kMaxLights);
        for (std::size_t i = 0; i < n; ++i) {
            writeEntry(colors, i, _ambientLights[i]->getColorUniform(), 0);
        }
        _device->setUniformfv(h.ambientColor, 4 * n, colors);
    }
}

void ForwardRenderer::setShadowLightUniforms() {
    const UniformHashes &h = hashes();
    float *info = _arrayPool.take()->data();
    const std::size_t n = std::min(_shadowLights.size(), kMaxLights);
    for (std::size_t i = 0; i < n; ++i) {
        const Light &light = *_shadowLights[i];
        // Light i owns floats 16 * i to 16 * i + 15; the fourth light ends at 63. The matrix is
        // the one Light::extractView stored when updateLights set up the shadow view, so it
        // matches what the shadow map was drawn with.
        std::memcpy(_shadowMatrices.data() + 16 * i, light.getViewProjMatrix().m, sizeof(float) * 16);
        info[4 * i] = light.getShadowMinDepth();
        info[4 * i + 1] = light.getShadowMaxDepth();
        info[4 * i + 2] = light.getShadowDepthScale();
        info[4 * i + 3] = light.getShadowDarkness();
    }
    _device->setUniformfv(h.shadowLightViewProjMatrix, 16 * n, _shadowMatrices.data());
    _device->setUniformfv(h.shadowInfo, 4 * n, info);
}

// The matrix comes from the view being drawn. A view without a shadow light uploads that alone,
// leaving the info and bias uniforms as they were.
void ForwardRenderer::setShadowMapUniforms(const Light *light, const View &view) {
    const UniformHashes &h = hashes();
    _device->setUniformMat4(h.shadowMapLightViewProjMatrix, view.matViewProj);
    if (light == nullptr) {
        return;
    }
    const float info[4] = {light->getShadowMinDepth(), light->getShadowMaxDepth(), light->getShadowDepthScale(),
                           light->getShadowDarkness()};
    _device->setUniformfv(h.shadowMapInfo, 4, info);
    _device->setUniformf(h.shadowMapBias, light->getShadowBias());
}

void ForwardRenderer::appendRendererDefines(StageItem &item) {
    // The list is the model's own; appended once, the renderer's map stays its last (and winning) entry.
    if (item.defines != nullptr && (item.defines->empty() || item.defines->back() != &_defines)) {
        // Just the pointer is stored, so light counts that change in a later frame show through
        // the entry already in the list.
        item.defines->push_back(&_defines);
    }
    // Mixed in on each call, even when the map was already listed. Call this once per item and
    // draw, since a second call would change the hash for the same defines.
    hash_combine(item.definesKeyHash, _definesHash);
}

void ForwardRenderer::drawStageItems(const View & /*view*/, std::vector<StageItem> &items) {
    if (_shadowLights.empty() && _numLights == 0) {
        for (const StageItem &item : items) {
            draw(item);
        }
        return;
    }
    const UniformHashes &h = hashes();
    for (StageItem &item : items) {
        // The two vectors are parallel: map i belongs to unit i. They are members so that their
        // storage is reused from item to item.
        _shadowMaps.clear();
        _shadowUnits.clear();
        for (const RefPtr<Light> &light : _shadowLights) {
            _shadowMaps.push_back(light->getShadowMap());
            _shadowUnits.push_back(nextTextureUnit());
        }
        _device->setTextureArray(h.shadowMap, _shadowMaps, _shadowUnits);
        appendRendererDefines(item);
        draw(item);
    }
}

void ForwardRenderer::opaqueStage(const View &view, std::vector<StageItem> &items) {
    // Uniforms are set once for the whole stage, ahead of the first draw; the shadow textures are
    // bound again for each item.
    setCameraUniforms(view);
    setLightUniforms();
    setShadowLightUniforms();
    drawStageItems(view, items);
}

void ForwardRenderer::transparentStage(const View &view, std::vector<StageItem> &items) {
    setCameraUniforms(view);
    setLightUniforms();
    setShadowLightUniforms();

    Vec3 cameraPosition;
    view.getPosition(&cameraPosition);
    Vec3 forward;
    view.getForward(&forward);
    for (StageItem &item : items) {
        Vec3 position;
        // A model without a node is measured from the default position.
        if (NodeProxy *node = item.model->getNode()) {
            node->computeWorldPosition(&position);
        }
        Vec3 offset;
        Vec3::subtract(position, cameraPosition, &offset);
        // The cast drops the fraction: distances of 7.2 and 7.9 along the forward vector both give
        // -7, and the tie is left to the stable sort.
        item.sortKey = static_cast<int32_t>(-Vec3::dot(offset, forward));
    }
    // Stable: items with equal keys keep their collection order, so they never swap between frames.
    std::stable_sort(items.begin(), items.end(), compareTransparentItems);
    drawStageItems(view, items);
}

void ForwardRenderer::shadowStage(const View &view, std::vector<StageItem> &items) {
    setShadowMapUniforms(view.shadowLight, view);
    for (StageItem &item : items) {
        // An item is drawn into the shadow map only if its define list holds a true
        // KL_SHADOW_CASTING; a missing list or define skips it.
        const Value *casting =
            item.defines != nullptr ? ProgramLib::getValueFromDefineList("KL_SHADOW_CASTING", *item.defines) : nullptr;
        if (casting != nullptr && casting->asBool()) {
            appendRendererDefines(item);
            draw(item);
        }
    }
}

// Higher layer first, then more passes, then the larger sort key: layer 2 with key -9 still
// precedes layer 1 with key -3. Equal items compare false both ways, which the strict ordering of
// std::stable_sort requires.
bool ForwardRenderer::compareTransparentItems(const StageItem &a, const StageItem &b) {
    const int32_t layerA = a.technique->getLayer();
    const int32_t layerB = b.technique->getLayer();
    if (layerA != layerB) {
        return layerA > layerB;
    }
    const std::size_t passesA = a.technique->getPasses().size();
    const std::size_t passesB = b.technique->getPasses().size();
    if (passesA != passesB) {
        return passesA > passesB;
    }
    return a.sortKey > b.sortKey;
}

} // namespace kelvo::renderer
