// The 2D text canvas against Pango and Cairo called directly on the same fonts, in turn within each
// repetition of one run: a fresh 256 x 64 label (create, font, fillText, pixels back), a font change
// once its text has been seen, and a delivering draw on a 1024 x 1024 canvas against the draw alone
// plus one un-premultiplying pass over the bitmap, written plainly (c / a * 255 per channel) and
// with a table of every straight value. The label and the big draw are also timed from a script
// through jsb.CanvasRenderingContext2D, whose pixels arrive as a Uint8Array. Before them, the peak
// memory 10,000 labels made and dropped by a script add: in one loop, and in frames of 200 with V8's
// tasks run between them, as the frame loop does.
#include "bench/Repetitions.h"
#include "kelvo/base/Data.h"
#include "kelvo/platform/CanvasRenderingContext2D.h"
#include "kelvo/scripting/js-bindings/auto/jsb_kelvox_auto.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "kelvo/scripting/js-bindings/manual/jsb_classtype.h"
#include "kelvo/scripting/js-bindings/manual/jsb_kelvox_manual.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <malloc.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kelvo::CanvasRenderingContext2D;
namespace bench = kelvo::bench;

constexpr int kLabelWidth = 256;
constexpr int kLabelHeight = 64;
constexpr int kLabelsPerBatch = 200;
constexpr int kBigSide = 1024;
constexpr int kBigDrawsPerBatch = 20;
constexpr int kFontChangesPerBatch = 20000;

// What each side draws: a label's text changes from one label to the next, as a score does.
std::string labelText(int i) {
    return "Score " + std::to_string(10000 + i % 1000);
}

// Touches the delivered pixels, as a texture upload would read them.
unsigned sink = 0;
void consume(const unsigned char *bytes, std::size_t size) {
    sink += bytes[0] + bytes[size / 2] + bytes[size - 1];
    benchmark::DoNotOptimize(sink);
}

// The straightforward pass a direct caller writes: Cairo's premultiplied native-endian ARGB words to
// straight R, G, B, A bytes, c / a * 255 in single precision.
void unpremultiplied(cairo_surface_t *surface, unsigned char *out) {
    cairo_surface_flush(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x, out += 4) {
            const uint32_t pixel = row[x];
            const unsigned a = pixel >> 24;
            const unsigned c[3] = {(pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255};
            for (int i = 0; i < 3; ++i) {
                if (a == 0) {
                    out[i] = static_cast<unsigned char>(c[i]);
                } else {
                    const float straight = static_cast<float>(c[i]) / static_cast<float>(a) * 255.0f;
                    out[i] = straight >= 255.0f ? 255 : static_cast<unsigned char>(straight);
                }
            }
            out[3] = static_cast<unsigned char>(a);
        }
    }
}

// The same pass with the 64 KiB table of every straight value a careful caller would build.
struct StraightTable {
    unsigned char straight[256][256];
    StraightTable() {
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                const float value = a == 0 ? c : static_cast<float>(c) / static_cast<float>(a) * 255.0f;
                straight[a][c] = value >= 255.0f ? 255 : static_cast<unsigned char>(value);
            }
        }
    }
};
const StraightTable table;

void unpremultipliedByTable(cairo_surface_t *surface, unsigned char *out) {
    cairo_surface_flush(surface);
    const auto *pixels = reinterpret_cast<const uint32_t *>(cairo_image_surface_get_data(surface));
    const std::size_t count =
        static_cast<std::size_t>(cairo_image_surface_get_width(surface)) * cairo_image_surface_get_height(surface);
    for (std::size_t i = 0; i < count; ++i, out += 4) {
        const uint32_t pixel = pixels[i];
        const unsigned char *straight = table.straight[pixel >> 24];
        out[0] = straight[(pixel >> 16) & 255];
        out[1] = straight[(pixel >> 8) & 255];
        out[2] = straight[pixel & 255];
        out[3] = static_cast<unsigned char>(pixel >> 24);
    }
}

// Pango and Cairo as a direct caller uses them: one layout on the context, unrounded positions,
// the family named as fontconfig installs it.
struct RawText {
    PangoFontDescription *font;
    explicit RawText(const char *family, bool bold, double size) : font(pango_font_description_new()) {
        pango_font_description_set_family(font, family);
        pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    }
    ~RawText() { pango_font_description_free(font); }

    static PangoLayout *layoutFor(cairo_t *cr) {
        cairo_font_options_t *options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);
        PangoLayout *layout = pango_cairo_create_layout(cr);
        pango_context_set_round_glyph_positions(pango_layout_get_context(layout), FALSE);
        pango_layout_context_changed(layout);
        return layout;
    }

    // Centred on (x, y) horizontally, its baseline at y + size / 2 ("middle").
    void draw(cairo_t *cr, PangoLayout *layout, const std::string &text, double x, double y, double size) const {
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_move_to(cr, x - logical.width / 2.0 / PANGO_SCALE,
                      y + size / 2 - static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE);
        pango_cairo_show_layout(cr, layout);
    }
};

void rawLabel(const RawText &text, int i) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLabelWidth, kLabelHeight);
    cairo_t *cr = cairo_create(surface);
    PangoLayout *layout = RawText::layoutFor(cr);
    text.draw(cr, layout, labelText(i), kLabelWidth / 2.0, kLabelHeight / 2.0, 24);
    const std::size_t size = static_cast<std::size_t>(kLabelWidth) * kLabelHeight * 4;
    auto *pixels = static_cast<unsigned char *>(std::malloc(size));
    unpremultiplied(surface, pixels);
    consume(pixels, size);
    std::free(pixels);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void canvasLabel(int i) {
    CanvasRenderingContext2D canvas(kLabelWidth, kLabelHeight);
    canvas.setCanvasBufferUpdatedCallback(
        [](const kelvo::Data &data) { consume(data.getBytes(), static_cast<std::size_t>(data.getSize())); });
    canvas.set_font("bold 24px Arial");
    canvas.set_fillStyle("#ffffff");
    canvas.set_textAlign("center");
    canvas.set_textBaseline("middle");
    canvas.fillText(labelText(i), kLabelWidth / 2.0f, kLabelHeight / 2.0f);
}

// One script engine for the whole run, with the engine module and its hand-written half.
se::ScriptEngine *scriptEngine() {
    static se::ScriptEngine *engine = [] {
        se::ScriptEngine *e = se::ScriptEngine::getInstance();
        e->onBeforeInit([] { ClassTypeRegistry::init(); });
        e->onAfterCleanup([] { ClassTypeRegistry::destroy(); });
        e->queueRegisterCallback(register_all_engine);
        e->queueRegisterCallback(register_all_kelvox_manual);
        e->start();
        e->evalString("jsb.registerNativeRef = function (owner, target) { owner.__ref = target; };"
                      "jsb.unregisterNativeRef = function () {};"
                      "var sink = 0;"
                      "function consume(pixels) { sink += pixels[0] + pixels[pixels.length - 1]; }");
        return e;
    }();
    return engine;
}

// The process's resident peak in MiB.
double peakMiB() {
    return static_cast<double>(kelvo::testing::statusBytes("VmHWM")) / (1024.0 * 1024.0);
}

// Starts the peak again from the current size.
void resetPeak() {
    // What malloc kept from earlier work would otherwise serve the growth unseen.
    malloc_trim(0);
    kelvo::testing::resetPeakResident();
}

void BM_DroppedLabelsPeakMemory(benchmark::State &state) {
    se::ScriptEngine *engine = scriptEngine();
    const auto labels = [](int count) {
        return "(function () { for (var i = 0; i < " + std::to_string(count) +
               "; i++) { var c = new jsb.CanvasRenderingContext2D(256, 64); c.font = 'bold 24px Arial';"
               " c.fillStyle = '#ffffff'; c.fillText('Score ' + i, 128, 32); } })();";
    };
    const std::string oneLoop = labels(10000);
    const std::string frame = labels(200);
    double loopPeak = 0, framesPeak = 0;
    for (auto _ : state) {
        engine->garbageCollect();
        resetPeak();
        double start = peakMiB();
        engine->evalString(oneLoop.c_str());
        loopPeak = peakMiB() - start;
        engine->garbageCollect();
        resetPeak();
        start = peakMiB();
        for (int i = 0; i < 50; ++i) {
            engine->evalString(frame.c_str());
            engine->pumpMessageLoop();
        }
        framesPeak = peakMiB() - start;
    }
    state.counters["one_loop_peak_mib"] = loopPeak;
    state.counters["frames_peak_mib"] = framesPeak;
}
// First, so that what other benchmarks leave in the heap does not hide the growth.
BENCHMARK(BM_DroppedLabelsPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FreshLabel(benchmark::State &state) {
    const RawText text("Liberation Sans", true, 24);
    se::ScriptEngine *engine = scriptEngine();
    const std::string script = "for (var i = 0; i < " + std::to_string(kLabelsPerBatch) +
                               "; i++) { var c = new jsb.CanvasRenderingContext2D(256, 64);"
                               " c._setCanvasBufferUpdatedCallback(consume); c.font = 'bold 24px Arial';"
                               " c.fillStyle = '#ffffff'; c.textAlign = 'center'; c.textBaseline = 'middle';"
                               " c.fillText('Score ' + (10000 + i % 1000), 128, 32); }";
    // Fonts, glyphs and the engine warmed on both sides first.
    rawLabel(text, 0);
    canvasLabel(0);
    engine->evalString(script.c_str());
    std::vector<double> native, scripted, raw, nativeRatios, scriptRatios;
    for (auto _ : state) {
        const double r = bench::wallSeconds([&] {
            for (int i = 0; i < kLabelsPerBatch; ++i) {
                rawLabel(text, i);
            }
        });
        const double n = bench::wallSeconds([&] {
            for (int i = 0; i < kLabelsPerBatch; ++i) {
                canvasLabel(i);
            }
        });
        const double s = bench::wallSeconds([&] { engine->evalString(script.c_str()); });
        raw.push_back(r / kLabelsPerBatch * 1e6);
        native.push_back(n / kLabelsPerBatch * 1e6);
        scripted.push_back(s / kLabelsPerBatch * 1e6);
        nativeRatios.push_back(n / r);
        scriptRatios.push_back(s / r);
    }
    state.counters["raw_us"] = bench::medianOf(raw);
    state.counters["canvas_us"] = bench::medianOf(native);
    state.counters["script_us"] = bench::medianOf(scripted);
    bench::reportRatio(state, "script_ratio", scriptRatios);
    bench::reportRatio(state, "ratio", nativeRatios);
}
BENCHMARK(BM_FreshLabel)->Unit(benchmark::kMillisecond)->Iterations(bench::kRepetitions);

// A canvas switching among font texts it has seen: the time of one change.
void BM_FontChange(benchmark::State &state) {
    const char *fonts[] = {"bold 24px Arial", "18px Helvetica", "20px DejaVu Sans", "bold 12.5px Brand-Sans"};
    CanvasRenderingContext2D canvas(kLabelWidth, kLabelHeight);
    for (const char *font : fonts) {
        canvas.set_font(font);
        benchmark::DoNotOptimize(canvas.measureText("Hamburgefonstiv"));
    }
    std::vector<double> perChange;
    for (auto _ : state) {
        const double seconds = bench::wallSeconds([&] {
            for (int i = 0; i < kFontChangesPerBatch; ++i) {
                canvas.set_font(fonts[i % 4]);
            }
        });
        perChange.push_back(seconds / kFontChangesPerBatch * 1e6);
    }
    state.counters["change_us"] = bench::medianOf(perChange);
}
BENCHMARK(BM_FontChange)->Unit(benchmark::kMillisecond)->Iterations(bench::kRepetitions);

struct BigDraw {
    int x, y;
};
BigDraw bigDraw(int i) {
    return {512 + (i % 7) * 40, 100 + (i % 29) * 30};
}

// fillText on a big canvas with its callback set: the canvas's draw and delivery against the same
// draw with Pango and Cairo plus one un-premultiplying pass into a block of the bitmap's size.
void BM_DeliveringDraw1024(benchmark::State &state) {
    const RawText text("Liberation Sans", false, 24);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kBigSide, kBigSide);
    cairo_t *cr = cairo_create(surface);
    PangoLayout *layout = RawText::layoutFor(cr);
    const std::size_t size = static_cast<std::size_t>(kBigSide) * kBigSide * 4;
    auto rawDraw = [&](int i) {
        const BigDraw at = bigDraw(i);
        text.draw(cr, layout, labelText(i), at.x, at.y, 24);
        auto *pixels = static_cast<unsigned char *>(std::malloc(size));
        unpremultiplied(surface, pixels);
        consume(pixels, size);
        std::free(pixels);
    };
    auto rawDrawByTable = [&](int i) {
        const BigDraw at = bigDraw(i);
        text.draw(cr, layout, labelText(i), at.x, at.y, 24);
        auto *pixels = static_cast<unsigned char *>(std::malloc(size));
        unpremultipliedByTable(surface, pixels);
        consume(pixels, size);
        std::free(pixels);
    };
    auto drawAlone = [&](int i) {
        const BigDraw at = bigDraw(i);
        text.draw(cr, layout, labelText(i), at.x, at.y, 24);
        cairo_surface_flush(surface);
    };

    CanvasRenderingContext2D canvas(kBigSide, kBigSide);
    canvas.setCanvasBufferUpdatedCallback(
        [](const kelvo::Data &data) { consume(data.getBytes(), static_cast<std::size_t>(data.getSize())); });
    canvas.set_font("24px Arial");
    canvas.set_fillStyle("#ffffff");
    canvas.set_textAlign("center");
    canvas.set_textBaseline("middle");
    auto canvasDraw = [&](int i) {
        const BigDraw at = bigDraw(i);
        canvas.fillText(labelText(i), static_cast<float>(at.x), static_cast<float>(at.y));
    };

    se::ScriptEngine *engine = scriptEngine();
    engine->evalString("var big = new jsb.CanvasRenderingContext2D(1024, 1024);"
                       "big._setCanvasBufferUpdatedCallback(consume); big.font = '24px Arial';"
                       "big.fillStyle = '#ffffff'; big.textAlign = 'center'; big.textBaseline = 'middle';");
    const std::string script = "for (var i = 0; i < " + std::to_string(kBigDrawsPerBatch) +
                               "; i++) big.fillText('Score ' + (10000 + i % 1000), 512 + (i % 7) * 40,"
                               " 100 + (i % 29) * 30);";
    rawDraw(0);
    rawDrawByTable(0);
    canvasDraw(0);
    engine->evalString(script.c_str());

    std::vector<double> raw, rawByTable, alone, native, scripted, nativeRatios, scriptRatios, tableRatios;
    for (auto _ : state) {
        const double r = bench::wallSeconds([&] {
            for (int i = 0; i < kBigDrawsPerBatch; ++i) {
                rawDraw(i);
            }
        });
        const double t = bench::wallSeconds([&] {
            for (int i = 0; i < kBigDrawsPerBatch; ++i) {
                rawDrawByTable(i);
            }
        });
        const double a = bench::wallSeconds([&] {
            for (int i = 0; i < kBigDrawsPerBatch; ++i) {
                drawAlone(i);
            }
        });
        const double n = bench::wallSeconds([&] {
            for (int i = 0; i < kBigDrawsPerBatch; ++i) {
                canvasDraw(i);
            }
        });
        const double s = bench::wallSeconds([&] { engine->evalString(script.c_str()); });
        raw.push_back(r / kBigDrawsPerBatch * 1e3);
        rawByTable.push_back(t / kBigDrawsPerBatch * 1e3);
        alone.push_back(a / kBigDrawsPerBatch * 1e3);
        native.push_back(n / kBigDrawsPerBatch * 1e3);
        scripted.push_back(s / kBigDrawsPerBatch * 1e3);
        nativeRatios.push_back(n / r);
        scriptRatios.push_back(s / r);
        tableRatios.push_back(s / t);
    }
    state.counters["raw_ms"] = bench::medianOf(raw);
    state.counters["raw_table_ms"] = bench::medianOf(rawByTable);
    state.counters["draw_alone_ms"] = bench::medianOf(alone);
    state.counters["canvas_ms"] = bench::medianOf(native);
    state.counters["script_ms"] = bench::medianOf(scripted);
    bench::reportRatio(state, "script_ratio", scriptRatios);
    bench::reportRatio(state, "script_ratio_table", tableRatios);
    bench::reportRatio(state, "ratio", nativeRatios);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_DeliveringDraw1024)->Unit(benchmark::kMillisecond)->Iterations(bench::kRepetitions);

} // namespace
