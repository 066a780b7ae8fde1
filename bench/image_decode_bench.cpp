// PNG and JPEG decoding of one 2048 x 2048 picture through kelvo::Image against libpng and libjpeg
// called directly on the same bytes in the same run; the ratio of each pair is the overhead.
#include "kelvo/base/Image.h"
#include "kelvo/base/RefPtr.h"
#include "kelvo/platform/FileUtils.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 2048;

// A photo-like picture: smooth gradients with some fine detail, so neither codec has it easy.
std::vector<unsigned char> picture() {
    std::vector<unsigned char> px(size_t(kSide) * kSide * 4);
    // The fixed seed gives the same picture on every run, which keeps timings comparable between
    // runs.
    uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // A linear congruential step that relies on unsigned wraparound. The low bits of such
            // a generator repeat after short periods, so the noise below is taken from bit 16
            // upwards.
            noise = noise * 1103515245u + 12345u;
            unsigned char *p = &px[(size_t(y) * kSide + x) * 4];
            // The sine term spans 28 to 228 and the noise adds 0 to 7, so the sum stays within 28
            // to 235 and the cast never wraps.
            p[0] = static_cast<unsigned char>(128 + 100 * std::sin(x * 0.01) + ((noise >> 16) & 7));
            p[1] = static_cast<unsigned char>(128 + 100 * std::cos(y * 0.013) + ((noise >> 20) & 7));
            p[2] = static_cast<unsigned char>((x ^ y) & 255);
            p[3] = 255;
        }
    }
    return px;
}

// Encodes the picture with kelvo::Image through a temporary file and returns the file's bytes. On
// failure it returns an empty string, which the decoders then reject, so the benchmark is skipped
// with an error.
std::string encoded(const char *extension) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("image_decode_bench" + std::string(extension));
    const std::vector<unsigned char> px = picture();
    auto image = kelvo::RefPtr<kelvo::Image>::adopt(new kelvo::Image);
    if (!image->initFromPixels(px.data(), static_cast<ssize_t>(px.size()), kSide, kSide, 8, false) ||
        !image->saveToFile(path.string(), true)) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator stop this line from being parsed as a
    // function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

const std::string &pngBytes() {
    // Encoded once and then shared, so both PNG benchmarks decode identical bytes. The callers
    // evaluate this before their timed loop starts, which keeps encoding out of the result.
    static const std::string bytes = encoded(".png");
    return bytes;
}
const std::string &jpegBytes() {
    static const std::string bytes = encoded(".jpg");
    return bytes;
}

void decodeThroughImage(benchmark::State &state, const std::string &bytes) {
    for (auto _ : state) {
        // A new image per iteration puts allocation and release inside the timing, as the direct
        // decoders also allocate and free their pixels on each call.
        auto image = kelvo::RefPtr<kelvo::Image>::adopt(new kelvo::Image);
        if (!image->initWithImageData(reinterpret_cast<const unsigned char *>(bytes.data()),
                                      static_cast<ssize_t>(bytes.size()))) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(image->getData());
    }
    // Counts decoded RGB bytes, 2048 x 2048 x 3 = 12,582,912 per iteration, not compressed input.
    // directDecode uses the same figure, so the two rates can be compared.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

// A read cursor over bytes owned by the caller; offset never exceeds size.
struct Source {
    const unsigned char *data;
    size_t size;
    size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto *src = static_cast<Source *>(png_get_io_ptr(png));
    // Comparing with the remaining length avoids the overflow that offset + n could have.
    // png_error does not return but jumps to the setjmp in directPng, so the copy below runs only
    // when all n bytes are there.
    if (n > src->size - src->offset) {
        png_error(png, "short read");
    }
    std::memcpy(out, src->data + src->offset, n);
    src->offset += n;
}

// The plain libpng sequence for an 8-bit RGB picture, into one block with row pointers.
bool directPng(const std::string &bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Source src{reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), 0};
    // The pointers themselves are volatile because they change between setjmp and a possible
    // longjmp; otherwise their values would be indeterminate in the error branch. Starting at null
    // makes the frees there valid even before allocation.
    unsigned char *volatile pixels = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(pixels);
        std::free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, readFromMemory);
    png_read_info(png, info);
    // Brings the row size up to date with the requested transformations. None are set here, so an
    // 8-bit RGB row is 2048 x 3 = 6,144 bytes.
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    pixels = static_cast<unsigned char *>(std::malloc(rowBytes * height));
    rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * height));
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = pixels + y * rowBytes;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// pub has to stay the first member: libjpeg hands back a pointer to it, and error_exit casts that
// pointer to JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

bool directJpeg(const std::string &bytes) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    // The default handler would end the process. This replacement returns control to the setjmp
    // below, and it must be set after jpeg_std_error, which fills in the whole table.
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); };
    unsigned char *volatile pixels = nullptr;
    if (setjmp(err.jump)) {
        std::free(pixels);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Has to come after jpeg_read_header, which chooses a default output format, and before
    // jpeg_start_decompress, which fixes it.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = size_t(cinfo.output_width) * cinfo.output_components;
    pixels = static_cast<unsigned char *>(std::malloc(rowBytes * cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the target row is recomputed on each
        // pass; with 6,144-byte rows, scanline 2 lands at offset 12,288.
        JSAMPROW row = pixels + size_t(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
    return true;
}

// Both libraries run through this one loop by way of a function pointer, so their timings carry
// the same harness cost.
void directDecode(benchmark::State &state, const std::string &bytes, bool (*decode)(const std::string &)) {
    for (auto _ : state) {
        if (!decode(bytes)) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

void BM_PngDirectLibpng(benchmark::State &state) {
    directDecode(state, pngBytes(), directPng);
}
void BM_PngThroughImage(benchmark::State &state) {
    decodeThroughImage(state, pngBytes());
}
void BM_JpegDirectLibjpeg(benchmark::State &state) {
    directDecode(state, jpegBytes(), directJpeg);
}
void BM_JpegThroughImage(benchmark::State &state) {
    decodeThroughImage(state, jpegBytes());
}

BENCHMARK(BM_PngDirectLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngThroughImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDirectLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegThroughImage)->Unit(benchmark::kMillisecond);

} // namespace
