#pragma once
// A GL table that records every call made through it, for tests and benchmarks. It either answers
// from a small stand-in of GL (no context needed) or forwards to the table that was in force.
// Main thread only; one recorder at a time.
#include "kelvo/renderer/gfx/GLFunctions.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::renderer {

struct GLCall {
    const char *name; // without the gl prefix, e.g. "BindBuffer"
    std::string args; // arguments printed as "a, b, c"; pointers as their address in decimal
};

// What the stand-in GL answers. Object names count up from 1; integer queries come from `integers`.
struct GLStub {
    struct Variable {
        std::string name; // as GL reports it, with "[0]" for arrays
        GLint size = 1;
        GLenum type = GL_FLOAT;
    };
    // A uniform array upload as the stand-in read it: every value that count and type cover.
    struct UniformUpload {
        const char *name;
        GLint location;
        GLsizei count;
        std::vector<double> values;
    };

    std::map<GLenum, GLint> integers;
    bool compileSucceeds = true;
    bool linkSucceeds = true;
    std::string infoLog;
    std::vector<Variable> attributes; // the active attributes of every linked program; location = index
    std::vector<Variable> uniforms;   // the active uniforms; location = index
    GLenum framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
    std::vector<UniformUpload> uniformUploads;
    std::map<GLuint, std::string> shaderSources;
    GLuint nextName = 1;
};

class GLRecorder {
public:
    enum class Backend { Stub, Forward };

    // Puts the recording table in force; the previous one comes back on destruction.
    explicit GLRecorder(Backend backend = Backend::Stub);
    ~GLRecorder();
    GLRecorder(const GLRecorder &) = delete;
    GLRecorder &operator=(const GLRecorder &) = delete;

    GLStub &stub() { return _stub; }
    const GLStub &stub() const { return _stub; }

    // Recording of names and arguments can be switched off; the total is always counted.
    void setLogging(bool on) { _logging = on; }
    void clear();

    std::size_t total() const { return _total; }
    const std::vector<GLCall> &calls() const { return _calls; }
    std::size_t count(std::string_view name) const;
    // The argument texts of every call of that name, in order.
    std::vector<std::string> argsOf(std::string_view name) const;
    // "Name(args)" of every call, in order; handy in failure messages.
    std::string dump() const;

    // Used by the recording entry points.
    static GLRecorder *current() { return s_current; }
    void record(const char *name, std::string args);
    bool logging() const { return _logging; }
    const GLFunctions &next() const { return _next; }
    void countOnly() { ++_total; }

private:
    static GLRecorder *s_current;
    GLFunctions _next;
    GLFunctions _previous;
    GLStub _stub;
    bool _logging = true;
    std::size_t _total = 0;
    std::vector<GLCall> _calls;
};

} // namespace kelvo::renderer
