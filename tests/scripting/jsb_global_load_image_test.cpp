// jsb.loadImage and jsb.saveImageData from scripts: files, data URLs, downloads through the
// downloader seam, failures and their lines, 200 loads in a row, loads that outlive a restart, and
// the byte bound on what is delivered and what decoding needs beside it, with the memory a load
// may cost.
#include "kelvo/scripting/js-bindings/manual/jsb_global_load_image.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kelvo/base/Image.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/Scheduler.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/Object.h"
#include "kelvo/scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "tests/integration/ImageFixtures.h"
#include "tests/scripting/ScriptEval.h"
#include "tests/support/TestSupport.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

kelvo::testing::TempDir *fixtures = nullptr;

std::string fixture(const std::string &name) {
    return (*fixtures / name).string();
}

using kelvo::testing::base64;
using kelvo::testing::rgbaOf;

void appendBE32(std::string *out, uint32_t v) {
    *out += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

void appendChunk(std::string *png, const char *type, const std::string &body) {
    appendBE32(png, static_cast<uint32_t>(body.size()));
    const std::string typed = type + body;
    *png += typed;
    appendBE32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(typed.data()), typed.size())));
}

// A grey PNG of one value: a few kilobytes whatever its size.
std::string flatGreyPng(uint32_t width, uint32_t height, unsigned char value) {
    // Filter byte 0, then the row.
    std::string raw(size_t(width + 1) * height, static_cast<char>(value));
    for (uint32_t y = 0; y < height; ++y) {
        raw[size_t(width + 1) * y] = '\0';
    }
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                        reinterpret_cast<const Bytef *>(raw.data()), raw.size(), 9),
              Z_OK);
    packed.resize(packedSize);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    appendBE32(&header, width);
    appendBE32(&header, height);
    header += {8, 0, 0, 0, 0}; // 8-bit grey, no interlacing
    appendChunk(&png, "IHDR", header);
    appendChunk(&png, "IDAT", packed);
    appendChunk(&png, "IEND", "");
    return png;
}

// An RGB JPEG of one colour, written by the image saver.
void writeFlatJpeg(const std::string &path, int width, int height) {
    std::string rgba(size_t(width) * height * 4, '\0');
    for (size_t i = 0; i < rgba.size(); i += 4) {
        std::memcpy(&rgba[i], "\x50\x60\x70\xff", 4);
    }
    auto image = kelvo::RefPtr<kelvo::Image>::adopt(new kelvo::Image);
    ASSERT_TRUE(image->initFromPixels(reinterpret_cast<const unsigned char *>(rgba.data()),
                                      static_cast<ssize_t>(rgba.size()), width, height, 8, false));
    ASSERT_TRUE(image->saveToFile(path, true));
}

// How a JPEG in several scans lays out its components.
enum class Scans { Progressive, OneComponentEach };

// An RGB JPEG of one colour written by libjpeg with the default 4:2:0 sampling, progressively or
// sequentially with each component in a scan of its own.
void writeFlatJpegInScans(const std::string &path, int width, int height, Scans scans) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_scan_info oneEach[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    if (scans == Scans::Progressive) {
        jpeg_simple_progression(&cinfo);
    } else {
        cinfo.scan_info = oneEach;
        cinfo.num_scans = 3;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(width) * 3);
    for (size_t i = 0; i < row.size(); i += 3) {
        std::memcpy(&row[i], "\x50\x60\x70", 3);
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

// A bound of 16 MiB instead of 1 GiB keeps the images small; the arithmetic is the same.
constexpr uint32_t kTestBound = 16u << 20;

struct BoundCase {
    const char *file;
    uint32_t width;
    uint32_t height;
    // What the decoder holds beside the pixels while it runs.
    uint64_t decoderBytes;
    bool delivered;
    int firstByte;
};

class LoadImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures = new kelvo::testing::TempDir;
        std::string script = KELVO_SOURCE_DIR "/tests/base/data/make_images.py";
        std::string dir = fixtures->path().string();
        ASSERT_TRUE(kelvo::testing::runPython({script, dir}));
    }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }

    void SetUp() override {
        scheduler = std::make_shared<kelvo::Scheduler>();
        jsb_set_image_loading_scheduler_for_testing(scheduler);
        start();
    }
    void TearDown() override {
        se::ScriptEngine::getInstance()->cleanup();
        jsb_set_image_byte_bound_for_testing(0);
        jsb_set_image_downloader(nullptr);
        jsb_set_image_loading_scheduler_for_testing(nullptr);
    }
    void start() {
        se::ScriptEngine *engine = se::ScriptEngine::getInstance();
        engine->queueRegisterCallback(jsb_register_image_loading);
        ASSERT_TRUE(engine->start());
        eval("var results = []; var order = []; var calls = 0;"
             "function keep(i) { return function(img) { calls++; order.push(i); results[i] = "
             "arguments.length === 0 ? 'none' : img; }; }");
    }

    se::Value eval(const std::string &code) { return kelvo::testing::script::eval(code); }
    std::string evalStderr(const std::string &code) {
        ::testing::internal::CaptureStderr();
        eval(code);
        return ::testing::internal::GetCapturedStderr();
    }
    bool pumpUntil(const std::function<bool()> &condition) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            scheduler->update(0.01f);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    int calls() { return eval("calls").toInt32(); }
    bool waitForCalls(int n) {
        return pumpUntil([&] { return calls() >= n; });
    }
    std::string js(const std::string &path) {
        std::string quoted = "'";
        for (char c : path) {
            quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
        }
        return quoted + "'";
    }
    // Loads each file in turn and checks what it delivers (or that it fails with its line) and the
    // peak memory it cost: about one copy of what its decoding needs, or, refused from its header,
    // nothing of its pixels.
    void expectLoadsWithinTheBound(const kelvo::testing::TempDir &dir, const std::vector<BoundCase> &cases) {
        int i = 0;
        for (const BoundCase &c : cases) {
            SCOPED_TRACE(c.file);
            const uint64_t rgbaBytes = uint64_t(c.width) * c.height * 4;
            // Earlier results are let go, so their pixels do not count.
            eval("results = []");
            se::ScriptEngine::getInstance()->garbageCollect();
            const int64_t residentBefore = kelvo::testing::statusBytes("VmRSS");
            const bool peakKnown = kelvo::testing::resetPeakResident();
            ::testing::internal::CaptureStderr();
            eval("jsb.loadImage(" + js((dir / c.file).string()) + ", keep(" + std::to_string(i) + "))");
            ASSERT_TRUE(waitForCalls(i + 1));
            const std::string err = ::testing::internal::GetCapturedStderr();
            const int64_t peakGrowth = kelvo::testing::statusBytes("VmHWM") - residentBefore;
            const std::string r = "results[" + std::to_string(i) + "]";
            if (c.delivered) {
                EXPECT_TRUE(check(r + ".width === " + std::to_string(c.width) + " && " + r +
                                  ".height === " + std::to_string(c.height) + " && " + r + ".glFormat === 6408 && " +
                                  r + ".data.length === " + std::to_string(rgbaBytes)));
                EXPECT_TRUE(check(r + ".data[0] === " + std::to_string(c.firstByte) + " && " + r + ".data[" +
                                  std::to_string(rgbaBytes - 1) + "] === 255"));
                // The decoded block itself becomes the script's array: about one copy of the pixels,
                // beside what the decoder held while it ran.
                if (peakKnown) {
                    EXPECT_LT(peakGrowth, int64_t((rgbaBytes + c.decoderBytes) * 3 / 2)) << "peak resident growth";
                }
            } else {
                EXPECT_TRUE(check(r + " === 'none'"));
                EXPECT_NE(err.find("initWithImageFile: " + (dir / c.file).string() + " failed!\n"), std::string::npos)
                    << err;
                // Refused from its header: none of its pixels was ever allocated.
                if (peakKnown) {
                    EXPECT_LT(peakGrowth, int64_t(rgbaBytes / 4)) << "peak resident growth";
                }
            }
            ++i;
        }
    }
    // The pixel bytes of results[i].data.
    std::string resultBytes(int i) {
        se::Value v = eval("results[" + std::to_string(i) + "].data");
        uint8_t *bytes = nullptr;
        size_t length = 0;
        if (!v.isObject() || !v.toObject()->getTypedArrayData(&bytes, &length)) {
            return {};
        }
        return std::string(reinterpret_cast<char *>(bytes), length);
    }
    bool check(const std::string &condition) { return eval("!!(" + condition + ")").toBoolean(); }

    std::shared_ptr<kelvo::Scheduler> scheduler;
};

TEST_F(LoadImageTest, FilesArriveAsRgbaWithTheirFormats) {
    struct Case {
        const char *file;
        int channels;
        const char *raw;
        bool premultiplied;
    };
    const Case cases[] = {
        {"rgba.png", 4, "rgba.png.raw", false},
        {"rgb.jpg", 3, "rgb.jpg.raw", false},
        {"grey.png", 1, "grey.png.raw", false},
        {"greyalpha.png", 2, "greyalpha.png.raw", false},
        {"palette_trns.png", 4, "palette_trns.png.raw", false},
        {"palette.png", 3, "palette.png.raw", false},
        {"rgb.tif", 4, "rgb.tif.raw", true},
    };
    int i = 0;
    for (const Case &c : cases) {
        eval("jsb.loadImage(" + js(fixture(c.file)) + ", keep(" + std::to_string(i++) + "))");
    }
    ASSERT_TRUE(waitForCalls(i));
    i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string r = "results[" + std::to_string(i) + "]";
        EXPECT_TRUE(check(r + ".width === 37 && " + r + ".height === 23 && " + r + ".bpp === 32 && " + r +
                          ".hasAlpha === true && " + r + ".compressed === false"));
        EXPECT_TRUE(check(r + ".glFormat === 6408 && " + r + ".glInternalFormat === 6408 && " + r +
                          ".glType === 5121 && " + r + ".numberOfMipmaps === 0 && !('mipmaps' in " + r + ")"));
        EXPECT_EQ(check(r + ".premultiplyAlpha"), c.premultiplied);
        EXPECT_TRUE(check("Object.keys(" + r + ").join() === 'data,width,height,premultiplyAlpha,bpp,hasAlpha," +
                          "compressed,numberOfMipmaps,glFormat,glInternalFormat,glType'"));
        EXPECT_TRUE(resultBytes(i) == rgbaOf(kelvo::testing::readFile(*fixtures / c.raw), c.channels));
        ++i;
    }
}

TEST_F(LoadImageTest, CompressedImagesArriveWithTheirMipmaps) {
    eval("jsb.loadImage(" + js("file://" + fixture("dxt5.dds")) + ", keep(0))");
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_TRUE(check("results[0].compressed === true && results[0].numberOfMipmaps === 7"));
    EXPECT_TRUE(check("results[0].glInternalFormat === 0x83F3 && results[0].glFormat === 0xFFFFFFFF"));
    EXPECT_TRUE(check("results[0].mipmaps.length === 7 && results[0].mipmaps[0].offset === 0 && "
                      "results[0].mipmaps[0].length === 2048 && results[0].mipmaps[1].offset === 2048"));
    EXPECT_TRUE(resultBytes(0) == kelvo::testing::readFile(*fixtures / "dxt5.dds").substr(128));
}

TEST_F(LoadImageTest, PackedFormatsArriveAsDecoded) {
    // 16-bit RGB is not one byte per channel: no widening, nothing read past the image's bytes.
    eval("jsb.loadImage(" + js(fixture("rgb565_v2.pvr")) + ", keep(0))");
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_TRUE(check("results[0].glFormat === 0x1907 && results[0].glType === 0x8363 && results[0].bpp === 16 && "
                      "results[0].hasAlpha === false && results[0].numberOfMipmaps === 1"));
    EXPECT_TRUE(resultBytes(0) == kelvo::testing::readFile(*fixtures / "rgb565_v2.pvr").substr(52));
}

TEST_F(LoadImageTest, DataUrls) {
    const std::string png = kelvo::testing::readFile(*fixtures / "rgba.png");
    eval("jsb.loadImage('data:image/png;base64," + base64(png) + "', keep(0))");
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_TRUE(resultBytes(0) == kelvo::testing::readFile(*fixtures / "rgba.png.raw"));

    // Without "base64," the URL is a path, and no such file exists.
    std::string err = evalStderr("jsb.loadImage('data:image/png,abc', keep(1))");
    EXPECT_NE(err.find("File (data:image/png,abc) doesn't exist!\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[ERROR] Failed to invoke js_loadImage, location: "), std::string::npos) << err;
    err = evalStderr("jsb.loadImage('data:image/png;base64,', keep(1))");
    EXPECT_NE(err.find("Decode base64 image data failed!\n"), std::string::npos) << err;
    // Decodable base64 that is no image: the callback runs without arguments.
    err = evalStderr("jsb.loadImage('data:image/png;base64,AAAAAAAA', keep(2))");
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_TRUE(check("results[2] === 'none' && results[1] === undefined"));
}

TEST_F(LoadImageTest, FailuresAndTheirLines) {
    // An empty path answers before loadImage returns.
    eval("jsb.loadImage('', keep(0)); var sync = calls;");
    EXPECT_TRUE(check("sync === 1 && results[0] === 'none'"));

    // A name the search paths cannot resolve is refused at once.
    std::string err = evalStderr("jsb.loadImage('no/such/image.png', keep(1))");
    EXPECT_NE(err.find("): File (no/such/image.png) doesn't exist!\n"), std::string::npos) << err;

    err = evalStderr("jsb.loadImage('x.png')");
    EXPECT_NE(err.find("): wrong number of arguments: 1, was expecting 2\n"), std::string::npos) << err;

    // A callback that is not a function is refused before anything is loaded.
    err = evalStderr("jsb.loadImage(" + js(fixture("rgba.png")) + ", 5); jsb.loadImage('', {})");
    EXPECT_NE(err.find("is not a function!"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to invoke js_loadImage"), std::string::npos) << err;

    // An absolute path stays as given, so a missing file is a failed decode like a broken one, or
    // like a progressive JPEG past the scan bound.
    ::testing::internal::CaptureStderr();
    eval("jsb.loadImage(" + js(fixture("truncated.png")) + ", keep(2))");
    eval("jsb.loadImage(" + js(fixture("missing.png")) + ", keep(3))");
    eval("jsb.loadImage(" + js(fixture("scans501.jpg")) + ", keep(4))");
    ASSERT_TRUE(waitForCalls(4));
    err = ::testing::internal::GetCapturedStderr();
    for (const char *name : {"truncated.png", "missing.png", "scans501.jpg"}) {
        EXPECT_NE(err.find("initWithImageFile: " + fixture(name) + " failed!\n"), std::string::npos) << err;
    }
    EXPECT_TRUE(check("results[2] === 'none' && results[3] === 'none' && results[4] === 'none' && "
                      "results[1] === undefined && calls === 4"));
}

TEST_F(LoadImageTest, TwoHundredLoadsInARow) {
    const char *files[] = {"rgba.png", "grey.png", "rgb.jpg", "palette.png"};
    const int channels[] = {4, 1, 3, 3};
    std::string expected[4];
    for (int f = 0; f < 4; ++f) {
        expected[f] = rgbaOf(kelvo::testing::readFile(*fixtures / (std::string(files[f]) + ".raw")), channels[f]);
    }
    for (int i = 0; i < 200; ++i) {
        eval("jsb.loadImage(" + js(fixture(files[i % 4])) + ", keep(" + std::to_string(i) + "))");
    }
    ASSERT_TRUE(waitForCalls(200));
    // Three decoders finish in any order; every load is answered once, with its own pixels.
    EXPECT_TRUE(check("order.length === 200 && order.slice().sort((a, b) => a - b).every((v, i) => v === i)"));
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(resultBytes(i) == expected[i % 4]);
    }
    for (int k = 0; k < 10; ++k) {
        scheduler->update(0.01f);
    }
    EXPECT_EQ(calls(), 200);
}

TEST_F(LoadImageTest, DownloadsThroughTheDownloader) {
    std::vector<std::pair<std::string, std::string>> tasks;
    jsb_set_image_downloader([&](const std::string &url, const std::string &id) { tasks.emplace_back(url, id); });
    eval("jsb.loadImage('http://127.0.0.1/a.png', keep(0)); jsb.loadImage('https://127.0.0.1/b.png', keep(1));"
         "jsb.loadImage('http://127.0.0.1/c.png', keep(2)); jsb.loadImage('HTTP://x', keep(3))");
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0], std::make_pair(std::string("http://127.0.0.1/a.png"), std::string("jsb_loadimage_1000000")));
    EXPECT_EQ(tasks[1].second, "jsb_loadimage_1000001");
    EXPECT_EQ(tasks[1].first, "https://127.0.0.1/b.png");

    const std::string png = kelvo::testing::readFile(*fixtures / "rgba.png");
    localDownloader_onDataTaskSuccess(tasks[0].second, tasks[0].first,
                                      std::vector<unsigned char>(png.begin(), png.end()));
    ::testing::internal::CaptureStderr();
    // No bytes: reported, the load stays pending.
    localDownloader_onDataTaskSuccess(tasks[1].second, tasks[1].first, {});
    localDownloader_onDataTaskSuccess("jsb_loadimage_1", "http://127.0.0.1/z.png", {1, 2});
    localDownloader_onTaskError(tasks[2].second, tasks[2].first, 404, 0, "not found");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Getting image from (https://127.0.0.1/b.png) failed!\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Getting image from (http://127.0.0.1/z.png), callback not found!!\n"), std::string::npos);
    EXPECT_NE(err.find("Getting image from (http://127.0.0.1/c.png) failed!\n"), std::string::npos);
    // The uppercase scheme is a path that does not exist, so only the first download answers.
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_TRUE(resultBytes(0) == kelvo::testing::readFile(*fixtures / "rgba.png.raw"));
    // The failed download is gone: its late success finds no callback.
    ::testing::internal::CaptureStderr();
    localDownloader_onDataTaskSuccess(tasks[2].second, tasks[2].first, {1});
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("callback not found!!"), std::string::npos);
    // The pending one still answers.
    localDownloader_onDataTaskSuccess(tasks[1].second, tasks[1].first,
                                      std::vector<unsigned char>(png.begin(), png.end()));
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_TRUE(check("results[1].width === 37"));

    // Without a downloader such loads fail like a failed download.
    jsb_set_image_downloader(nullptr);
    err = evalStderr("jsb.loadImage('http://127.0.0.1/d.png', keep(5))");
    EXPECT_NE(err.find("Getting image from (http://127.0.0.1/d.png) failed!\n"), std::string::npos) << err;
}

TEST_F(LoadImageTest, LoadsStillRunningAtARestartNeverReachTheNewScripts) {
    for (int i = 0; i < 30; ++i) {
        eval("jsb.loadImage(" + js(fixture("tall.png")) +
             ", function() { globalThis.hit = (globalThis.hit || 0) + 1; })");
    }
    se::ScriptEngine::getInstance()->cleanup();
    start();
    eval("var hit = 0;");
    for (int k = 0; k < 50; ++k) {
        scheduler->update(0.01f);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(eval("hit").toInt32(), 0);
    // The new start loads as usual.
    eval("jsb.loadImage(" + js(fixture("grey.png")) + ", keep(0))");
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(eval("hit").toInt32(), 0);
    EXPECT_TRUE(check("results[0].width === 37"));
}

TEST_F(LoadImageTest, TheBoundCoversTheRgbaDeliveredAndALoadCostsOneCopy) {
    jsb_set_image_byte_bound_for_testing(kTestBound);
    kelvo::testing::TempDir dir;
    kelvo::testing::writeFile(dir / "under.png", flatGreyPng(2048, 2048, 0x42));
    kelvo::testing::writeFile(dir / "over.png", flatGreyPng(2048, 2049, 0x42));
    writeFlatJpeg((dir / "under.jpg").string(), 2048, 2048);
    writeFlatJpeg((dir / "over.jpg").string(), 2048, 2049);
    // Grey is a quarter and RGB three quarters of its RGBA: both "over" images decode well under
    // the bound, and only their RGBA passes it.
    const std::vector<BoundCase> cases = {
        {"under.png", 2048, 2048, 0, true, 0x42},
        {"over.png", 2048, 2049, 0, false, 0},
        {"under.jpg", 2048, 2048, 0, true, 0x50},
        {"over.jpg", 2048, 2049, 0, false, 0},
    };
    expectLoadsWithinTheBound(dir, cases);
}

TEST_F(LoadImageTest, AJpegInSeveralScansCountsItsCoefficientBufferUnderTheBound) {
    jsb_set_image_byte_bound_for_testing(kTestBound);
    kelvo::testing::TempDir dir;
    // 4:2:0, so the coefficients take 3 bytes a pixel beside the 4 of RGBA: 1536 x 1536 needs 16.5 MB,
    // just under the bound; 2048 x 1600 is 13.1 MB of RGBA, under the bound alone, and 22.9 MB with
    // the coefficients, over it.
    writeFlatJpegInScans((dir / "progressive_under.jpg").string(), 1536, 1536, Scans::Progressive);
    writeFlatJpegInScans((dir / "progressive_over.jpg").string(), 2048, 1600, Scans::Progressive);
    writeFlatJpegInScans((dir / "one_component_a_scan_over.jpg").string(), 2048, 1600, Scans::OneComponentEach);
    const uint64_t coefficients1536 = uint64_t(1536) * 1536 * 3;
    const std::vector<BoundCase> cases = {
        {"progressive_under.jpg", 1536, 1536, coefficients1536, true, 0x50},
        {"progressive_over.jpg", 2048, 1600, 0, false, 0},
        {"one_component_a_scan_over.jpg", 2048, 1600, 0, false, 0},
    };
    expectLoadsWithinTheBound(dir, cases);
}

TEST_F(LoadImageTest, SaveImageData) {
    kelvo::testing::TempDir out;
    eval("var px = new Uint8Array([255,0,0,255, 0,255,0,255, 0,0,255,255, 1,2,3,4]);");
    EXPECT_TRUE(check("jsb.saveImageData(px, 2, 2, " + js((out / "a.png").string()) + ") === true"));
    auto image = kelvo::RefPtr<kelvo::Image>::adopt(new kelvo::Image);
    ASSERT_TRUE(image->initWithImageFile((out / "a.png").string()));
    EXPECT_EQ(image->getWidth(), 2);
    EXPECT_EQ(image->getRenderFormat(), kelvo::Image::PixelFormat::RGBA8888);
    EXPECT_EQ(image->getData()[15], 4);
    EXPECT_TRUE(check("jsb.saveImageData(px, 2, 2, " + js((out / "a.jpg").string()) + ") === true"));

    EXPECT_TRUE(check("jsb.saveImageData(px, 2, 2, " + js((out / "a.bmp").string()) + ") === false"));
    EXPECT_TRUE(check("jsb.saveImageData(px, 0, 2, " + js((out / "b.png").string()) + ") === false"));
    EXPECT_TRUE(check("jsb.saveImageData(px, 3, 2, " + js((out / "c.png").string()) + ") === false"));
    EXPECT_TRUE(check("jsb.saveImageData(px, 4294967295, 4294967295, " + js((out / "d.png").string()) + ") === false"));

    std::string err = evalStderr("jsb.saveImageData([1, 2], 2, 2, 'x.png')");
    EXPECT_NE(err.find("Function: js_saveImageData\n"), std::string::npos) << err;
    EXPECT_NE(err.find("js_saveImageData : Error processing arguments"), std::string::npos) << err;
    EXPECT_NE(err.find("[ERROR] Failed to invoke js_saveImageData, location: "), std::string::npos) << err;
    err = evalStderr("jsb.saveImageData(px, 2, 2)");
    EXPECT_NE(err.find("wrong number of arguments: 3, was expecting 4\n"), std::string::npos) << err;
}

} // namespace
