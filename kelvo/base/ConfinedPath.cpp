/*
 * Walks a name step by step, cutting at either slash, and refuses it as soon as one whole step is
 * "..".
 */
#include "kelvo/base/ConfinedPath.h"

namespace kelvo {

bool isConfinedEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::size_t stop = end == std::string_view::npos ? name.size() : end;
        // Whole steps are compared, so "a..b" passes while "a/../b" fails.
        if (name.substr(start, stop - start) == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

} // namespace kelvo
