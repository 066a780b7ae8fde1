#pragma once
// A GL program compiled and linked from GLSL sources, with its active attributes and uniforms and
// the setter that uploads each uniform's stored bytes. Main thread only.
#include "kelvo/renderer/gfx/GraphicsHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::renderer {

class DeviceGraphics;

class Program : public GraphicsHandle {
public:
    // setter(location, count, bytes, bytes are 32-bit integers rather than floats)
    using Setter = void (*)(GLint location, GLsizei count, const void *bytes, bool isInt);

    struct Attribute {
        std::string name;
        GLint size = 0;
        GLint location = -1;
        GLenum type = 0;
    };

    struct Uniform {
        std::string name;     // without the "[...]" of an array
        std::size_t hash = 0; // std::hash of the name, the key of the device's uniform values
        GLint size = -1;      // array length, -1 for a single value
        GLint location = -1;
        GLenum type = 0;
        Setter setter = nullptr; // null for types without a setter
        // Uploads from stored bytes, never more elements than those bytes hold; nothing when they
        // hold not even one.
        void setUniform(const void *bytes, std::size_t byteCount, bool isInt) const;
    };

    Program() = default;
    ~Program() override;

    [[nodiscard]] bool init(DeviceGraphics *device, const char *vertexSource, const char *fragmentSource);
    // Compiles and links; does nothing once linked. A failure is logged and leaves the program unlinked.
    void link();

    uint32_t getID() const { return _id; }
    bool isLinked() const { return _linked; }
    const std::vector<Attribute> &getAttributes() const { return _attributes; }
    const std::vector<Uniform> &getUniforms() const { return _uniforms; }
    const std::string &getVertexSource() const { return _vertexSource; }
    const std::string &getFragmentSource() const { return _fragmentSource; }

    // Bytes of one element of a uniform of that GL type; 0 for types without a setter.
    static std::size_t uniformElementBytes(GLenum type);

private:
    std::vector<Attribute> _attributes;
    std::vector<Uniform> _uniforms;
    std::string _vertexSource;
    std::string _fragmentSource;
    uint32_t _id = 0;
    bool _linked = false;
};

} // namespace kelvo::renderer
