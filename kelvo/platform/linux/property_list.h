#pragma once
// Property-list files on libplist: XML and binary lists read into Values, XML lists written
// atomically (temporary file, then rename). Any thread.
#include <cstddef>
#include <string>
#include <sys/types.h>

#include "kelvo/base/Value.h"

namespace kelvo::platform::property_list {

// Parses XML or binary property-list bytes into root: dictionaries become MAP, arrays VECTOR,
// strings STRING, booleans BOOLEAN, reals DOUBLE, integers INTEGER (cut to 32 bits); dates and
// data blocks become NONE. False, with root left NONE, when the bytes do not parse, nest more than
// 256 levels deep or hold a string the library cannot give back whole (one with a NUL).
[[nodiscard]] bool parse(const void *bytes, std::size_t size, Value &root);

// Writes root (normally a MAP or VECTOR) as an XML property list. False, and no file written or
// changed, when some value has no property-list form (NONE, INT_KEY_MAP) or when writing fails.
[[nodiscard]] bool writeXmlAtomically(const Value &root, const std::string &path);

// Test seam: the write(2) used for the temporary file; null restores it.
using ChunkWriter = ssize_t (*)(int fd, const void *bytes, std::size_t size);
void setChunkWriterForTesting(ChunkWriter writer);

} // namespace kelvo::platform::property_list
