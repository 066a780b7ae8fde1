#pragma once
// A graphics device of the test's own over a fresh GL state cache, with the lines it prints as it
// starts kept out of the test's output.
#include "kelvo/base/RefPtr.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/GLStateCache.h"

#include <gtest/gtest.h>

namespace kelvo::renderer::testing {

inline RefPtr<DeviceGraphics> quietDevice() {
    gl_cache_reset();
    ::testing::internal::CaptureStdout();
    auto device = RefPtr<DeviceGraphics>::adopt(new DeviceGraphics());
    ::testing::internal::GetCapturedStdout();
    return device;
}

} // namespace kelvo::renderer::testing
