#pragma once
// The shader library: named GLSL templates, turned into linked programs once per template and set of
// define values. Main thread only.
#include "kelvo/base/RefPtr.h"
#include "kelvo/base/Value.h"
#include "kelvo/renderer/gfx/DeviceGraphics.h"
#include "kelvo/renderer/gfx/Program.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::renderer {

// Ordered define maps; a later map overrides an earlier one for the same name.
using DefineList = std::vector<const ValueMap *>;

class ProgramLib {
public:
    struct Template {
        uint32_t id = 0;
        std::string name;
        std::string vert;
        std::string frag;
        ValueVector defines; // descriptions, each a value map; numbered with "_offset" from 1 when stored
    };

    // The device may be null; programs are then made without one.
    ProgramLib(DeviceGraphics *device, const std::vector<Template> &templates);
    ~ProgramLib();
    ProgramLib(const ProgramLib &) = delete;
    ProgramLib &operator=(const ProgramLib &) = delete;

    // The first definition of a name stays; a second one is refused with a warning.
    void define(const std::string &name, const std::string &vert, const std::string &frag, const ValueVector &defines);

    // The program of the template under those defines, made on first request and kept, linked or not;
    // null when no template has that name hash. The defines key is the caller's digest of the list.
    Program *getProgram(std::size_t nameHash, std::size_t definesKey, const DefineList &defines);

    // Integer and unsigned defines replaced by their decimal values wherever their names occur.
    static std::string replaceNumericDefines(const std::string &source, const DefineList &defines);
    // "#pragma for v in range(b, e) ... #pragma endFor" blocks expanded, "{v}" numbered in each copy.
    static std::string unrollLoops(const std::string &source);
    // The value in the last map that holds the name; null when none does.
    static const Value *getValueFromDefineList(const std::string &name, const DefineList &defines);

    const Template *getTemplate(std::size_t nameHash) const;

private:
    RefPtr<DeviceGraphics> _device;
    std::unordered_map<std::size_t, Template> _templates;
    std::unordered_map<std::size_t, RefPtr<Program>> _programs;
    Program *_lastProgram = nullptr;
    std::size_t _lastKey = 0;
};

} // namespace kelvo::renderer
