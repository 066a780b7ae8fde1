#pragma once
// The 2D canvas scripts draw label text and rectangles into; each drawing call hands the pixels
// (straight, not premultiplied, RGBA) to the buffer callback. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kelvo/base/Data.h"
#include "kelvo/base/math/Geometry.h"

namespace kelvo {

class CanvasRenderingContext2DImpl;

// Placeholder for gradients, which the canvas does not draw.
class CanvasGradient {
public:
    CanvasGradient();
    ~CanvasGradient();
    void addColorStop(float offset, const std::string &color);
};

class CanvasRenderingContext2D {
public:
    // Called with a new block of pixels that the callee may keep (a script's array takes the block
    // as its own buffer); a function object taking a `const Data &` serves as well.
    using CanvasBufferUpdatedCallback = std::function<void(Data &&)>;

    CanvasRenderingContext2D(float width, float height);
    ~CanvasRenderingContext2D();
    CanvasRenderingContext2D(const CanvasRenderingContext2D &) = delete;
    CanvasRenderingContext2D &operator=(const CanvasRenderingContext2D &) = delete;

    void clearRect(float x, float y, float width, float height);
    void fillRect(float x, float y, float width, float height);
    void fillText(const std::string &text, float x, float y, float maxWidth = -1.0f);
    void strokeText(const std::string &text, float x, float y, float maxWidth = -1.0f);
    Size measureText(const std::string &text);
    CanvasGradient *createLinearGradient(float x0, float y0, float x1, float y1);
    void save();
    void restore();
    void beginPath();
    void closePath();
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void stroke();
    void fill();
    void rect(float x, float y, float width, float height);
    void translate(float x, float y);
    void scale(float x, float y);
    void rotate(float angle);
    void transform(float a, float b, float c, float d, float e, float f);
    void setTransform(float a, float b, float c, float d, float e, float f);
    void _fillImageData(const Data &imageData, float imageWidth, float imageHeight, float offsetX, float offsetY);

    void setCanvasBufferUpdatedCallback(const CanvasBufferUpdatedCallback &callback);

    // Told of each change in the bytes canvases hold for their bitmaps; null: nobody is told. The
    // script bindings count them as external memory of the script engine, so that it collects
    // dropped canvases as soon as their bitmaps, not their small script objects, add up.
    static void setBitmapMemoryObserver(void (*observer)(int64_t change));

    void set__width(float width);
    void set__height(float height);
    void set_lineWidth(float lineWidth);
    void set_lineJoin(const std::string &lineJoin);
    void set_lineCap(const std::string &lineCap);
    void set_font(const std::string &font);
    void set_textAlign(const std::string &textAlign);
    void set_textBaseline(const std::string &textBaseline);
    void set_fillStyle(const std::string &fillStyle);
    void set_strokeStyle(const std::string &strokeStyle);
    void set_globalCompositeOperation(const std::string &operation);

    float _width = 0.0f;
    float _height = 0.0f;
    float _lineWidth = 1.0f;
    std::string _lineJoin = "miter";
    std::string _lineCap = "butt";
    std::string _font = "10px sans-serif";
    std::string _textAlign = "start";
    std::string _textBaseline = "alphabetic";
    std::string _fillStyle = "#000";
    std::string _strokeStyle = "#000";
    std::string _globalCompositeOperation = "source-over";

    // The drawing surface; for tests and the bindings that read the bitmap.
    CanvasRenderingContext2DImpl *impl() const { return _impl.get(); }

    struct FontSpec {
        bool bold = false;
        std::string size = "30";
        std::string family = "Arial";
    };
    // Finds "[bold] <digits>[.<digits>]px <family>" anywhere in a CSS font text, as the first match
    // of (bold)?\s*((\d+)([\.]\d+)?)px\s+([\w-]+|"[\w -]+"$) would, in one pass and without
    // recursion however long the text is. Defaults when nothing matches.
    static FontSpec parseFont(const std::string &font);

private:
    void recreateBufferIfNeeded();
    void deliverPixels();

    CanvasBufferUpdatedCallback _canvasBufferUpdatedCB;
    std::unique_ptr<CanvasRenderingContext2DImpl> _impl;
    bool _isBufferSizeDirty = true;
};

} // namespace kelvo
