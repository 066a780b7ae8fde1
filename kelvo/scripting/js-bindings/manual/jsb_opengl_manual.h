#pragma once
// The WebGL-style rendering context `__gl`: its functions over the window's GL context, the script
// classes of its GL object wrappers and the batched command stream. Main thread only.
#include <string>

namespace se {
class Object;
}

// The register callback: the wrapper classes on the global object and every function of `__gl`.
bool JSB_register_opengl(se::Object *global);

// WebGL shader text as the desktop context takes it: "#version 120\n" in front unless the first
// line names a version, precision statements removed, remaining precision qualifiers replaced by
// one space. One linear pass per step.
std::string jsb_webgl_shader_source(const std::string &source);
