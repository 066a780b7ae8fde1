#pragma once
// Property-list files on libplist: XML and binary lists read into Values, XML lists written
// atomically (temporary file, then rename). Any thread.
#include <cstddef>
#include <string>
#include <sys/types.h>

#include "kelvo/base/Value.h"

namespace kelvo::platform::property_list {

// Parses XML (UTF-8, UTF-16 after its byte-order mark, or declared ISO-8859-1) or binary
// property-list bytes into root: dictionaries become MAP, arrays VECTOR, strings STRING (whole,
// U+0000 included), booleans BOOLEAN, reals DOUBLE, integers INTEGER (cut to 32 bits); dates, data
// blocks and UIDs (of any width) become NONE. False, with root left NONE, when the bytes do not parse, nest more than
// 256 levels deep or hold a key the library cannot give back whole (one with a NUL).
[[nodiscard]] bool parse(const void *bytes, std::size_t size, Value &root);

// Writes root (normally a MAP or VECTOR) as an XML property list; lone surrogates in texts are
// written as U+FFFD. False, and no file written or changed, when some value has no property-list
// form (NONE, INT_KEY_MAP), when a key or text holds what XML cannot carry (U+0000 and the other
// characters XML 1.0 forbids, bytes that are not UTF-8; logged with the key) or when writing fails.
[[nodiscard]] bool writeXmlAtomically(const Value &root, const std::string &path);

// Test seam: the write(2) used for the temporary file; null restores it.
using ChunkWriter = ssize_t (*)(int fd, const void *bytes, std::size_t size);
void setChunkWriterForTesting(ChunkWriter writer);

} // namespace kelvo::platform::property_list
