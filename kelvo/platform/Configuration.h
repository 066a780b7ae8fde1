#pragma once
// The OpenGL capabilities of the window's context, read once on first use and kept for the
// process. Created on the main thread while the context is current; safe with no context (every
// extension flag is then false).
#include "kelvo/base/Ref.h"

#include <string>
#include <vector>

namespace kelvo {

class Configuration : public Ref {
public:
    // The GL queries a configuration reads from: glGetString and glGetIntegerv of the current
    // context, and whether there is one.
    struct GLQueries {
        bool (*hasCurrentContext)();
        const char *(*getString)(unsigned int name);
        void (*getIntegerv)(unsigned int name, int *values);
    };

    // Created on first use; never destroyed.
    static Configuration *getInstance();

    bool supportsNPOT() const { return true; }
    bool supportsPVRTC() const { return _supportsPVRTC; }
    // ETC1 is never used, whatever the context offers.
    bool supportsETC() const { return false; }
    bool supportsETC2() const { return _supportsETC2; }
    bool supportsBGRA8888() const { return _supportsBGRA8888; }
    bool supportsShareableVAO() const { return _supportsShareableVAO; }
    bool supportsFloatTexture() const { return _supportsFloatTexture; }

    // Test seam: a new configuration (not the singleton) read through these queries; the caller
    // releases it.
    static Configuration *createForTesting(const GLQueries &queries);

private:
    Configuration() = default;
    void gatherGPUInfo(const GLQueries &queries);
    bool extensionPresent(const char *name) const;

    std::string _vendor;
    std::string _renderer;
    std::string _version;
    std::string _extensions;
    std::vector<int> _compressedTextureFormats;
    int _maxTextureSize = 0;
    int _maxTextureUnits = 0;
    bool _supportsPVRTC = false;
    bool _supportsETC2 = false;
    bool _supportsBGRA8888 = false;
    bool _supportsShareableVAO = false;
    bool _supportsFloatTexture = false;
};

} // namespace kelvo
