/*
 * Draws text, rectangles and line paths through an implementation object that holds the bitmap,
 * and hands the pixels to a callback. A size change marks the buffer dirty and rebuilds it at
 * once; the rectangle and text calls check the same mark before they draw. After fillRect,
 * fillText, strokeText or stroke the whole bitmap is copied into a block and delivered, while
 * clearRect and the style setters leave that to a later call. Font, alignment and colour texts are
 * parsed here and reach the implementation as numbers, a bold flag and a family name.
 */
#include "kelvo/platform/CanvasRenderingContext2D.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "kelvo/base/BlockPool.h"
#include "kelvo/base/CssColorParser.h"
#include "kelvo/base/Log.h"
#include "kelvo/base/Utils.h"
#include "kelvo/platform/CanvasRenderingContext2DImpl.h"

namespace kelvo {
namespace {

// These hand-written ASCII tests do not depend on the locale and accept negative char values,
// which std::isspace and its kin do not.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isWord(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// One attempt of the font pattern after its optional "bold", at position i. On success fills the
// size and family. *resume is where a later start could first succeed, so the search never
// rescans a run of spaces or digits that already failed.
bool matchSizeAndFamily(const std::string &text, std::size_t i, CanvasRenderingContext2D::FontSpec *spec,
                        std::size_t *resume) {
    const std::size_t n = text.size();
    while (i < n && isSpace(text[i])) {
        ++i;
    }
    const std::size_t sizeStart = i;
    // A start inside this digit run would reach the same end and fail alike, so the search may
    // skip the whole run. In "12.5.5px Arial" the attempt at 12 fails, the search goes on at the
    // first point, and the match has size 5.5.
    while (i < n && isDigit(text[i])) {
        ++i;
    }
    *resume = i;
    if (i == sizeStart) {
        return false;
    }
    std::size_t sizeEnd = i;
    if (i + 1 < n && text[i] == '.' && isDigit(text[i + 1])) {
        std::size_t j = i + 1;
        while (j < n && isDigit(text[j])) {
            ++j;
        }
        // The index is at most the text length, which compare accepts; a rest shorter than two
        // characters just compares unequal.
        if (text.compare(j, 2, "px") == 0) {
            sizeEnd = j;
        }
    }
    if (text.compare(sizeEnd, 2, "px") != 0) {
        return false;
    }
    std::size_t f = sizeEnd + 2;
    if (f >= n || !isSpace(text[f])) {
        return false;
    }
    while (f < n && isSpace(text[f])) {
        ++f;
    }
    // An unquoted family ends at the first character outside the word set and the hyphen: "Arial,
    // sans-serif" gives Arial, and Open Sans without quotes gives Open.
    std::size_t end = f;
    while (end < n && (isWord(text[end]) || text[end] == '-')) {
        ++end;
    }
    if (end == f) {
        // The quoted form must close the text.
        if (f >= n || text[f] != '"') {
            return false;
        }
        end = f + 1;
        while (end < n && (isWord(text[end]) || text[end] == ' ' || text[end] == '-')) {
            ++end;
        }
        if (end == f + 1 || end >= n || text[end] != '"' || end + 1 != n) {
            return false;
        }
        // Steps past the closing quote, so the family text keeps both quotes.
        ++end;
    }
    spec->size = text.substr(sizeStart, sizeEnd - sizeStart);
    spec->family = text.substr(f, end - f);
    return true;
}

} // namespace

CanvasGradient::CanvasGradient() {
    std::printf("CanvasGradient constructor: %p\n", static_cast<void *>(this));
    std::fflush(stdout);
}

CanvasGradient::~CanvasGradient() {
    std::printf("CanvasGradient destructor: %p\n", static_cast<void *>(this));
    std::fflush(stdout);
}

// Offset and colour are ignored; the call only leaves a trace on stdout.
void CanvasGradient::addColorStop(float, const std::string &) {
    std::printf("CanvasGradient::addColorStop: %p\n", static_cast<void *>(this));
    std::fflush(stdout);
}

CanvasRenderingContext2D::FontSpec CanvasRenderingContext2D::parseFont(const std::string &font) {
    FontSpec spec;
    std::size_t start = 0;
    while (start < font.size()) {
        FontSpec found;
        std::size_t resume = start;
        // The prefix counts only when the size follows it directly or after spaces: "bold italic
        // 20px Arial" fails here and matches later at the space before 20px, with size 20 and bold
        // false.
        if (font.compare(start, 4, "bold") == 0) {
            if (matchSizeAndFamily(font, start + 4, &found, &resume)) {
                found.bold = true;
                return found;
            }
            // Without its prefix a match must begin with a space or a digit, so none can start at
            // this b.
            ++start;
            continue;
        }
        if (matchSizeAndFamily(font, start, &found, &resume)) {
            return found;
        }
        // Moves on by at least one character even when nothing was skipped, so the loop ends.
        start = resume > start ? resume : start + 1;
    }
    return spec;
}

namespace {

// Sizes from scripts may be negative, NaN or beyond int; all of those become 0 or INT_MAX here
// and are then bounded by the bitmap.
int truncatedSize(float value) {
    // Negated because NaN fails every ordered comparison and so lands here too.
    if (!(value > 0.0f)) {
        return 0;
    }
    // As a float, INT_MAX rounds up to 2147483648, so a value below it converts without overflow;
    // 99.9 becomes 99.
    return value >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

} // namespace

// The result of recreateBuffer is dropped because no callback can be registered yet. The dirty
// mark stays set, so unless the width or height is set first, the first rectangle or text call
// goes through recreateBuffer once more.
CanvasRenderingContext2D::CanvasRenderingContext2D(float width, float height)
    : _width(width), _height(height), _impl(std::make_unique<CanvasRenderingContext2DImpl>()) {
    (void)_impl->recreateBuffer(truncatedSize(width), truncatedSize(height));
}

// Defined here, where the implementation type is complete; unique_ptr could not delete it from the
// header's forward declaration.
CanvasRenderingContext2D::~CanvasRenderingContext2D() = default;

void CanvasRenderingContext2D::recreateBufferIfNeeded() {
    if (!_isBufferSizeDirty) {
        return;
    }
    // Cleared first, so a callback that draws on this canvas during the delivery below does not
    // rebuild the buffer again. A rebuild that returns false is not repeated until the width or
    // height is set again.
    _isBufferSizeDirty = false;
    if (_impl->recreateBuffer(truncatedSize(_width), truncatedSize(_height))) {
        deliverPixels();
    }
}

void CanvasRenderingContext2D::deliverPixels() {
    if (!_canvasBufferUpdatedCB || !_impl->hasBitmap()) {
        return;
    }
    // One pass from the bitmap into the block the callback receives and keeps; a bitmap nothing has
    // drawn on yet gives zeroed memory without a pass. The block comes from the pool a script's
    // collected arrays return theirs to, so a delivery writes into memory already mapped.
    const std::size_t size = static_cast<std::size_t>(_impl->width()) * _impl->height() * 4;
    // Read once, since the allocation and the copy must agree: only the zeroed calloc block may go
    // out unwritten.
    const bool clear = _impl->isClear();
    auto *bytes = static_cast<unsigned char *>(clear ? std::calloc(size, 1) : block_pool::take(size));
    if (bytes == nullptr) {
        log("Canvas pixels of %d x %d cannot be delivered: out of memory", _impl->width(), _impl->height());
        return;
    }
    if (!clear) {
        _impl->writeStraightPixels(bytes);
    }
    Data pixels;
    // From here pixels owns the block, whether calloc or the pool supplied it, so both kinds can
    // reach the pool below.
    pixels.adoptBuffer(bytes, static_cast<ssize_t>(size));
    // std::move is only a cast, so the callee decides whether ownership leaves; the test after the
    // call relies on that.
    _canvasBufferUpdatedCB(std::move(pixels));
    // A callee that only read the pixels leaves the block here, for the next delivery.
    if (!pixels.isNull()) {
        ssize_t kept = 0;
        unsigned char *block = pixels.releaseBuffer(&kept);
        block_pool::give(block, static_cast<std::size_t>(kept));
    }
}

void CanvasRenderingContext2D::clearRect(float x, float y, float width, float height) {
    recreateBufferIfNeeded();
    _impl->clearRect(x, y, width, height);
}

void CanvasRenderingContext2D::fillRect(float x, float y, float width, float height) {
    recreateBufferIfNeeded();
    _impl->fillRect(x, y, width, height);
    deliverPixels();
}

void CanvasRenderingContext2D::fillText(const std::string &text, float x, float y, float maxWidth) {
    // Returns before the buffer check, so empty text neither rebuilds nor delivers.
    if (text.empty()) {
        return;
    }
    recreateBufferIfNeeded();
    _impl->fillText(text, x, y, maxWidth);
    deliverPixels();
}

void CanvasRenderingContext2D::strokeText(const std::string &text, float x, float y, float maxWidth) {
    if (text.empty()) {
        return;
    }
    recreateBufferIfNeeded();
    _impl->strokeText(text, x, y, maxWidth);
    deliverPixels();
}

Size CanvasRenderingContext2D::measureText(const std::string &text) {
    return _impl->measureText(text);
}

// Always null, so a caller must test the result before adding stops.
CanvasGradient *CanvasRenderingContext2D::createLinearGradient(float, float, float, float) {
    return nullptr;
}

void CanvasRenderingContext2D::save() {
    _impl->saveContext();
}

void CanvasRenderingContext2D::restore() {
    _impl->restoreContext();
}

void CanvasRenderingContext2D::beginPath() {
    _impl->beginPath();
}

void CanvasRenderingContext2D::closePath() {}

// Flips y, because the path is kept with y measured from the bottom edge: at a bitmap height of
// 100, y 30 becomes 70. The height is the bitmap's whole-number one, not _height. Rectangles and
// text pass y on unflipped.
void CanvasRenderingContext2D::moveTo(float x, float y) {
    _impl->moveTo(x, static_cast<float>(_impl->height()) - y);
}

void CanvasRenderingContext2D::lineTo(float x, float y) {
    _impl->lineTo(x, static_cast<float>(_impl->height()) - y);
}

void CanvasRenderingContext2D::stroke() {
    _impl->stroke();
    deliverPixels();
}

void CanvasRenderingContext2D::fill() {}
void CanvasRenderingContext2D::rect(float, float, float, float) {}
void CanvasRenderingContext2D::translate(float, float) {}
void CanvasRenderingContext2D::scale(float, float) {}
void CanvasRenderingContext2D::rotate(float) {}
void CanvasRenderingContext2D::transform(float, float, float, float, float, float) {}
void CanvasRenderingContext2D::setTransform(float, float, float, float, float, float) {}
void CanvasRenderingContext2D::_fillImageData(const Data &, float, float, float, float) {}

// Registering delivers nothing by itself; what is already drawn goes out with the next delivery.
void CanvasRenderingContext2D::setCanvasBufferUpdatedCallback(const CanvasBufferUpdatedCallback &callback) {
    _canvasBufferUpdatedCB = callback;
}

void CanvasRenderingContext2D::setBitmapMemoryObserver(void (*observer)(int64_t change)) {
    CanvasRenderingContext2DImpl::setMemoryObserver(observer);
}

// Setting the mark gets past the early return, so even an unchanged width goes to recreateBuffer.
// Setting width and then height runs it twice, and each run can deliver.
void CanvasRenderingContext2D::set__width(float width) {
    _width = width;
    _isBufferSizeDirty = true;
    recreateBufferIfNeeded();
}

void CanvasRenderingContext2D::set__height(float height) {
    _height = height;
    _isBufferSizeDirty = true;
    recreateBufferIfNeeded();
}

void CanvasRenderingContext2D::set_lineWidth(float lineWidth) {
    _lineWidth = lineWidth;
    _impl->setLineWidth(lineWidth);
}

void CanvasRenderingContext2D::set_lineJoin(const std::string &) {}
void CanvasRenderingContext2D::set_lineCap(const std::string &) {}
void CanvasRenderingContext2D::set_globalCompositeOperation(const std::string &) {}

// Repeating the current text skips the parse and the font update. "bold 24px Arial" reaches the
// implementation as family Arial, size 24 and bold true; text that does not parse selects the
// FontSpec defaults.
void CanvasRenderingContext2D::set_font(const std::string &font) {
    if (font == _font) {
        return;
    }
    _font = font;
    const FontSpec spec = parseFont(font);
    _impl->updateFont(spec.family, strtodC(spec.size.c_str()), spec.bold);
}

// Other values, "start" and "end" among them, leave the alignment in force unchanged.
void CanvasRenderingContext2D::set_textAlign(const std::string &textAlign) {
    if (textAlign == "left") {
        _impl->setTextAlign(0);
    } else if (textAlign == "center" || textAlign == "middle") {
        _impl->setTextAlign(1);
    } else if (textAlign == "right") {
        _impl->setTextAlign(2);
    }
}

// "alphabetic" shares code 2 with "bottom"; an unlisted name such as "hanging" changes nothing.
void CanvasRenderingContext2D::set_textBaseline(const std::string &textBaseline) {
    if (textBaseline == "top") {
        _impl->setTextBaseLine(0);
    } else if (textBaseline == "middle") {
        _impl->setTextBaseLine(1);
    } else if (textBaseline == "bottom" || textBaseline == "alphabetic") {
        _impl->setTextBaseLine(2);
    }
}

// Red, green and blue are scaled from 0..255 to 0..1, so 128 becomes about 0.502; alpha is passed
// on undivided.
void CanvasRenderingContext2D::set_fillStyle(const std::string &fillStyle) {
    const CssColor color = colorFromCssText(fillStyle);
    _impl->setFillStyle(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a);
}

// Uses the same scaling as the fill colour, but sets only the stroke colour.
void CanvasRenderingContext2D::set_strokeStyle(const std::string &strokeStyle) {
    const CssColor color = colorFromCssText(strokeStyle);
    _impl->setStrokeStyle(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a);
}

} // namespace kelvo
