#pragma once
// Test fixture for tests that need a real GL context: one hidden GLFW window with a compatibility
// context per test suite (run under tools/with-display), pixel read-back, and the frame of a failed
// test saved as a PNG beside the test logs.
#include "kelvo/renderer/gfx/GLFunctions.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::testing {

class GLContextFixture : public ::testing::Test {
public:
    static constexpr int kWindowSize = 64;

    static void SetUpTestSuite() {
        ASSERT_TRUE(glfwInit()) << "no display: run under tools/with-display";
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        s_window = glfwCreateWindow(kWindowSize, kWindowSize, "gl test", nullptr, nullptr);
        ASSERT_NE(s_window, nullptr) << "could not create a GL 2.1 compatibility context";
        glfwMakeContextCurrent(s_window);
        ASSERT_TRUE(kelvo::renderer::loadGLFunctions(
            kelvo::renderer::gl, [](const char *name) { return reinterpret_cast<void *>(glfwGetProcAddress(name)); }));
    }

    static void TearDownTestSuite() {
        if (s_window != nullptr) {
            glfwDestroyWindow(s_window);
            s_window = nullptr;
        }
        glfwTerminate();
    }

protected:
    void TearDown() override {
        if (HasFailure() && s_window != nullptr) {
            saveFrame();
        }
    }

    // RGBA bytes of a rectangle of the framebuffer bound for reading, bottom row first.
    static std::vector<uint8_t> readPixels(int x, int y, int width, int height) {
        std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        kelvo::renderer::gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        kelvo::renderer::gl.ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    static std::array<uint8_t, 4> pixelAt(int x, int y) {
        auto bytes = readPixels(x, y, 1, 1);
        return {bytes[0], bytes[1], bytes[2], bytes[3]};
    }

    // Size of what saveFrame reads; tests drawing into a larger target set it.
    int frameWidth = kWindowSize;
    int frameHeight = kWindowSize;

private:
    void saveFrame() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path dir = std::filesystem::path(KELVO_BINARY_DIR) / "Testing" / "Temporary";
        std::filesystem::create_directories(dir);
        const auto file = dir / (std::string(info->test_suite_name()) + "." + info->name() + ".png");
        auto pixels = readPixels(0, 0, frameWidth, frameHeight);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(frameWidth);
        image.height = static_cast<png_uint_32>(frameHeight);
        image.format = PNG_FORMAT_RGBA;
        // A negative row stride writes the bottom-up GL rows top-down.
        if (png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), -frameWidth * 4, nullptr)) {
            std::printf("frame of the failed test written to %s\n", file.c_str());
        }
    }

    static inline GLFWwindow *s_window = nullptr;
};

} // namespace kelvo::testing
