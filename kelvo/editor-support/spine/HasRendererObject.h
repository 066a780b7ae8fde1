#pragma once
// An opaque object an embedder attaches (a texture, render vertices), disposed with its holder.
// Main thread only.

namespace spine {

typedef void (*DisposeRendererObject)(void *rendererObject);

class HasRendererObject {
public:
    void *getRendererObject() const { return _rendererObject; }
    void setRendererObject(void *rendererObject, DisposeRendererObject dispose = nullptr) {
        if (_rendererObject && _rendererObject != rendererObject && _dispose) _dispose(_rendererObject);
        _rendererObject = rendererObject;
        _dispose = dispose;
    }

protected:
    HasRendererObject() = default;
    ~HasRendererObject() {
        if (_rendererObject && _dispose) _dispose(_rendererObject);
    }
    HasRendererObject(const HasRendererObject &) = delete;
    HasRendererObject &operator=(const HasRendererObject &) = delete;

private:
    void *_rendererObject = nullptr;
    DisposeRendererObject _dispose = nullptr;
};

} // namespace spine
