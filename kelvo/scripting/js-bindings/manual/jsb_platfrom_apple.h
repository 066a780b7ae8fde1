#pragma once
// jsb.loadFont(family, source): registers the font file named by url('...') in the source and
// returns the family it added, remembered per requested family name. Main thread only.
#include <string>

namespace se {
class Object;
}

bool register_platform_font_bindings(se::Object *global);

// The path inside url('...') of a web-font source, surrounding white space trimmed; empty when the
// source has none. One pass, whatever the length of the source.
std::string fontPathFromSource(const std::string &source);
