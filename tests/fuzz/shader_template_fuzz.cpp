// Shader template texts that scripts hand to the shader library: precision stripping, numeric
// define replacement and loop unrolling. The first line names integer defines (space-separated).
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/base/Value.h"
#include "kelvo/renderer/scene/KeyHash.h"
#include "kelvo/renderer/scene/ProgramLib.h"

// Turns the first line into defines and runs the remaining text through define replacement, then
// loop unrolling, each step taking the previous one's output. The untouched source and the
// unrolled text are then stored as one template's vertex and fragment parts, and size bounds are
// checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t lineEnd = std::min(input.find('\n'), input.size());
    kelvo::ValueMap defines;
    int value = 0;
    std::size_t from = 0;
    const std::string_view names = input.substr(0, lineEnd);
    while (from < names.size() && defines.size() < 16) {
        const std::size_t space = std::min(names.find(' ', from), names.size());
        // A repeated name overwrites its value without growing the map: "A B A" gives A = 2, B =
        // 1.
        defines[std::string(names.substr(from, space - from))] = kelvo::Value(value++);
        from = space + 1;
    }
    // Without a newline lineEnd is already the input's size; the clamp keeps substr from throwing
    // and leaves the source empty.
    const std::string source(input.substr(std::min(lineEnd + 1, input.size())));
    const kelvo::renderer::DefineList list = {&defines};

    const std::string replaced = kelvo::renderer::ProgramLib::replaceNumericDefines(source, list);
    const std::string unrolled = kelvo::renderer::ProgramLib::unrollLoops(replaced);
    // Unrolling may add at most 1 MiB.
    if (unrolled.size() > 1024 * 1024 + replaced.size()) {
        __builtin_trap();
    }
    kelvo::renderer::ProgramLib library(nullptr, {});
    library.define("t", source, unrolled, {});
    const auto *stored = library.getTemplate(kelvo::renderer::stringHash("t"));
    if (stored == nullptr || stored->vert.size() > source.size() || stored->frag.size() > unrolled.size()) {
        __builtin_trap();
    }
    return 0;
}
