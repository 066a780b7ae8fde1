#pragma once
// Ticks the animation middleware once per frame and owns the mesh buffers it renders into: every
// registered object is updated before the render flow walks the nodes and rendered after the walk,
// so the custom assemblers it fills are ready for the batched draw. Main thread only.
#include <cstdint>
#include <map>
#include <vector>

namespace kelvo::middleware {

class MeshBuffer;

// An animation object driven by the manager every frame.
class IMiddleware {
public:
    virtual ~IMiddleware() = default;
    virtual void update(float deltaTime) = 0;
    virtual void render(float deltaTime) = 0;
};

class MiddlewareManager {
public:
    // The process-wide manager, created on first use; never null. Only it is ticked by the render
    // flow and used by the integrations.
    static MiddlewareManager *getInstance();
    // Deletes the singleton; called from inside one of its own loops, when that loop has ended. Its
    // script wrapper, if any, loses its native pointer, so later calls fail instead of reaching freed
    // memory.
    static void destroyInstance();
    // 1, 2, ..., 255, 0, 1, ... over the process lifetime.
    static uint8_t generateModuleID();

    // An independent manager (script constructors); not ticked by the render flow.
    MiddlewareManager() = default;
    ~MiddlewareManager();
    MiddlewareManager(const MiddlewareManager &) = delete;
    MiddlewareManager &operator=(const MiddlewareManager &) = delete;

    // Calls update / render on every registered object in registration order. Objects added
    // during a loop wait for the next one; removals requested during a loop apply after it.
    // render resets every mesh buffer first and uploads them (ascending format) after the loop.
    void update(float deltaTime);
    void render(float deltaTime);

    // Adding a listed object does nothing but cancel a pending removal of it.
    void addTimer(IMiddleware *object);
    void removeTimer(IMiddleware *object);

    // The mesh buffer of float count 5 or 6, created on first request.
    MeshBuffer *getMeshBuffer(int format);

    bool isRendering() const { return _isRendering; }
    bool isUpdating() const { return _isUpdating; }
    std::size_t timerCount() const { return _updateList.size(); }

private:
    template <class Tick> void runLoop(bool &flag, Tick tick);
    void applyRemovals();
    bool pendingRemoval(const IMiddleware *object) const;
    void finishLoop();

    bool _isRendering = false;
    bool _isUpdating = false;
    std::vector<IMiddleware *> _updateList;
    std::vector<IMiddleware *> _removeList;
    std::map<int, MeshBuffer *> _mbMap;
    int _loopDepth = 0;
    bool _destroyPending = false;
};

} // namespace kelvo::middleware
