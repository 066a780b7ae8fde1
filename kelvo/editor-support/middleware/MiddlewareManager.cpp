/*
 * Drives registered objects through two loops per frame and keeps one mesh buffer per vertex
 * format. Both update and render go through runLoop, then apply the removals queued meanwhile,
 * then call finishLoop. Rendering also brackets its loop with a reset and an upload of the mesh
 * buffers. The lists hold plain pointers without ownership, so an object must call removeTimer
 * before it is freed.
 */
#include "kelvo/editor-support/middleware/MiddlewareManager.h"

#include "kelvo/editor-support/middleware/MeshBuffer.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/BindingHelpers.h"

#include <algorithm>

namespace kelvo::middleware {

namespace {
MiddlewareManager *s_instance = nullptr;
uint8_t s_moduleID = 0;

void eraseFirst(std::vector<IMiddleware *> &list, const IMiddleware *object) {
    auto it = std::find(list.begin(), list.end(), object);
    if (it != list.end()) {
        list.erase(it);
    }
}
} // namespace

MiddlewareManager *MiddlewareManager::getInstance() {
    if (s_instance == nullptr) {
        s_instance = new MiddlewareManager();
    }
    return s_instance;
}

void MiddlewareManager::destroyInstance() {
    if (s_instance == nullptr) {
        return;
    }
    // A script callback inside the singleton's own loop: the loop still reads its lists.
    if (s_instance->_loopDepth > 0) {
        s_instance->_destroyPending = true;
        return;
    }
    MiddlewareManager *dying = s_instance;
    // Cleared before the deletion, so a getInstance call made meanwhile creates a new manager
    // instead of returning the dying one.
    s_instance = nullptr;
    // A script may still hold the manager's wrapper: its calls fail from now on.
    se::unbindWrapperOf(dying);
    delete dying;
}

uint8_t MiddlewareManager::generateModuleID() {
    return ++s_moduleID;
}

MiddlewareManager::~MiddlewareManager() {
    for (auto &[format, buffer] : _mbMap) {
        delete buffer;
    }
}

template <class Tick> void MiddlewareManager::runLoop(bool &flag, Tick tick) {
    flag = true;
    // Objects appended during the loop are not ticked until the next one.
    const std::size_t count = _updateList.size();
    // The second bound stops the loop from reading past the end if the list gets shorter during a
    // tick.
    for (std::size_t i = 0; i < count && i < _updateList.size(); ++i) {
        IMiddleware *object = _updateList[i];
        // Compares pointers only, so an object freed after its removeTimer call in this loop is
        // not touched.
        if (!pendingRemoval(object)) {
            tick(object);
        }
    }
    flag = false;
}

void MiddlewareManager::update(float deltaTime) {
    ++_loopDepth;
    runLoop(_isUpdating, [deltaTime](IMiddleware *object) { object->update(deltaTime); });
    applyRemovals();
    finishLoop();
}

void MiddlewareManager::render(float deltaTime) {
    ++_loopDepth;
    for (auto &[format, buffer] : _mbMap) {
        buffer->reset();
    }
    runLoop(_isRendering, [deltaTime](IMiddleware *object) { object->render(deltaTime); });
    // Pages that filled up were uploaded during the loop; this sends the last one. A buffer first
    // requested during the loop is in the map by now and is included.
    for (auto &[format, buffer] : _mbMap) {
        buffer->uploadIB();
        buffer->uploadVB();
    }
    applyRemovals();
    finishLoop();
}

// May delete this manager, so it must be the last step of update and render. The depth is a count
// because a tick can call either of them again; only the outermost call reaches 0.
void MiddlewareManager::finishLoop() {
    if (--_loopDepth == 0 && _destroyPending && this == s_instance) {
        _destroyPending = false;
        destroyInstance();
    }
}

void MiddlewareManager::addTimer(IMiddleware *object) {
    // An object removed and added again within one loop therefore keeps its old place in the
    // order.
    std::erase(_removeList, object);
    if (std::find(_updateList.begin(), _updateList.end(), object) == _updateList.end()) {
        _updateList.push_back(object);
    }
}

void MiddlewareManager::removeTimer(IMiddleware *object) {
    if (_isUpdating || _isRendering) {
        // Erasing now would shift later objects down and make the running loop skip one. A
        // repeated request does no harm, since eraseFirst ignores an object that is not listed.
        _removeList.push_back(object);
        return;
    }
    eraseFirst(_updateList, object);
}

MeshBuffer *MiddlewareManager::getMeshBuffer(int format) {
    auto it = _mbMap.find(format);
    if (it != _mbMap.end()) {
        return it->second;
    }
    auto *buffer = new MeshBuffer(format);
    _mbMap.emplace(format, buffer);
    return buffer;
}

bool MiddlewareManager::pendingRemoval(const IMiddleware *object) const {
    return std::find(_removeList.begin(), _removeList.end(), object) != _removeList.end();
}

void MiddlewareManager::applyRemovals() {
    for (IMiddleware *object : _removeList) {
        eraseFirst(_updateList, object);
    }
    _removeList.clear();
}

} // namespace kelvo::middleware
