#pragma once
// Texture atlas text: pages (image files) and the named regions packed into them. A malformed
// atlas, or one in the Spine 4 form, is refused with one log line naming it and has no pages or
// regions. Main thread only.
#include "kelvo/editor-support/spine/HasRendererObject.h"
#include "kelvo/editor-support/spine/SpineString.h"
#include "kelvo/editor-support/spine/Vector.h"

namespace spine {

enum Format {
    Format_Alpha,
    Format_Intensity,
    Format_LuminanceAlpha,
    Format_RGB565,
    Format_RGBA4444,
    Format_RGB888,
    Format_RGBA8888
};

enum TextureFilter {
    TextureFilter_Unknown = 0,
    TextureFilter_Nearest = 1,
    TextureFilter_Linear = 2,
    TextureFilter_MipMap = 3,
    TextureFilter_MipMapNearestNearest = 4,
    TextureFilter_MipMapLinearNearest = 5,
    TextureFilter_MipMapNearestLinear = 6,
    TextureFilter_MipMapLinearLinear = 7
};

enum TextureWrap { TextureWrap_MirroredRepeat = 0, TextureWrap_ClampToEdge = 1, TextureWrap_Repeat = 2 };

class AtlasPage : public SpineObject, public HasRendererObject {
public:
    explicit AtlasPage(const String &inName) : name(inName) {}

    String name;
    String texturePath;
    Format format = Format_RGBA8888;
    TextureFilter minFilter = TextureFilter_Nearest;
    TextureFilter magFilter = TextureFilter_Nearest;
    TextureWrap uWrap = TextureWrap_ClampToEdge;
    TextureWrap vWrap = TextureWrap_ClampToEdge;
    int width = 0, height = 0;
};

class AtlasRegion : public SpineObject {
public:
    AtlasPage *page = nullptr;
    String name;
    int x = 0, y = 0, width = 0, height = 0;
    float u = 0, v = 0, u2 = 0, v2 = 0;
    float offsetX = 0, offsetY = 0;
    int originalWidth = 0, originalHeight = 0;
    int index = -1;
    bool rotate = false;
    int degrees = 0;
    Vector<int> splits;
    Vector<int> pads;
};

class TextureLoader : public SpineObject {
public:
    ~TextureLoader() override = default;
    // Gives the page its texture (setRendererObject) and, when known, its size.
    virtual void load(AtlasPage &page, const String &path) = 0;
    virtual void unload(void *texture) = 0;
};

class Atlas : public SpineObject {
public:
    Atlas(const String &path, TextureLoader *textureLoader, bool createTexture = true);
    // name, when given, stands for the text in the error line.
    Atlas(const char *data, int length, const char *dir, TextureLoader *textureLoader, bool createTexture = true,
          const String &name = String());
    ~Atlas() override;

    // False when the atlas could not be read or was refused.
    bool isLoaded() const { return _loaded; }

    // Null when no region has that name.
    AtlasRegion *findRegion(const String &name);
    Vector<AtlasPage *> &getPages() { return _pages; }
    Vector<AtlasRegion *> &getRegions() { return _regions; }

private:
    bool load(const char *begin, const char *end, const char *dir, bool createTexture, const String &name);
    void clear();

    Vector<AtlasPage *> _pages;
    Vector<AtlasRegion *> _regions;
    TextureLoader *_textureLoader;
    bool _loaded = false;
};

} // namespace spine
