#pragma once
// The frame: lights gathered and their shadow views, one view per camera in priority order, and the
// "opaque", "shadowcast" and "transparent" stages with the built-in "kl_" uniforms and the light-count
// "KL_" defines. Main thread only.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/scene/BaseRenderer.h"
#include "kelvo/renderer/scene/Camera.h"
#include "kelvo/renderer/scene/Light.h"

#include <array>
#include <string>
#include <vector>

namespace kelvo::renderer {

class ForwardRenderer : public BaseRenderer {
public:
    ForwardRenderer();
    ~ForwardRenderer() override;

    // The three-argument base init, then the three stages; the size does not change the outcome.
    bool init(DeviceGraphics *device, const std::vector<ProgramLib::Template> &templates, Texture2D *defaultTexture,
              int width, int height);

    // Lights and shadow views, then every camera in priority order; empties the frame's model list.
    void render(Scene *scene);
    // One camera, without the light pass; empties the frame's model list.
    void renderCamera(Camera *camera, Scene *scene);

    const std::string &getDefinesKey() const { return _definesKey; }
    const ValueMap &getDefines() const { return _defines; }

protected:
    using Array16 = std::array<float, 16>;

    void updateLights(Scene *scene);
    void updateDefines();
    void setLightUniforms();
    void setShadowLightUniforms();
    void setShadowMapUniforms(const Light *light, const View &view);
    void appendRendererDefines(StageItem &item);
    void drawStageItems(const View &view, std::vector<StageItem> &items);
    void opaqueStage(const View &view, std::vector<StageItem> &items);
    void shadowStage(const View &view, std::vector<StageItem> &items);
    void transparentStage(const View &view, std::vector<StageItem> &items);
    void setCameraUniforms(const View &view);
    static bool compareTransparentItems(const StageItem &a, const StageItem &b);
    static void viewSize(int *width, int *height);

    std::vector<RefPtr<Light>> _directionalLights;
    std::vector<RefPtr<Light>> _pointLights;
    std::vector<RefPtr<Light>> _spotLights;
    std::vector<RefPtr<Light>> _shadowLights;
    std::vector<RefPtr<Light>> _ambientLights;
    std::vector<RefPtr<Light>> _sceneLights; // this frame's retained copy of the scene's list
    ReusePool<Array16> _arrayPool{8};
    uint32_t _numLights = 0;

private:
    void emptyLights();

    std::array<float, 64> _shadowMatrices{}; // up to four shadow lights
    std::vector<Texture *> _shadowMaps;
    std::vector<int> _shadowUnits;
};

} // namespace kelvo::renderer
