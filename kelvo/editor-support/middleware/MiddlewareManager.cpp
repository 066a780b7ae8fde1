#include "kelvo/editor-support/middleware/MiddlewareManager.h"

#include <algorithm>

namespace kelvo::middleware {

namespace {
MiddlewareManager *s_instance = nullptr;
} // namespace

MiddlewareManager *MiddlewareManager::getInstance() {
    if (s_instance == nullptr) {
        s_instance = new MiddlewareManager();
    }
    return s_instance;
}

void MiddlewareManager::destroyInstance() {
    delete s_instance;
    s_instance = nullptr;
}

template <class Tick> void MiddlewareManager::runLoop(bool &flag, Tick tick) {
    flag = true;
    // Objects appended during the loop are not ticked until the next one.
    const std::size_t count = _updateList.size();
    for (std::size_t i = 0; i < count && i < _updateList.size(); ++i) {
        IMiddleware *object = _updateList[i];
        if (!pendingRemoval(object)) {
            tick(object);
        }
    }
    flag = false;
}

void MiddlewareManager::update(float deltaTime) {
    runLoop(_isUpdating, [deltaTime](IMiddleware *object) { object->update(deltaTime); });
    applyRemovals();
}

void MiddlewareManager::render(float deltaTime) {
    runLoop(_isRendering, [deltaTime](IMiddleware *object) { object->render(deltaTime); });
    applyRemovals();
}

void MiddlewareManager::addTimer(IMiddleware *object) {
    if (std::find(_updateList.begin(), _updateList.end(), object) != _updateList.end()) {
        return;
    }
    std::erase(_removeList, object);
    _updateList.push_back(object);
}

void MiddlewareManager::removeTimer(IMiddleware *object) {
    if (_isUpdating || _isRendering) {
        _removeList.push_back(object);
        return;
    }
    auto it = std::find(_updateList.begin(), _updateList.end(), object);
    if (it != _updateList.end()) {
        _updateList.erase(it);
    }
}

bool MiddlewareManager::pendingRemoval(const IMiddleware *object) const {
    return std::find(_removeList.begin(), _removeList.end(), object) != _removeList.end();
}

void MiddlewareManager::applyRemovals() {
    for (IMiddleware *object : _removeList) {
        auto it = std::find(_updateList.begin(), _updateList.end(), object);
        if (it != _updateList.end()) {
            _updateList.erase(it);
        }
    }
    _removeList.clear();
}

} // namespace kelvo::middleware
