#pragma once
// The canvas's drawing surface: a Cairo bitmap in memory with Pango text, holding premultiplied
// RGBA pixels. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/base/Data.h"
#include "kelvo/base/math/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;

namespace kelvo {

class CanvasRenderingContext2DImpl {
public:
    // Largest bitmap side and pixel count; a larger request leaves the canvas without a bitmap.
    static constexpr int kMaxSide = 8192;
    static constexpr long long kMaxPixels = 4096LL * 4096LL;
    // Font sizes are kept to this many pixels, so a script's "1e9px" cannot stall the rasteriser.
    static constexpr double kMaxFontSize = 1024.0;

    // Told of each change in the bytes a canvas holds for its bitmap (positive when pixels are
    // allocated, negative when they go), so that a script engine counts them as memory its canvas
    // objects keep alive. What was reported to an observer is never taken back from the next one.
    using MemoryObserver = void (*)(int64_t change);
    static void setMemoryObserver(MemoryObserver observer);

    CanvasRenderingContext2DImpl();
    ~CanvasRenderingContext2DImpl();
    CanvasRenderingContext2DImpl(const CanvasRenderingContext2DImpl &) = delete;
    CanvasRenderingContext2DImpl &operator=(const CanvasRenderingContext2DImpl &) = delete;

    // Sizes of 0 or below become 1. False (and no bitmap) when the size is above the limits. The
    // new bitmap is clear; its pixels are only allocated when something draws.
    [[nodiscard]] bool recreateBuffer(int width, int height);
    bool hasBitmap() const { return _hasBitmap; }
    // True while nothing has drawn since the bitmap was made: all its pixels are 0.
    bool isClear() const { return _surface == nullptr; }

    void updateFont(const std::string &name, double size, bool bold);
    // Whole-pixel width and height of the text's box in the current font: the widest line and all
    // lines, each rounded up once from the exact size.
    Size measureText(const std::string &text);
    void fillText(const std::string &text, float x, float y, float maxWidth);
    void strokeText(const std::string &text, float x, float y, float maxWidth);
    void setFillStyle(float r, float g, float b, float a);
    void setStrokeStyle(float r, float g, float b, float a);
    // The bitmap: width × height × 4 bytes, rows top to bottom, premultiplied R, G, B, A.
    const Data &getDataRef();
    // The bitmap with premultiplication undone, in the same layout, written in one pass to out
    // (width × height × 4 bytes): each colour of a pixel with alpha a > 0 becomes
    // min(255, trunc(c / a × 255)) in single precision; pixels with alpha 0 are copied.
    void writeStraightPixels(unsigned char *out);
    void clearRect(float x, float y, float w, float h);
    void fillRect(float x, float y, float w, float h);
    void saveContext();
    void restoreContext();
    // The path is never reset: every stroke draws all segments added so far.
    void beginPath() {}
    void stroke();
    // Coordinates are upward from the bitmap's bottom edge.
    void moveTo(float x, float y);
    void lineTo(float x, float y);

    const std::string &fontName() const { return _fontName; }
    double fontSize() const { return _fontSize; }
    bool isBold() const { return _bold; }
    // The installed family the current font draws with.
    const std::string &drawnFamily() const { return _drawnFamily; }
    int textAlign() const { return _textAlign; }
    void setTextAlign(int align) { _textAlign = align; }
    int textBaseLine() const { return _textBaseLine; }
    void setTextBaseLine(int baseLine) { _textBaseLine = baseLine; }
    float lineWidth() const { return _lineWidth; }
    void setLineWidth(float width) { _lineWidth = width; }
    int width() const { return _width; }
    int height() const { return _height; }

private:
    struct PathPoint {
        float x, y;
        bool move;
    };
    struct Rgba {
        float r, g, b, a;
    };
    // A laid-out text's box in Pango units, summed in 64 bits: Pango's own extents are 32-bit and
    // wrap for a line wider than 2^31 units (about two million pixels).
    struct TextBox {
        int64_t width = 0;
        int64_t height = 0;
        // From the top of the box to the last line's baseline.
        int64_t lastBaseline = 0;
    };

    void createFont();
    // The canvas's layout holding the text in the current font (made again only when either changed).
    PangoLayout *layoutFor(const std::string &text);
    static TextBox boxOf(PangoLayout *layout);
    cairo_t *context();
    void drawText(const std::string &text, float x, float y, bool stroke);
    void releaseBitmap();
    // Tells the memory observer how the bytes held for pixels changed since it was last told.
    void reportHeldBytes();

    PangoFontDescription *_font = nullptr;
    std::string _fontName = "Arial";
    std::string _drawnFamily;
    double _fontSize = 30.0;
    bool _bold = false;
    int _width = 0;
    int _height = 0;
    bool _hasBitmap = false;
    cairo_surface_t *_surface = nullptr;
    // The surface's pixels, a block of the block pool.
    unsigned char *_pixels = nullptr;
    cairo_t *_context = nullptr;
    int _saveDepth = 0;
    Data _imageData;
    bool _imageDataStale = false;
    PangoLayout *_layout = nullptr;
    unsigned _layoutGeneration = 0;
    std::string _layoutText;
    std::vector<PathPoint> _path;
    int _textAlign = 0;
    int _textBaseLine = 2;
    Rgba _fillStyle{0, 0, 0, 0};
    Rgba _strokeStyle{0, 0, 0, 0};
    float _lineWidth = 0.0f;
    int64_t _reportedBytes = 0;
    unsigned _reportedObserver = 0;
};

} // namespace kelvo
