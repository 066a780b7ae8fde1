#pragma once
// Ticks the animation middleware once per frame: every registered object is updated before the
// render flow computes node matrices and rendered before the node walk. Main thread only.
#include <vector>

namespace kelvo::middleware {

// An animation object driven by the manager every frame.
class IMiddleware {
public:
    virtual ~IMiddleware() = default;
    virtual void update(float deltaTime) = 0;
    virtual void render(float deltaTime) = 0;
};

class MiddlewareManager {
public:
    // The process-wide manager, created on first use; never null.
    static MiddlewareManager *getInstance();
    static void destroyInstance();

    // Calls update / render on every registered object in registration order. Objects added
    // during a loop wait for the next one; removals requested during a loop apply after it.
    void update(float deltaTime);
    void render(float deltaTime);

    void addTimer(IMiddleware *object);
    void removeTimer(IMiddleware *object);

private:
    MiddlewareManager() = default;
    template <class Tick> void runLoop(bool &flag, Tick tick);
    void applyRemovals();
    bool pendingRemoval(const IMiddleware *object) const;

    std::vector<IMiddleware *> _updateList;
    std::vector<IMiddleware *> _removeList;
    bool _isUpdating = false;
    bool _isRendering = false;
};

} // namespace kelvo::middleware
