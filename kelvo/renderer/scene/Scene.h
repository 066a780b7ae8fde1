#pragma once
// What the forward renderer draws: the cameras and lights scripts made, extra views, and the models
// the batcher produced for this frame. Main thread only.
#include "kelvo/renderer/scene/Camera.h"
#include "kelvo/renderer/scene/Light.h"
#include "kelvo/renderer/scene/View.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::renderer {

class Model;

class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    // Append and retain; duplicates are allowed.
    void addCamera(Camera *camera);
    void addLight(Light *light);
    void addView(View *view);
    // Remove and release the first occurrence, if any.
    void removeCamera(Camera *camera);
    void removeLight(Light *light);
    void removeView(View *view);

    // Null past the end.
    Camera *getCamera(uint32_t index) const;
    Light *getLight(uint32_t index) const;
    uint32_t getCameraCount() const { return static_cast<uint32_t>(_cameras.size()); }
    uint32_t getLightCount() const { return static_cast<uint32_t>(_lights.size()); }
    // Copies whose entries hold their own references.
    std::vector<RefPtr<Camera>> getCameras() const { return {_cameras.begin(), _cameras.end()}; }
    std::vector<RefPtr<Light>> getLights() const { return {_lights.begin(), _lights.end()}; }
    const std::vector<Camera *> &cameras() const { return _cameras; }
    const std::vector<Light *> &lights() const { return _lights; }
    const std::vector<View *> &views() const { return _views; }

    // By ascending priority; equal priorities keep no particular order.
    void sortCameras();
    void setDebugCamera(Camera *camera) { _debugCamera = camera; }
    Camera *getDebugCamera() const { return _debugCamera.get(); }

    // Models of the current frame, not retained.
    void addModel(Model *model) { _models.push_back(model); }
    void removeModels() { _models.clear(); }
    const std::vector<Model *> &getModels() const { return _models; }
    // Every model of the frame becomes visible to every view.
    void reset();

private:
    std::vector<Camera *> _cameras; // retained
    std::vector<Light *> _lights;   // retained
    std::vector<Model *> _models;
    std::vector<View *> _views; // retained
    RefPtr<Camera> _debugCamera;
};

} // namespace kelvo::renderer
