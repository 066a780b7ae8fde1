#include "kelvo/platform/CanvasRenderingContext2DImpl.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

} // namespace

CanvasRenderingContext2DImpl::CanvasRenderingContext2DImpl() {
    createFont();
}

CanvasRenderingContext2DImpl::~CanvasRenderingContext2DImpl() {
    releaseBitmap();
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
    }
    _saveDepth = 0;
}

bool CanvasRenderingContext2DImpl::recreateBuffer(int width, int height) {
    width = width <= 0 ? 1 : width;
    height = height <= 0 ? 1 : height;
    releaseBitmap();
    _imageData.clear();
    _imageDataStale = false;
    _width = width;
    _height = height;
    if (width > kMaxSide || height > kMaxSide || static_cast<long long>(width) * height > kMaxPixels) {
        log("Canvas of %d x %d pixels is larger than the %d x %d limit; it has no bitmap", width, height, kMaxSide,
            kMaxSide);
        return false;
    }
    _surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(_surface) != CAIRO_STATUS_SUCCESS) {
        log("Canvas bitmap of %d x %d pixels cannot be created", width, height);
        releaseBitmap();
        return false;
    }
    _context = cairo_create(_surface);
    cairo_font_options_t *options = cairo_font_options_create();
    // Glyphs at their exact positions, grey anti-aliasing: no colour fringes in a texture.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(_context, options);
    cairo_font_options_destroy(options);
    unsigned char *zeros = static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(width) * height, 4));
    if (zeros == nullptr) {
        releaseBitmap();
        return false;
    }
    _imageData.adoptBuffer(zeros, static_cast<ssize_t>(width) * height * 4);
    return true;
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
    if (_font != nullptr) {
        pango_font_description_free(_font);
    }
    _font = pango_font_description_new();
    pango_font_description_set_family(_font, family.c_str());
    pango_font_description_set_weight(_font, _bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(_font, PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(_font, _fontSize * PANGO_SCALE);
}

PangoLayout *CanvasRenderingContext2DImpl::makeLayout(const std::string &text) {
    PangoLayout *layout = nullptr;
    if (_context != nullptr) {
        layout = pango_cairo_create_layout(_context);
    } else {
        PangoContext *context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        layout = pango_layout_new(context);
        g_object_unref(context);
    }
    pango_layout_set_font_description(layout, _font);
    gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    pango_layout_set_text(layout, valid, -1);
    g_free(valid);
    return layout;
}

Size CanvasRenderingContext2DImpl::measureText(const std::string &text) {
    if (text.empty()) {
        return {0.0f, 0.0f};
    }
    PangoLayout *layout = makeLayout(text);
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return {std::ceil(static_cast<float>(logical.width) / PANGO_SCALE),
            std::ceil(static_cast<float>(logical.height) / PANGO_SCALE)};
}

void CanvasRenderingContext2DImpl::drawingOrigin(PangoLayout *layout, float x, float y, double *outX, double *outY) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    const float width = std::ceil(static_cast<float>(logical.width) / PANGO_SCALE);
    if (_textAlign == 2) {
        x -= width;
    } else if (_textAlign == 1) {
        x -= width * 0.5f;
    }
    // y names the baseline for "bottom"; "top" and "middle" move it down by the font size or half.
    if (_textBaseLine == 1) {
        y += static_cast<float>(_fontSize * 0.5);
    } else if (_textBaseLine == 0) {
        y += static_cast<float>(_fontSize);
    }
    *outX = bounded(x);
    *outY = bounded(y) - static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
}

void CanvasRenderingContext2DImpl::drawText(const std::string &text, float x, float y, bool stroke) {
    if (text.empty() || _context == nullptr) {
        return;
    }
    PangoLayout *layout = makeLayout(text);
    double originX = 0, originY = 0;
    drawingOrigin(layout, x, y, &originX, &originY);
    cairo_save(_context);
    cairo_set_antialias(_context, CAIRO_ANTIALIAS_GRAY);
    cairo_move_to(_context, originX, originY);
    if (stroke) {
        cairo_set_source_rgba(_context, _strokeStyle.r, _strokeStyle.g, _strokeStyle.b, _strokeStyle.a);
        cairo_set_line_width(_context, std::clamp(bounded(_lineWidth), 0.0, 1e4));
        cairo_set_line_join(_context, CAIRO_LINE_JOIN_ROUND);
        pango_cairo_layout_path(_context, layout);
        cairo_stroke(_context);
    } else {
        cairo_set_source_rgba(_context, _fillStyle.r, _fillStyle.g, _fillStyle.b, _fillStyle.a);
        pango_cairo_show_layout(_context, layout);
    }
    cairo_restore(_context);
    g_object_unref(layout);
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
        _imageDataStale = false;
    }
    return _imageData;
}

void CanvasRenderingContext2DImpl::clearRect(float x, float y, float w, float h) {
    if (_context == nullptr) {
        return;
    }
    const double left = std::max(0.0, std::floor(bounded(x)));
    const double top = std::max(0.0, std::floor(bounded(y)));
    const double width = std::floor(bounded(w));
    const double height = std::floor(bounded(h));
    if (!(width >= 1.0 && height >= 1.0)) {
        return;
    }
    cairo_save(_context);
    cairo_set_operator(_context, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(_context, left, top, width, height);
    cairo_fill(_context);
    cairo_restore(_context);
    _imageDataStale = true;
}

void CanvasRenderingContext2DImpl::fillRect(float x, float y, float w, float h) {
    if (_context == nullptr) {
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
    if (_context != nullptr) {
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
    if (_context == nullptr || _path.empty()) {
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
