#pragma once
// The one rule for relative names that come from outside (archive entries, update asset paths,
// update search paths): they must stay below the folder they are joined to.
#include <string_view>

namespace kelvo {

// False for an empty name, an absolute one (leading '/' or '\\'), one holding a NUL byte and one
// with a ".." step on either separator.
bool isConfinedEntryName(std::string_view name);

} // namespace kelvo
