/*
 * Draws on a canvas through its script-facing calls and checks the result pixel by pixel. Two
 * views of a drawing are read: the buffers handed to the updated callback, which hold straight
 * alpha, and the bitmap inside the implementation object, which is premultiplied. A test builds a
 * canvas, attaches a recorder before drawing if it needs the callback's buffers, sets styles,
 * draws, then reduces a buffer to an ink box or to bands of rows by looking at alpha. Text widths
 * are held against a separate Pango layout, and font texts against the static parser.
 */
#include "kelvo/platform/CanvasRenderingContext2D.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/platform/CanvasRenderingContext2DImpl.h"

namespace {

using kelvo::CanvasRenderingContext2D;
using kelvo::Data;

// Copies the bytes of each delivery, so an earlier buffer can still be compared after the canvas
// has drawn again. The callback holds the address of this object: it must stay where it is, and
// the canvas must not draw once it is gone.
struct Deliveries {
    std::vector<std::vector<unsigned char>> buffers;
    void attach(CanvasRenderingContext2D &canvas) {
        canvas.setCanvasBufferUpdatedCallback(
            [this](const Data &data) { buffers.emplace_back(data.getBytes(), data.getBytes() + data.getSize()); });
    }
};

// Edges are inclusive and start turned inside out, so the first ink pixel sets all four through
// min and max. When nothing was found right stays -1, which is what empty() tests, and the other
// edges mean nothing.
struct InkBox {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

// A pixel is ink when its alpha is not zero, whatever its colour, so black text is found and
// straight and premultiplied bytes work alike. The buffer must hold width * height RGBA pixels
// with no padding between rows.
InkBox inkOf(const std::vector<unsigned char> &pixels, int width, int height) {
    InkBox box;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Alpha is the fourth byte: with width 10, pixel (2, 3) is number 32 and its alpha
            // sits at 32 * 4 + 3 = 131. The cast comes first so that the product is formed in
            // size_t.
            if (pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] != 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    return box;
}

TEST(CanvasTest, HalfTransparentRedIsDeliveredStraightAndKeptPremultiplied) {
    CanvasRenderingContext2D canvas(4, 3);
    Deliveries deliveries;
    deliveries.attach(canvas);
    canvas.set_fillStyle("rgba(255,0,0,0.5)");
    canvas.fillRect(0, 0, 4, 3);
    // The first drawing call also rebuilds the bitmap and delivers it empty.
    ASSERT_EQ(deliveries.buffers.size(), 2u);
    EXPECT_EQ(deliveries.buffers[0], std::vector<unsigned char>(4 * 3 * 4, 0));
    const std::vector<unsigned char> &pixels = deliveries.buffers[1];
    ASSERT_EQ(pixels.size(), 4u * 3u * 4u);
    const Data &bitmap = canvas.impl()->getDataRef();
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Stored red equals alpha, so undoing the premultiplication gives a / a * 255 = 255 with
        // no loss, whereas alpha itself may be 127 or 128, since 0.5 * 255 = 127.5.
        EXPECT_EQ(pixels[i], 255) << i;
        EXPECT_EQ(pixels[i + 1], 0) << i;
        EXPECT_EQ(pixels[i + 2], 0) << i;
        EXPECT_NEAR(pixels[i + 3], 128, 1) << i;
        EXPECT_EQ(bitmap.getBytes()[i], bitmap.getBytes()[i + 3]) << "premultiplied red equals alpha";
        EXPECT_NEAR(bitmap.getBytes()[i], 128, 1);
    }
}

TEST(CanvasTest, EveryDeliveredPixelIsItsBitmapPixelWithPremultiplicationUndone) {
    // Clear, opaque and translucent runs of every length and alignment, and text edges, on a width
    // that is no multiple of four pixels.
    const int width = 37, height = 9;
    CanvasRenderingContext2D canvas(width, height);
    Deliveries deliveries;
    deliveries.attach(canvas);
    canvas.set_fillStyle("#12f0a3");
    canvas.fillRect(1, 0, 13, 3);
    canvas.set_fillStyle("rgba(200, 100, 7, 0.3)");
    canvas.fillRect(9, 2, 11, 4);
    // 0.996 * 255 is 253.98, so these 54 pixels are nearly opaque but not quite. Stored white is
    // then as large as alpha and must be delivered as 255; a shortcut that took them for opaque
    // would hand out the stored byte.
    canvas.set_fillStyle("rgba(255, 255, 255, 0.996)");
    canvas.fillRect(22, 0, 6, 9);
    canvas.set_font("9px Arial");
    canvas.set_fillStyle("rgb(3, 200, 90)");
    canvas.fillText("Wg", 28, 8);
    ASSERT_FALSE(deliveries.buffers.empty());
    const std::vector<unsigned char> &pixels = deliveries.buffers.back();
    const Data &bitmap = canvas.impl()->getDataRef();
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(bitmap.getSize()));
    int opaque = 0, translucent = 0, clear = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned char *premultiplied = bitmap.getBytes() + i;
        const int a = premultiplied[3];
        (a == 255 ? opaque : a == 0 ? clear : translucent)++;
        for (int c = 0; c < 3; ++c) {
            // With alpha 0 there is nothing to divide by, and the stored bytes are expected
            // unchanged.
            int expected = premultiplied[c];
            if (a != 0) {
                // Divides first, then scales, then cuts off the fraction, in float, because the
                // comparison below is exact. A stored 60 with alpha 77 gives 198.7 and so 198, not
                // 199.
                const float value = static_cast<float>(premultiplied[c]) / static_cast<float>(a) * 255.0f;
                expected = value >= 255.0f ? 255 : static_cast<int>(value);
            }
            ASSERT_EQ(pixels[i + c], expected) << "pixel " << i / 4 << " channel " << c;
        }
        ASSERT_EQ(pixels[i + 3], a) << "pixel " << i / 4;
    }
    // The first rectangle has 13 * 3 = 39 pixels, and the translucent one painted over its corner
    // leaves those opaque. The three counts make sure that the loop met each kind of pixel.
    EXPECT_GE(opaque, 39);
    EXPECT_GT(translucent, 40);
    EXPECT_GT(clear, 40);
    // Pixel (2, 1) lies in the first rectangle alone, as the second starts at column 9, so its
    // colour must come back unblended.
    EXPECT_EQ(pixels[(1 * width + 2) * 4 + 0], 0x12);
    EXPECT_EQ(pixels[(1 * width + 2) * 4 + 1], 0xf0);
    EXPECT_EQ(pixels[(1 * width + 2) * 4 + 2], 0xa3);
}

TEST(CanvasTest, RectangleLandsWhereScriptsPutIt) {
    CanvasRenderingContext2D canvas(10, 10);
    canvas.set_fillStyle("#00ff00");
    canvas.fillRect(2, 3, 4, 5);
    // The bitmap can be read without a callback attached, and its alpha is the same as in a
    // delivered buffer.
    const Data &bitmap = canvas.impl()->getDataRef();
    const std::vector<unsigned char> pixels(bitmap.getBytes(), bitmap.getBytes() + bitmap.getSize());
    const InkBox box = inkOf(pixels, 10, 10);
    // The box's edges are inclusive: a start of 2 and a width of 4 cover columns 2 to 5, a start
    // of 3 and a height of 5 cover rows 3 to 7.
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.top, 3);
    EXPECT_EQ(box.right, 5);
    EXPECT_EQ(box.bottom, 7);
    EXPECT_EQ(pixels[(4 * 10 + 3) * 4 + 1], 255);
}

TEST(CanvasTest, TextStaysInsideItsMeasuredBoxForEachAlignment) {
    struct Case {
        const char *align;
        float x;
    };
    for (const Case &c : {Case{"left", 20}, Case{"center", 150}, Case{"right", 280}}) {
        // A fresh canvas for each alignment keeps the ink of the previous one out of the box. The
        // x values leave room on the side to which the text grows.
        CanvasRenderingContext2D canvas(300, 80);
        Deliveries deliveries;
        deliveries.attach(canvas);
        canvas.set_font("bold 30px Arial");
        canvas.set_fillStyle("white");
        canvas.set_textAlign(c.align);
        canvas.set_textBaseline("bottom");
        const kelvo::Size size = canvas.measureText("HHxx");
        // Comparing a size with its own ceiling shows that it is a whole number, without fixing
        // the value that the installed font gives.
        EXPECT_EQ(size.width, std::ceil(size.width));
        EXPECT_EQ(size.height, std::ceil(size.height));
        EXPECT_GT(size.width, 40);
        EXPECT_GE(size.height, 30);
        canvas.fillText("HHxx", c.x, 60);
        ASSERT_FALSE(deliveries.buffers.empty());
        const InkBox box = inkOf(deliveries.buffers.back(), 300, 80);
        ASSERT_FALSE(box.empty()) << c.align;
        // Left edge of the measured box. If the text were 80 wide, it would be 20 for left, 150 -
        // 40 = 110 for center and 280 - 80 = 200 for right.
        float left = c.x;
        if (std::string(c.align) == "center") {
            left -= size.width / 2;
        } else if (std::string(c.align) == "right") {
            left -= size.width;
        }
        // One pixel of slack on either side takes up antialiased edges and the rounding of the
        // width.
        EXPECT_GE(box.left, left - 1) << c.align;
        EXPECT_LE(box.right, left + size.width + 1) << c.align;
        // The y of "bottom" is the baseline: these glyphs sit on it and rise less than a line.
        EXPECT_NEAR(box.bottom, 59, 1) << c.align;
        EXPECT_GE(box.top, 60 - size.height) << c.align;
        EXPECT_GT(box.bottom - box.top, 15) << c.align;
    }
}

// With "top" the baseline lies one font size below y, at 0 + 20 = 20, so the last row of the
// letters is 19. H has no descender, which is why the bottom of the ink marks the baseline.
TEST(CanvasTest, TopBaselineMovesTheTextDownByTheFontSize) {
    CanvasRenderingContext2D canvas(100, 60);
    canvas.set_font("20px Arial");
    canvas.set_fillStyle("black");
    canvas.set_textBaseline("top");
    canvas.fillText("HH", 0, 0);
    const Data &bitmap = canvas.impl()->getDataRef();
    const InkBox box =
        inkOf(std::vector<unsigned char>(bitmap.getBytes(), bitmap.getBytes() + bitmap.getSize()), 100, 60);
    EXPECT_NEAR(box.bottom, 19, 1);
}

TEST(CanvasTest, TextBeforeAnyFillStyleIsInvisible) {
    CanvasRenderingContext2D canvas(100, 50);
    Deliveries deliveries;
    deliveries.attach(canvas);
    // The text is still drawn and delivered without a fill style; its pixels just keep alpha 0.
    canvas.fillText("Hidden", 10, 40);
    ASSERT_FALSE(deliveries.buffers.empty());
    EXPECT_TRUE(inkOf(deliveries.buffers.back(), 100, 50).empty());
    canvas.fillText("", 10, 40);
    // The first call accounts for both buffers, the rebuilt empty bitmap and the text.
    EXPECT_EQ(deliveries.buffers.size(), 2u) << "empty text delivers nothing";
}

TEST(CanvasTest, SizeChangesRebuildAndDeliverZeroBuffers) {
    CanvasRenderingContext2D canvas(0, 5);
    // A width of 0 is raised to 1, so the canvas has a size that a bitmap can have.
    EXPECT_EQ(canvas.impl()->width(), 1);
    Deliveries deliveries;
    deliveries.attach(canvas);
    // Each setter rebuilds at once with the other side as it stands, first 8 by 5 and then 8 by 2.
    // The recorder was attached after construction, so the two buffers come from the setters.
    canvas.set__width(8);
    canvas.set__height(2);
    ASSERT_EQ(deliveries.buffers.size(), 2u);
    EXPECT_EQ(deliveries.buffers[0], std::vector<unsigned char>(8 * 5 * 4, 0));
    EXPECT_EQ(deliveries.buffers[1], std::vector<unsigned char>(8 * 2 * 4, 0));
}

TEST(CanvasTest, HugeOrNonsenseSizesFailCleanly) {
    // 1e9 fits an int but makes no sensible bitmap, 1e30 and infinity fit no int, and 100000 is an
    // ordinary number that is refused as well.
    for (float width : {1e9f, 1e30f, INFINITY, 100000.0f}) {
        // Capturing starts before the constructor, so the message about the limit is caught
        // whether it is printed there or by a later drawing call.
        testing::internal::CaptureStdout();
        CanvasRenderingContext2D canvas(width, 100);
        Deliveries deliveries;
        deliveries.attach(canvas);
        canvas.set_fillStyle("red");
        // Without a bitmap, fills, texts and strokes have to return with nothing drawn or
        // delivered.
        canvas.fillRect(0, 0, 10, 10);
        canvas.fillText("x", 0, 0);
        canvas.moveTo(0, 0);
        canvas.lineTo(5, 5);
        canvas.stroke();
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(canvas.impl()->hasBitmap()) << width;
        EXPECT_TRUE(deliveries.buffers.empty()) << width;
        EXPECT_NE(output.find("limit"), std::string::npos) << output;
        // A sane size later gives the canvas its bitmap back.
        canvas.set__width(16);
        EXPECT_TRUE(canvas.impl()->hasBitmap());
        // This buffer belongs to the resize; the calls made without a bitmap are not caught up on.
        EXPECT_EQ(deliveries.buffers.size(), 1u);
    }
    // Not-a-number and negative sizes end up as 1, just as zero does.
    CanvasRenderingContext2D nanCanvas(NAN, -5);
    EXPECT_EQ(nanCanvas.impl()->width(), 1);
    EXPECT_EQ(nanCanvas.impl()->height(), 1);
    nanCanvas.set_fillStyle("red");
    // Nothing is expected of the pixels here. The calls pass if they return, given values that
    // have no int to be converted to.
    nanCanvas.fillRect(NAN, INFINITY, 1e30f, -1e30f);
    nanCanvas.clearRect(-1e30f, NAN, 1e30f, 1e30f);
}

TEST(CanvasTest, FontTextsGiveFamilySizeAndWeight) {
    struct Case {
        std::string text;
        bool bold;
        const char *size;
        const char *family;
    };
    // The size may be found further inside the text, so "1.5.5px" gives 5.5, but a digit has to
    // follow the point, so "12.px" finds nothing. A size without a family, or more text after a
    // quoted family, falls back to 30 and Arial. "bolder" does not count as "bold".
    const std::vector<Case> cases = {
        {"bold 24px Helvetica", true, "24", "Helvetica"},
        {"italic 24px Helvetica", false, "24", "Helvetica"},
        {"bold   12.5px  Brand-Sans", true, "12.5", "Brand-Sans"},
        {"18px \"Brand Sans\"", false, "18", "\"Brand Sans\""},
        {"18px \"Brand Sans\" x", false, "30", "Arial"},
        {"24px", false, "30", "Arial"},
        {"12.px Arial", false, "30", "Arial"},
        {"1.5.5px Serif", false, "5.5", "Serif"},
        {"bolder 9px a_b", false, "9", "a_b"},
        {"", false, "30", "Arial"},
    };
    for (const Case &c : cases) {
        const CanvasRenderingContext2D::FontSpec spec = CanvasRenderingContext2D::parseFont(c.text);
        EXPECT_EQ(spec.bold, c.bold) << c.text;
        // Sizes are compared as text, so 12.5 must come back as it was written.
        EXPECT_EQ(spec.size, c.size) << c.text;
        EXPECT_EQ(spec.family, c.family) << c.text;
    }
}

TEST(CanvasTest, FontTextsOfAnyLengthParseWithoutRecursion) {
    // Digits, repeated words, an unclosed quote, long spaces and brackets, 200000 characters or
    // more in each text. A matcher that recursed per character would need stack in proportion and
    // could overflow it.
    const std::vector<std::string> texts = {
        std::string(200000, '1'),
        [] {
            std::string s;
            for (int i = 0; i < 40000; ++i)
                s += "bold ";
            return s;
        }(),
        "12px \"" + std::string(200000, 'a'),
        std::string(200000, ' ') + "7px " + std::string(200000, 'z'),
        std::string(100000, '(') + std::string(100000, ')'),
    };
    for (const std::string &text : texts) {
        const CanvasRenderingContext2D::FontSpec spec = CanvasRenderingContext2D::parseFont(text);
        EXPECT_FALSE(spec.size.empty());
    }
    // Index 3 is the text of spaces, "7px" and z letters, whose family must come back uncut. This
    // line and the use of texts[1] below depend on the order of the list; texts[1] holds no size,
    // hence the default of 30.
    EXPECT_EQ(CanvasRenderingContext2D::parseFont(texts[3]).family.size(), 200000u);
    CanvasRenderingContext2D canvas(10, 10);
    canvas.set_font(texts[1]);
    EXPECT_EQ(canvas.impl()->fontSize(), 30.0);
}

TEST(CanvasTest, FontSettingAndFallbacks) {
    CanvasRenderingContext2D canvas(10, 10);
    // The stored font text begins as "10px sans-serif" while drawing uses Arial at 30. Setting the
    // same text counts as no change, so it does not bring the two together.
    canvas.set_font("10px sans-serif");
    EXPECT_EQ(canvas.impl()->fontName(), "Arial") << "equal to the stored text: nothing changes";
    EXPECT_EQ(canvas.impl()->fontSize(), 30.0);

    canvas.set_font("bold 24px Helvetica");
    // The name asked for and the family drawn are kept apart: Helvetica is remembered, Liberation
    // Sans is what stands in for it.
    EXPECT_EQ(canvas.impl()->fontName(), "Helvetica");
    EXPECT_TRUE(canvas.impl()->isBold());
    EXPECT_EQ(canvas.impl()->fontSize(), 24.0);
    EXPECT_EQ(canvas.impl()->drawnFamily(), "Liberation Sans");

    canvas.set_font("16px NoSuchFamilyAnywhere");
    EXPECT_EQ(canvas.impl()->drawnFamily(), "Liberation Sans") << "unknown families draw with Arial";
    canvas.set_font("16px DejaVu-Serif");
    canvas.set_font("16px \"DejaVu Serif\"");
    EXPECT_EQ(canvas.impl()->drawnFamily(), "Liberation Sans") << "a quoted family keeps its quotes";

    // A size above the limit is cut to the limit, not refused.
    canvas.set_font("99999999px Arial");
    EXPECT_EQ(canvas.impl()->fontSize(), kelvo::CanvasRenderingContext2DImpl::kMaxFontSize);
}

TEST(CanvasTest, AlignmentAndBaselineTextsOutsideTheKnownOnesChangeNothing) {
    CanvasRenderingContext2D canvas(10, 10);
    canvas.set_textAlign("right");
    canvas.set_textAlign("start");
    canvas.set_textAlign("end");
    // The mode is still 2 from "right", since "start" and "end" leave it alone. The text field is
    // separate from the mode and can read "start" while the alignment is right.
    EXPECT_EQ(canvas.impl()->textAlign(), 2);
    EXPECT_EQ(canvas._textAlign, "start");
    canvas.set_textBaseline("middle");
    canvas.set_textBaseline("hanging");
    EXPECT_EQ(canvas.impl()->textBaseLine(), 1);
    canvas.set_lineCap("round");
    EXPECT_EQ(canvas._lineCap, "butt");
    EXPECT_EQ(canvas.createLinearGradient(0, 0, 1, 1), nullptr);
}

TEST(CanvasTest, StrokesDrawEveryPathSegmentSoFar) {
    CanvasRenderingContext2D canvas(20, 20);
    Deliveries deliveries;
    deliveries.attach(canvas);
    canvas.set_strokeStyle("blue");
    canvas.set_lineWidth(2);
    canvas.beginPath();
    canvas.moveTo(0, 5);
    canvas.lineTo(20, 5);
    canvas.stroke();
    // The calls up to and including this stroke make one delivery, where a first fillRect or
    // fillText makes two.
    ASSERT_EQ(deliveries.buffers.size(), 1u);
    const InkBox box = inkOf(deliveries.buffers.back(), 20, 20);
    EXPECT_EQ(box.top, 4);
    EXPECT_EQ(box.bottom, 5);
    canvas.beginPath();
    canvas.moveTo(0, 15);
    canvas.lineTo(20, 15);
    canvas.stroke();
    const InkBox both = inkOf(deliveries.buffers.back(), 20, 20);
    // The second line covers rows 14 and 15, so a top of 4 shows that the first one is still on
    // the canvas.
    EXPECT_EQ(both.top, 4);
    EXPECT_EQ(both.bottom, 15);
}

TEST(CanvasTest, ClearRectClearsTheRoundedRectangleCutToTheBitmap) {
    struct Case {
        float x, y, w, h;
        int left, top, right, bottom; // the cleared pixels, right and bottom excluded; none when equal
    };
    // Position and extent are rounded down separately, before they are added. For x -3.5 and width
    // 5.9 that is -4 + 5 = 1, so column 0 alone is cleared; for 10.7 and 3.9 it is 10 + 3 = 13,
    // although the plain sum is 14.6. A width of 0.5 becomes 0 and clears nothing.
    const Case cases[] = {
        {10, 5, 20, 8, 10, 5, 30, 13},
        {-10, -10, 30, 30, 0, 0, 20, 20},
        {-5, 10, 20, 5, 0, 10, 15, 15},
        {-200, -200, 100, 100, 0, 0, 0, 0},
        {90, 50, 50, 50, 90, 50, 100, 60},
        {-3.5f, 0, 5.9f, 10, 0, 0, 1, 10},
        {10.7f, 5.2f, 3.9f, 2.9f, 10, 5, 13, 7},
        {-1e30f, -1e30f, 2e30f, 2e30f, 0, 0, 100, 60},
        {120, 0, 10, 10, 0, 0, 0, 0},
        {0, 0, 0.5f, 60, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        CanvasRenderingContext2D canvas(100, 60);
        Deliveries deliveries;
        deliveries.attach(canvas);
        canvas.set_fillStyle("red");
        canvas.fillRect(0, 0, 100, 60);
        canvas.clearRect(c.x, c.y, c.w, c.h);
        canvas.fillRect(0, 0, 0, 0); // draws nothing, delivers the bitmap
        // Two buffers come from the first fill and one from the empty fill. clearRect adds none,
        // which is why the empty fill is needed to see its effect.
        ASSERT_EQ(deliveries.buffers.size(), 3u);
        const std::vector<unsigned char> &pixels = deliveries.buffers.back();
        // Mismatches are counted and checked once, so a wrong rectangle gives one message and not
        // up to 6000.
        int wrong = 0;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 100; ++x) {
                const bool cleared = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                wrong += pixels[(static_cast<std::size_t>(y) * 100 + x) * 4 + 3] != (cleared ? 0 : 255);
            }
        }
        EXPECT_EQ(wrong, 0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

// The advances Pango gives the text in the family at the size with nothing rounded, in pixels.
double exactWidth(const std::string &family, double size, const std::string &text) {
    PangoContext *context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t *options = cairo_font_options_create();
    // Metric hinting and glyph position rounding can both snap advances to whole pixels, so both
    // are switched off to get the exact sum.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    PangoLayout *layout = pango_layout_new(context);
    PangoFontDescription *font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    // Absolute sizes are in Pango units per pixel and do not pass through a resolution in dots per
    // inch, so a size of 12 means 12 pixels.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // A length of -1 makes Pango stop at the terminating NUL, so this helper suits texts without a
    // NUL inside.
    pango_layout_set_text(layout, text.c_str(), -1);
    PangoRectangle logical{};
    // The logical rectangle is the sum of the advances; the ink rectangle, passed as null, would
    // leave out the space beside the outer glyphs.
    pango_layout_get_extents(layout, nullptr, &logical);
    pango_font_description_free(font);
    g_object_unref(layout);
    g_object_unref(context);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

TEST(CanvasTest, WidthsAreTheUnroundedAdvancesRoundedUpOnce) {
    std::string line;
    // Rounding per glyph shows up best in a long line: an error of 0.4 pixels in each of 200
    // digits would add up to 80.
    while (line.size() < 200) {
        line += "0123456789";
    }
    struct Case {
        const char *family; // as the font text names it
        const char *installed;
        int size;
        std::string text;
    };
    const Case cases[] = {
        {"Arial", "Liberation Sans", 12, "Hamburgefonstiv"},  {"Arial", "Liberation Sans", 24, "Hamburgefonstiv"},
        {"Arial", "Liberation Sans", 24, "Ta Wo, 1111 iiii"}, {"monospace", "DejaVu Sans Mono", 12, "Hamburgefonstiv"},
        {"monospace", "DejaVu Sans Mono", 24, line},
    };
    for (const Case &c : cases) {
        CanvasRenderingContext2D canvas(10, 10);
        canvas.set_font(std::to_string(c.size) + "px " + c.family);
        // The reference width is taken with the installed family, so it means something just when
        // the canvas draws with that same family.
        ASSERT_EQ(canvas.impl()->drawnFamily(), c.installed);
        const double exact = exactWidth(c.installed, c.size, c.text);
        EXPECT_EQ(canvas.measureText(c.text).width, std::ceil(exact)) << c.family << " " << c.size << " " << c.text;
    }
    // Unrounded advances grow with the size and the length alone.
    CanvasRenderingContext2D canvas(10, 10);
    canvas.set_font("12px Arial");
    const float small = canvas.measureText("Hamburgefonstiv").width;
    canvas.set_font("24px Arial");
    // The tolerance covers the rounding up: an exact 10.1 measures 11, doubled 22, while the exact
    // 20.2 measures 21.
    EXPECT_NEAR(canvas.measureText("Hamburgefonstiv").width, 2 * small, 1);
}

TEST(CanvasTest, RightAlignedInkEndsAtX) {
    // A full block fills its whole advance, so its ink ends where the text's width says.
    const std::string blocks = "\u2588\u2588\u2588\u2588\u2588\u2588\u2588";
    for (const char *font : {"24px monospace", "17px monospace"}) {
        CanvasRenderingContext2D canvas(300, 60);
        Deliveries deliveries;
        deliveries.attach(canvas);
        canvas.set_font(font);
        canvas.set_fillStyle("white");
        canvas.set_textAlign("right");
        canvas.fillText(blocks, 290, 40);
        ASSERT_FALSE(deliveries.buffers.empty());
        const InkBox box = inkOf(deliveries.buffers.back(), 300, 60);
        // The last column before x = 290 is 289. The width is rounded up by less than a pixel, so
        // the ink may stop one column short.
        EXPECT_GE(box.right, 288) << font;
        EXPECT_LE(box.right, 289) << font;
        EXPECT_NEAR(box.left, 290 - canvas.measureText(blocks).width, 1) << font;
    }
}

// The runs of rows that hold ink, top to bottom.
std::vector<std::pair<int, int>> inkBands(const std::vector<unsigned char> &pixels, int width, int height) {
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < height; ++y) {
        bool ink = false;
        for (int x = 0; x < width && !ink; ++x) {
            ink = pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] != 0;
        }
        // A row joins the last band if it follows directly on it, otherwise it opens a new one:
        // ink in rows 3, 4 and 7 gives (3, 4) and (7, 7).
        if (ink && (bands.empty() || bands.back().second != y - 1)) {
            bands.emplace_back(y, y);
        } else if (ink) {
            bands.back().second = y;
        }
    }
    return bands;
}

TEST(CanvasTest, LinesOfATextGoUpFromTheDrawingPoint) {
    // Filled and stroked texts must place their lines alike, so the same checks run on both.
    for (const bool stroke : {false, true}) {
        const int width = 120, height = 100;
        CanvasRenderingContext2D canvas(width, height);
        Deliveries deliveries;
        deliveries.attach(canvas);
        canvas.set_font("20px Arial");
        canvas.set_fillStyle("white");
        canvas.set_strokeStyle("white");
        canvas.set_lineWidth(1);
        canvas.set_textBaseline("bottom");
        // The baseline at the lower edge, with room below for the descent only.
        const float baseline = height - 5;
        if (stroke) {
            canvas.strokeText("HHH\nHHH\nHHH", 10, baseline);
        } else {
            canvas.fillText("HHH\nHHH\nHHH", 10, baseline);
        }
        ASSERT_FALSE(deliveries.buffers.empty());
        const auto bands = inkBands(deliveries.buffers.back(), width, height);
        // H has no descender, so blank rows part the lines and each makes its own band. If the
        // lines went down from the baseline at 95, there would be no room for three in 100 rows.
        ASSERT_EQ(bands.size(), 3u) << (stroke ? "stroke" : "fill");
        EXPECT_NEAR(bands.back().second, baseline - 1, 1) << "the last line sits on the baseline";
        const float lineHeight = canvas.measureText("HHH\nHHH\nHHH").height / 3;
        EXPECT_NEAR(canvas.measureText("HHH").height, lineHeight, 1);
        EXPECT_NEAR(bands[2].second - bands[1].second, lineHeight, 1);
        EXPECT_NEAR(bands[1].second - bands[0].second, lineHeight, 1);
        // Ink in row 0 would mean that the top line may be cut by the canvas edge.
        EXPECT_GT(bands[0].first, 0);
    }
}

TEST(CanvasTest, TextHoldingNulIsMeasuredAndDrawnWholeWithEachNulAsAReplacementCharacter) {
    using namespace std::string_literals;
    struct Case {
        const char *name;
        std::string text;
        std::string shown; // the same text with U+FFFD for each NUL
    };
    // The s suffix keeps the length of the literal; a string built from a plain literal would end
    // at its first NUL.
    const Case cases[] = {
        {"inner", "ab\0cd"s, "ab\uFFFDcd"},
        {"leading", "\0abcd"s, "\uFFFDabcd"},
        {"trailing", "abcd\0"s, "abcd\uFFFD"},
        {"only NULs", "\0\0"s, "\uFFFD\uFFFD"},
        {"NUL and a line break", "ab\0\ncd"s, "ab\uFFFD\ncd"},
    };
    const int width = 200, height = 80;
    for (const bool stroke : {false, true}) {
        for (const Case &c : cases) {
            CanvasRenderingContext2D canvas(width, height);
            Deliveries deliveries;
            deliveries.attach(canvas);
            canvas.set_font("24px Arial");
            canvas.set_fillStyle("white");
            canvas.set_strokeStyle("white");
            canvas.set_lineWidth(1);
            const kelvo::Size size = canvas.measureText(c.text);
            const kelvo::Size shownSize = canvas.measureText(c.shown);
            // c_str() makes a copy that ends at the first NUL, so "ab\0cd" is held against "ab",
            // and a text that starts with NUL against an empty one.
            EXPECT_GT(size.width, canvas.measureText(std::string(c.text.c_str())).width) << c.name << ": not cut";
            EXPECT_EQ(size.width, shownSize.width) << c.name;
            EXPECT_EQ(size.height, shownSize.height) << c.name;
            // Clears first so that two texts can be drawn in turn on one canvas and compared. The
            // buffer is returned as a copy, because the next draw adds to the vector and may move
            // its elements.
            auto draw = [&](const std::string &text) {
                canvas.clearRect(0, 0, width, height);
                if (stroke) {
                    canvas.strokeText(text, 10, 70);
                } else {
                    canvas.fillText(text, 10, 70);
                }
                return deliveries.buffers.empty() ? std::vector<unsigned char>() : deliveries.buffers.back();
            };
            const std::vector<unsigned char> drawn = draw(c.text);
            ASSERT_FALSE(inkOf(drawn, width, height).empty()) << c.name << (stroke ? " stroked" : " filled");
            EXPECT_EQ(drawn, draw(c.shown)) << c.name << (stroke ? " stroked" : " filled");
        }
    }
}

TEST(CanvasTest, AVeryWideTextKeepsItsWidthAndAlignment) {
    const int width = 400, height = 80;
    CanvasRenderingContext2D canvas(width, height);
    canvas.set_font("48px Arial");
    canvas.set_fillStyle("white");
    const float thousand = canvas.measureText(std::string(1000, 'H')).width;
    const std::string text(100000, 'H');
    // Past 2^31 Pango units (2,097,152 px) the width is still the sum of the advances.
    const float measured = canvas.measureText(text).width;
    EXPECT_GT(measured, 2.2e6f);
    // The width of a thousand letters is rounded up by less than 1, and times 100 that may come to
    // nearly 100.
    EXPECT_NEAR(measured, thousand * 100, 100);
    struct Case {
        const char *align;
        float x;
        int inkLeft, inkRight, lastInk; // ink at least from inkLeft to inkRight, none past lastInk
    };
    for (const Case &c : {Case{"right", 390, 0, 385, 389}, Case{"center", 200, 0, width - 1, width - 1}}) {
        // A new recorder for each alignment has to be attached before anything is drawn, since the
        // callback set in the previous round points to a recorder that no longer exists.
        Deliveries deliveries;
        deliveries.attach(canvas);
        canvas.set_textAlign(c.align);
        canvas.clearRect(0, 0, width, height);
        canvas.fillText(text, c.x, 60);
        ASSERT_FALSE(deliveries.buffers.empty());
        const InkBox box = inkOf(deliveries.buffers.back(), width, height);
        ASSERT_FALSE(box.empty()) << c.align;
        EXPECT_LE(box.left, c.inkLeft) << c.align;
        EXPECT_GE(box.right, c.inkRight) << c.align;
        EXPECT_LE(box.right, c.lastInk) << c.align;
    }
}

TEST(CanvasTest, SampleLabelPngForAPersonToRead) {
    const int width = 360, height = 80;
    CanvasRenderingContext2D canvas(width, height);
    Deliveries deliveries;
    deliveries.attach(canvas);
    canvas.set_fillStyle("#f4f1e8");
    canvas.fillRect(0, 0, width, height);
    canvas.set_font("bold 28px Arial");
    canvas.set_fillStyle("rgb(20, 40, 120)");
    canvas.set_textAlign("center");
    canvas.set_textBaseline("middle");
    canvas.fillText("Brannick: Score 1234", width / 2.0f, height / 2.0f - 12);
    canvas.set_font("18px Helvetica");
    canvas.set_strokeStyle("darkred");
    canvas.set_lineWidth(1);
    canvas.strokeText("Outlined label text", width / 2.0f, height / 2.0f + 22);
    ASSERT_FALSE(deliveries.buffers.empty());

    const std::filesystem::path dir = std::filesystem::path(KELVO_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(dir);
    // The simplified libpng interface expects a zeroed structure with the version filled in before
    // the call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    const std::string path = (dir / "canvas-label.png").string();
    // The delivered bytes already have the straight alpha that PNG stores, so they go in as they
    // are. The 0 asks for no conversion to 8 bits, and a row is width * 4 bytes.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, deliveries.buffers.back().data(), width * 4, nullptr));
    EXPECT_GT(std::filesystem::file_size(path), 500u);
}

} // namespace
