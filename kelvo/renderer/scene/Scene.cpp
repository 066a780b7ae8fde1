/*
 * Keeps the cameras, lights and views of a scene in plain pointer lists that hold one reference
 * per entry, so an object added twice needs two removals to be let go. The three helpers below do
 * the counting for every list alike. Models stay outside it: their list is borrowed and the
 * destructor leaves them alone.
 */
#include "kelvo/renderer/scene/Scene.h"

#include "kelvo/renderer/scene/Model.h"

#include <algorithm>

namespace kelvo::renderer {

namespace {

template <class T> void addRetained(std::vector<T *> &list, T *object) {
    if (object == nullptr) {
        return;
    }
    object->retain();
    list.push_back(object);
}

// A pointer that isn't in the list, null included, is only compared and never dereferenced, so no
// reference is given back for it.
template <class T> void removeFirst(std::vector<T *> &list, T *object) {
    auto found = std::find(list.begin(), list.end(), object);
    if (found != list.end()) {
        list.erase(found);
        object->release();
    }
}

template <class T> void releaseAll(std::vector<T *> &list) {
    for (T *object : list) {
        object->release();
    }
    list.clear();
}

} // namespace

Scene::Scene() {
    _models.reserve(500);
}

Scene::~Scene() {
    releaseAll(_cameras);
    releaseAll(_lights);
    releaseAll(_views);
}

void Scene::addCamera(Camera *camera) {
    addRetained(_cameras, camera);
}

void Scene::addLight(Light *light) {
    addRetained(_lights, light);
}

void Scene::addView(View *view) {
    addRetained(_views, view);
}

void Scene::removeCamera(Camera *camera) {
    removeFirst(_cameras, camera);
}

void Scene::removeLight(Light *light) {
    removeFirst(_lights, light);
}

void Scene::removeView(View *view) {
    removeFirst(_views, view);
}

Camera *Scene::getCamera(uint32_t index) const {
    return index < _cameras.size() ? _cameras[index] : nullptr;
}

Light *Scene::getLight(uint32_t index) const {
    return index < _lights.size() ? _lights[index] : nullptr;
}

// Moves pointers only, so counts stay as they are, but an index used with getCamera may name
// another camera afterwards.
void Scene::sortCameras() {
    std::sort(_cameras.begin(), _cameras.end(),
              [](const Camera *a, const Camera *b) { return a->getPriority() < b->getPriority(); });
}

void Scene::reset() {
    for (Model *model : _models) {
        // -1 has every bit set.
        model->setCullingMask(-1);
    }
}

} // namespace kelvo::renderer
