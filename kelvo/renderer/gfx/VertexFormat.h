#pragma once
// The layout of one interleaved vertex: named attributes with their offsets and the common stride.
// Main thread only.
#include "kelvo/base/Ref.h"

#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::renderer {

class VertexFormat : public Ref {
public:
    struct Info {
        std::string name;
        uint32_t num = 0;
        uint16_t type = 0; // GL component type
        bool normalize = false;
    };

    struct Element {
        std::string name;
        std::size_t offset = 0; // bytes from the start of the vertex
        uint32_t stride = 0;    // the format's bytes
        int32_t stream = -1;
        uint32_t num = 0;
        uint32_t bytes = 0; // num × component size
        uint16_t type = 0;
        bool normalize = false;
    };

    explicit VertexFormat(const std::vector<Info> &infos);

    // Null when the format has no attribute of that name.
    const Element *getElement(const std::string &name) const;
    const std::vector<std::string> &getNames() const { return _names; }
    uint32_t getBytes() const { return _bytes; }

private:
    std::vector<std::string> _names;
    std::unordered_map<std::string, Element> _elements;
    uint32_t _bytes = 0;
};

// Size in bytes of one component of a GL vertex type; 0 for types that are not vertex components.
uint32_t vertexComponentBytes(GLenum type);

} // namespace kelvo::renderer
