/*
 * Turns a list of attribute descriptions into byte offsets and one stride for interleaved vertices
 * without padding. The constructor sums the attribute sizes in list order, and getElement then
 * finds a finished element by name.
 */
#include "kelvo/renderer/gfx/VertexFormat.h"

#include "kelvo/renderer/gfx/RendererLog.h"

namespace kelvo::renderer {

uint32_t vertexComponentBytes(GLenum type) {
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
        return 4;
    default:
        return 0;
    }
}

VertexFormat::VertexFormat(const std::vector<Info> &infos) {
    _elements.max_load_factor(1.0f);
    std::size_t offset = 0;
    for (const Info &info : infos) {
        const uint32_t componentBytes = vertexComponentBytes(info.type);
        // An unknown type is only logged: its attribute still gets an element, of 0 bytes, so the
        // next attribute starts at the same offset.
        if (componentBytes == 0) {
            rendererLog("W/renderer (47): Unknown ATTR_TYPE: %u\n", static_cast<unsigned>(info.type));
        }
        Element element;
        element.name = info.name;
        element.num = info.num;
        element.type = info.type;
        element.normalize = info.normalize;
        // Two floats, two floats and four unsigned bytes get the offsets 0, 8 and 16, and _bytes
        // ends at 20.
        element.offset = offset;
        element.stream = -1;
        element.bytes = info.num * componentBytes;
        _names.push_back(info.name);
        _elements[info.name] = element;
        offset += element.bytes;
        _bytes += element.bytes;
    }
    // The stride is the sum over all attributes, so it can be filled in only after the loop above.
    for (auto &entry : _elements) {
        entry.second.stride = _bytes;
    }
}

const VertexFormat::Element *VertexFormat::getElement(const std::string &name) const {
    auto found = _elements.find(name);
    return found == _elements.end() ? nullptr : &found->second;
}

} // namespace kelvo::renderer
