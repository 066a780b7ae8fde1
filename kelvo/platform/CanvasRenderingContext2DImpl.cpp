#include "kelvo/platform/CanvasRenderingContext2DImpl.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kelvo/base/BlockPool.h"
#include "kelvo/base/Log.h"
#include "kelvo/platform/linux/font_service.h"

namespace kelvo {
namespace {

constexpr const char *kDefaultFamily = "Arial";

// Cairo keeps coordinates in 24.8 fixed point: values far outside the bitmap wrap around, and a
// NaN would put the context into a lasting error state.
double bounded(float value) {
    if (!std::isfinite(value)) {
        return 0.0;
    }
    return std::clamp(static_cast<double>(value), -1e6, 1e6);
}

double finiteOrZero(float value) {
    return std::isfinite(value) ? static_cast<double>(value) : 0.0;
}

// straight[a][c]: the colour c of a pixel premultiplied by alpha a, with premultiplication undone
// as min(255, trunc(c / a × 255)) in single precision; row 0 keeps c. A table gives the exact
// results of the division at the cost of three loads.
struct StraightTable {
    unsigned char straight[256][256];
    // Whether an opaque pixel keeps its colours (c / 255 × 255 is c again in single precision), so
    // runs of opaque pixels need only their bytes reordered.
    bool opaqueKeepsColours = true;
    StraightTable() {
        for (int c = 0; c < 256; ++c) {
            straight[0][c] = static_cast<unsigned char>(c);
        }
        for (int a = 1; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                const float value = static_cast<float>(c) / static_cast<float>(a) * 255.0f;
                straight[a][c] = value >= 255.0f ? 255 : static_cast<unsigned char>(value);
            }
        }
        for (int c = 0; c < 256; ++c) {
            opaqueKeepsColours = opaqueKeepsColours && straight[255][c] == c;
        }
    }
};

const StraightTable &straightTable() {
    static const StraightTable table;
    return table;
}

// A Cairo pixel (one native-endian word, alpha in the top byte, premultiplied) as the bytes R, G, B,
// A with premultiplication undone, read back as a native word.
inline uint32_t straightRgba(uint32_t pixel, const StraightTable &table) {
    const unsigned char *straight = table.straight[pixel >> 24];
    const unsigned char bytes[4] = {straight[(pixel >> 16) & 0xff], straight[(pixel >> 8) & 0xff],
                                    straight[pixel & 0xff], static_cast<unsigned char>(pixel >> 24)};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Runs and glyphs of a laid-out line. The width is summed in 64 bits (see TextBox).
int64_t advanceOf(PangoLayoutLine *line) {
    int64_t width = 0;
    for (GSList *run = line->runs; run != nullptr; run = run->next) {
        const PangoGlyphString *glyphs = static_cast<PangoGlyphItem *>(run->data)->glyphs;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            width += glyphs->glyphs[i].geometry.width;
        }
    }
    return width;
}

constexpr double kUnit = 1.0 / PANGO_SCALE;

CanvasRenderingContext2DImpl::MemoryObserver memoryObserver = nullptr;
// Moves on with every change of observer, so a canvas knows whether its report went to this one.
unsigned memoryObserverSerial = 0;

} // namespace

void CanvasRenderingContext2DImpl::setMemoryObserver(MemoryObserver observer) {
    memoryObserver = observer;
    ++memoryObserverSerial;
}

CanvasRenderingContext2DImpl::CanvasRenderingContext2DImpl() : _reportedObserver(memoryObserverSerial) {
    createFont();
}

CanvasRenderingContext2DImpl::~CanvasRenderingContext2DImpl() {
    releaseBitmap();
    _imageData.clear();
    reportHeldBytes();
    if (_layout != nullptr) {
        g_object_unref(_layout);
    }
    if (_font != nullptr) {
        pango_font_description_free(_font);
    }
}

void CanvasRenderingContext2DImpl::releaseBitmap() {
    if (_context != nullptr) {
        cairo_destroy(_context);
        _context = nullptr;
    }
    if (_surface != nullptr) {
        cairo_surface_destroy(_surface);
        _surface = nullptr;
        // For the next canvas of this size; its bytes stay in the script engine's count, which the
        // report of the bitmap's end and the pool's change reach together.
        block_pool::give(_pixels, static_cast<std::size_t>(_width) * _height * 4, true);
        _pixels = nullptr;
    }
    _saveDepth = 0;
}

void CanvasRenderingContext2DImpl::reportHeldBytes() {
    const int64_t held = (_surface != nullptr ? static_cast<int64_t>(_width) * _height * 4 : 0) +
                         static_cast<int64_t>(_imageData.getSize());
    if (_reportedObserver != memoryObserverSerial) {
        _reportedObserver = memoryObserverSerial;
        _reportedBytes = 0;
    }
    if (memoryObserver == nullptr || held == _reportedBytes) {
        return;
    }
    // Recorded first: a positive report may run a collection that deletes other canvases, which
    // report in turn.
    const int64_t change = held - _reportedBytes;
    _reportedBytes = held;
    memoryObserver(change);
}

bool CanvasRenderingContext2DImpl::recreateBuffer(int width, int height) {
    width = width <= 0 ? 1 : width;
    height = height <= 0 ? 1 : height;
    releaseBitmap();
    _imageData.clear();
    _imageDataStale = false;
    _width = width;
    _height = height;
    _hasBitmap = width <= kMaxSide && height <= kMaxSide && static_cast<long long>(width) * height <= kMaxPixels;
    if (!_hasBitmap) {
        log("Canvas of %d x %d pixels is larger than the %d x %d limit; it has no bitmap", width, height, kMaxSide,
            kMaxSide);
    }
    reportHeldBytes();
    return _hasBitmap;
}

cairo_t *CanvasRenderingContext2DImpl::context() {
    if (_context != nullptr || !_hasBitmap) {
        return _context;
    }
    // Made by the first drawing call: a size set twice before anything draws allocates nothing.
    // Rows of whole pixels: Cairo's stride for ARGB32 is 4 bytes a pixel.
    const int stride = _width * 4;
    _pixels = static_cast<unsigned char *>(block_pool::takeCleared(static_cast<std::size_t>(stride) * _height, true));
    _surface = _pixels != nullptr
                   ? cairo_image_surface_create_for_data(_pixels, CAIRO_FORMAT_ARGB32, _width, _height, stride)
                   : nullptr;
    if (_surface == nullptr || cairo_surface_status(_surface) != CAIRO_STATUS_SUCCESS ||
        cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, _width) != stride) {
        log("Canvas bitmap of %d x %d pixels cannot be created", _width, _height);
        releaseBitmap();
        _hasBitmap = false;
        return nullptr;
    }
    _context = cairo_create(_surface);
    reportHeldBytes();
    return _context;
}

void CanvasRenderingContext2DImpl::updateFont(const std::string &name, double size, bool bold) {
    if (!(size >= 0.0)) {
        size = 0.0;
    }
    _fontSize = size > kMaxFontSize ? kMaxFontSize : size;
    _bold = bold;
    _fontName = name;
    createFont();
}

void CanvasRenderingContext2DImpl::createFont() {
    namespace fonts = platform::font_service;
    std::string family = fonts::resolveFamily(_fontName, _bold);
    std::string registered;
    if (family.empty() && fonts::lookupRegisteredFamily(_fontName, &registered)) {
        family = fonts::resolveFamily(registered, _bold);
    }
    if (family.empty()) {
        family = fonts::resolveFamily(kDefaultFamily, _bold);
    }
    if (family.empty()) {
        family = "sans-serif";
    }
    _drawnFamily = family;
    if (_font == nullptr) {
        _font = pango_font_description_new();
    }
    pango_font_description_set_family(_font, family.c_str());
    pango_font_description_set_weight(_font, _bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(_font, PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(_font, _fontSize * PANGO_SCALE);
}

PangoLayout *CanvasRenderingContext2DImpl::layoutFor(const std::string &text) {
    namespace fonts = platform::font_service;
    if (_layout != nullptr && _layoutGeneration != fonts::fontsGeneration()) {
        g_object_unref(_layout);
        _layout = nullptr;
    }
    if (_layout == nullptr) {
        _layout = pango_layout_new(fonts::textContext());
        _layoutGeneration = fonts::fontsGeneration();
        _layoutText.clear();
    }
    // The layout keeps its lines while neither the font nor the text changes, so measuring a
    // text and then drawing it lays it out once.
    pango_layout_set_font_description(_layout, _font);
    if (text != _layoutText) {
        // Pango takes only UTF-8, and ends a text at its first NUL whatever length it is given. A
        // NUL inside the length is no valid UTF-8 to g_utf8_validate, so g_utf8_make_valid puts
        // U+FFFD in its place, as a browser shows it, as it does for each ill-formed part.
        const std::size_t length = std::min<std::size_t>(text.size(), INT_MAX);
        if (g_utf8_validate(text.data(), static_cast<gssize>(length), nullptr)) {
            pango_layout_set_text(_layout, text.data(), static_cast<int>(length));
        } else {
            gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(length));
            pango_layout_set_text(_layout, valid, -1);
            g_free(valid);
        }
        _layoutText = text;
    }
    return _layout;
}

CanvasRenderingContext2DImpl::TextBox CanvasRenderingContext2DImpl::boxOf(PangoLayout *layout) {
    TextBox box;
    for (GSList *item = pango_layout_get_lines_readonly(layout); item != nullptr; item = item->next) {
        auto *line = static_cast<PangoLayoutLine *>(item->data);
        PangoRectangle logical{};
        pango_layout_line_get_extents(line, nullptr, &logical);
        box.width = std::max(box.width, advanceOf(line));
        box.lastBaseline = box.height - logical.y;
        box.height += logical.height;
    }
    return box;
}

Size CanvasRenderingContext2DImpl::measureText(const std::string &text) {
    if (text.empty()) {
        return {0.0f, 0.0f};
    }
    const TextBox box = boxOf(layoutFor(text));
    return {static_cast<float>(std::ceil(static_cast<double>(box.width) * kUnit)),
            static_cast<float>(std::ceil(static_cast<double>(box.height) * kUnit))};
}

void CanvasRenderingContext2DImpl::drawText(const std::string &text, float x, float y, bool stroke) {
    if (text.empty() || context() == nullptr) {
        return;
    }
    PangoLayout *layout = layoutFor(text);
    const TextBox box = boxOf(layout);
    // The drawing point: alignment moves it left by the measured (whole-pixel) width or half of it;
    // y names the baseline for "bottom", and "top" and "middle" move it down by the font size or
    // half. The box then hangs from there so that its last line sits on that baseline and earlier
    // lines go up.
    const double width = std::ceil(static_cast<double>(box.width) * kUnit);
    double left = finiteOrZero(x);
    if (_textAlign == 2) {
        left -= width;
    } else if (_textAlign == 1) {
        left -= width * 0.5;
    }
    double baseline = finiteOrZero(y);
    if (_textBaseLine == 1) {
        baseline += _fontSize * 0.5;
    } else if (_textBaseLine == 0) {
        baseline += _fontSize;
    }
    const double top = baseline - static_cast<double>(box.lastBaseline) * kUnit;

    cairo_save(_context);
    cairo_set_antialias(_context, CAIRO_ANTIALIAS_GRAY);
    if (stroke) {
        cairo_set_source_rgba(_context, _strokeStyle.r, _strokeStyle.g, _strokeStyle.b, _strokeStyle.a);
        cairo_set_line_width(_context, std::clamp(bounded(_lineWidth), 0.0, 1e4));
        cairo_set_line_join(_context, CAIRO_LINE_JOIN_ROUND);
        cairo_new_path(_context);
    } else {
        cairo_set_source_rgba(_context, _fillStyle.r, _fillStyle.g, _fillStyle.b, _fillStyle.a);
    }
    // Glyphs are placed here rather than by Pango's renderer, whose 32-bit positions wrap on a very
    // wide line, and only those that can reach the bitmap are drawn: Cairo's coordinates are fixed
    // point too. A glyph's ink may stray from its advance by about its size.
    const double margin = 2.0 * _fontSize + 2.0 * std::clamp(bounded(_lineWidth), 0.0, 1e4) + 2.0;
    const double minX = -margin, maxX = _width + margin, minY = -margin, maxY = _height + margin;
    int64_t lineTop = 0;
    for (GSList *item = pango_layout_get_lines_readonly(layout); item != nullptr; item = item->next) {
        auto *line = static_cast<PangoLayoutLine *>(item->data);
        PangoRectangle logical{};
        pango_layout_line_get_extents(line, nullptr, &logical);
        const double lineY = top + static_cast<double>(lineTop - logical.y) * kUnit;
        lineTop += logical.height;
        if (lineY < minY || lineY > maxY) {
            continue;
        }
        // A right-to-left paragraph keeps to the right of the box, as Pango aligns it.
        int64_t penX = line->resolved_dir == PANGO_DIRECTION_RTL ? box.width - advanceOf(line) : 0;
        for (GSList *runItem = line->runs; runItem != nullptr; runItem = runItem->next) {
            auto *run = static_cast<PangoGlyphItem *>(runItem->data);
            PangoGlyphString *glyphs = run->glyphs;
            const double runY = lineY - run->y_offset * kUnit;
            int first = -1;
            int64_t firstX = 0;
            for (int i = 0; i <= glyphs->num_glyphs; ++i) {
                bool visible = false;
                if (i < glyphs->num_glyphs) {
                    const double glyphLeft = left + static_cast<double>(penX) * kUnit;
                    const double glyphRight = glyphLeft + glyphs->glyphs[i].geometry.width * kUnit;
                    visible = glyphRight >= minX && glyphLeft <= maxX;
                }
                if (visible && first < 0) {
                    first = i;
                    firstX = penX;
                } else if (!visible && first >= 0) {
                    // The visible stretch as a glyph string of its own, drawn from its first glyph.
                    PangoGlyphString stretch = *glyphs;
                    stretch.num_glyphs = i - first;
                    stretch.glyphs = glyphs->glyphs + first;
                    stretch.log_clusters = glyphs->log_clusters + first;
                    cairo_move_to(_context, left + static_cast<double>(firstX) * kUnit, runY);
                    if (stroke) {
                        pango_cairo_glyph_string_path(_context, run->item->analysis.font, &stretch);
                    } else {
                        pango_cairo_show_glyph_string(_context, run->item->analysis.font, &stretch);
                    }
                    first = -1;
                }
                if (i < glyphs->num_glyphs) {
                    penX += glyphs->glyphs[i].geometry.width;
                }
            }
        }
    }
    if (stroke) {
        cairo_stroke(_context);
    }
    cairo_restore(_context);
    _imageDataStale = true;
}

void CanvasRenderingContext2DImpl::fillText(const std::string &text, float x, float y, float) {
    drawText(text, x, y, false);
}

void CanvasRenderingContext2DImpl::strokeText(const std::string &text, float x, float y, float) {
    drawText(text, x, y, true);
}

void CanvasRenderingContext2DImpl::setFillStyle(float r, float g, float b, float a) {
    _fillStyle = {r, g, b, a};
}

void CanvasRenderingContext2DImpl::setStrokeStyle(float r, float g, float b, float a) {
    _strokeStyle = {r, g, b, a};
}

const Data &CanvasRenderingContext2DImpl::getDataRef() {
    if (!_hasBitmap) {
        return _imageData;
    }
    const std::size_t size = static_cast<std::size_t>(_width) * _height * 4;
    if (_imageData.isNull()) {
        auto *bytes = static_cast<unsigned char *>(std::calloc(size, 1));
        if (bytes == nullptr) {
            return _imageData;
        }
        _imageData.adoptBuffer(bytes, static_cast<ssize_t>(size));
        _imageDataStale = _surface != nullptr;
        reportHeldBytes();
    }
    if (_imageDataStale && _surface != nullptr) {
        cairo_surface_flush(_surface);
        const unsigned char *source = cairo_image_surface_get_data(_surface);
        const int stride = cairo_image_surface_get_stride(_surface);
        unsigned char *target = _imageData.getBytes();
        for (int row = 0; row < _height; ++row) {
            const auto *pixels = reinterpret_cast<const uint32_t *>(source + static_cast<std::size_t>(row) * stride);
            unsigned char *out = target + static_cast<std::size_t>(row) * _width * 4;
            for (int column = 0; column < _width; ++column) {
                // Cairo keeps each pixel as one native 32-bit word, alpha in the top byte.
                const uint32_t pixel = pixels[column];
                out[0] = static_cast<unsigned char>(pixel >> 16);
                out[1] = static_cast<unsigned char>(pixel >> 8);
                out[2] = static_cast<unsigned char>(pixel);
                out[3] = static_cast<unsigned char>(pixel >> 24);
                out += 4;
            }
        }
    }
    _imageDataStale = false;
    return _imageData;
}

void CanvasRenderingContext2DImpl::writeStraightPixels(unsigned char *out) {
    const std::size_t count = static_cast<std::size_t>(_width) * _height;
    if (_surface == nullptr) {
        std::memset(out, 0, count * 4);
        return;
    }
    const StraightTable &table = straightTable();
    cairo_surface_flush(_surface);
    // An ARGB32 surface's rows are whole words with no padding: the bitmap is one run of pixels.
    const auto *pixels = reinterpret_cast<const uint32_t *>(cairo_image_surface_get_data(_surface));
    std::size_t i = 0;
#if defined(__SSE2__)
    // The block goes to the caller's array, so it is written around the cache: no reads of memory
    // that is about to be overwritten, four pixels at a time. Text leaves most of a bitmap clear or
    // opaque: four clear pixels stay zero, four opaque ones only swap red and blue, and the table
    // serves the edges.
    while (i < count && reinterpret_cast<uintptr_t>(out + i * 4) % 16 != 0) {
        const uint32_t word = straightRgba(pixels[i], table);
        std::memcpy(out + i * 4, &word, 4);
        ++i;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i greenAndAlpha = _mm_set1_epi32(static_cast<int>(0xff00ff00u));
    const __m128i lowByte = _mm_set1_epi32(0xff);
    const int opaqueMask = table.opaqueKeepsColours ? 0xffff : -1;
    auto straightFour = [&](__m128i source, std::size_t at) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(source, zero)) == 0xffff) {
            return zero;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(source, alpha), alpha)) == opaqueMask) {
            return _mm_or_si128(_mm_and_si128(source, greenAndAlpha),
                                _mm_or_si128(_mm_and_si128(_mm_srli_epi32(source, 16), lowByte),
                                             _mm_slli_epi32(_mm_and_si128(source, lowByte), 16)));
        }
        return _mm_setr_epi32(static_cast<int>(straightRgba(pixels[at], table)),
                              static_cast<int>(straightRgba(pixels[at + 1], table)),
                              static_cast<int>(straightRgba(pixels[at + 2], table)),
                              static_cast<int>(straightRgba(pixels[at + 3], table)));
    };
    // A cache line at a time: a clear line, the commonest, costs one test.
    for (; i + 16 <= count; i += 16) {
        const auto *source = reinterpret_cast<const __m128i *>(pixels + i);
        const __m128i a = _mm_loadu_si128(source), b = _mm_loadu_si128(source + 1);
        const __m128i c = _mm_loadu_si128(source + 2), d = _mm_loadu_si128(source + 3);
        auto *target = reinterpret_cast<__m128i *>(out + i * 4);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), zero)) == 0xffff) {
            _mm_stream_si128(target, zero);
            _mm_stream_si128(target + 1, zero);
            _mm_stream_si128(target + 2, zero);
            _mm_stream_si128(target + 3, zero);
        } else {
            _mm_stream_si128(target, straightFour(a, i));
            _mm_stream_si128(target + 1, straightFour(b, i + 4));
            _mm_stream_si128(target + 2, straightFour(c, i + 8));
            _mm_stream_si128(target + 3, straightFour(d, i + 12));
        }
    }
    for (; i + 4 <= count; i += 4) {
        _mm_stream_si128(reinterpret_cast<__m128i *>(out + i * 4),
                         straightFour(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + i)), i));
    }
    _mm_sfence();
#endif
    for (; i < count; ++i) {
        const uint32_t word = straightRgba(pixels[i], table);
        std::memcpy(out + i * 4, &word, 4);
    }
}

void CanvasRenderingContext2DImpl::clearRect(float x, float y, float w, float h) {
    // The rectangle rounded down, cut to the bitmap; the arithmetic is in doubles, so only the cut
    // rectangle reaches Cairo.
    const double width = std::floor(static_cast<double>(w));
    const double height = std::floor(static_cast<double>(h));
    if (!(width >= 1.0 && height >= 1.0) || _surface == nullptr) {
        // A bitmap nothing has drawn on is clear already.
        return;
    }
    const double left = std::floor(finiteOrZero(x));
    const double top = std::floor(finiteOrZero(y));
    const double right = std::min(left + width, static_cast<double>(_width));
    const double bottom = std::min(top + height, static_cast<double>(_height));
    const double clippedLeft = std::max(0.0, left);
    const double clippedTop = std::max(0.0, top);
    if (!(right > clippedLeft && bottom > clippedTop)) {
        return;
    }
    cairo_save(_context);
    cairo_set_operator(_context, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(_context, clippedLeft, clippedTop, right - clippedLeft, bottom - clippedTop);
    cairo_fill(_context);
    cairo_restore(_context);
    _imageDataStale = true;
}

void CanvasRenderingContext2DImpl::fillRect(float x, float y, float w, float h) {
    if (context() == nullptr) {
        return;
    }
    cairo_save(_context);
    cairo_set_source_rgba(_context, _fillStyle.r, _fillStyle.g, _fillStyle.b, _fillStyle.a);
    cairo_rectangle(_context, bounded(x), bounded(y), bounded(w), bounded(h));
    cairo_fill(_context);
    cairo_restore(_context);
    _imageDataStale = true;
}

void CanvasRenderingContext2DImpl::saveContext() {
    if (context() != nullptr) {
        cairo_save(_context);
        cairo_set_antialias(_context, CAIRO_ANTIALIAS_DEFAULT);
        ++_saveDepth;
    }
}

void CanvasRenderingContext2DImpl::restoreContext() {
    // An unmatched restore would be a Cairo error that disables the context for good.
    if (_context != nullptr && _saveDepth > 0) {
        cairo_restore(_context);
        --_saveDepth;
    }
}

void CanvasRenderingContext2DImpl::moveTo(float x, float y) {
    _path.push_back({x, y, true});
}

void CanvasRenderingContext2DImpl::lineTo(float x, float y) {
    _path.push_back({x, y, false});
}

void CanvasRenderingContext2DImpl::stroke() {
    if (_path.empty() || context() == nullptr) {
        return;
    }
    cairo_save(_context);
    cairo_new_path(_context);
    for (const PathPoint &point : _path) {
        const double y = _height - bounded(point.y);
        if (point.move) {
            cairo_move_to(_context, bounded(point.x), y);
        } else {
            cairo_line_to(_context, bounded(point.x), y);
        }
    }
    cairo_set_source_rgba(_context, _strokeStyle.r, _strokeStyle.g, _strokeStyle.b, _strokeStyle.a);
    cairo_set_line_width(_context, std::clamp(bounded(_lineWidth), 0.0, 1e4));
    cairo_stroke(_context);
    cairo_restore(_context);
    _imageDataStale = true;
}

} // namespace kelvo
