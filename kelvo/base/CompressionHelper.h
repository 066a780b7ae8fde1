#pragma once
// Inflation of gzip/zlib data and unpacking of the engine's "KLZ!" and "KLZp" texture
// containers. Any thread; the only state is the "KLZp" key stream, built once on first use.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace kelvo::CompressionHelper {

// At least two bytes, starting 1F 8B.
bool isGzipData(const unsigned char *bytes, ssize_t length);

// At least a whole container header, starting "KLZ!" or "KLZp".
bool isKLZData(const unsigned char *bytes, ssize_t length);

// Inflates a zlib or gzip stream (detected from its header) into a malloc'd block that starts at
// sizeHint bytes and doubles while it is full. Returns the zlib code: Z_OK with *out (caller
// frees) and *outLength set, or an error code with *out null and *outLength 0. Input that ends
// before the stream does is a Z_DATA_ERROR. Every member of a gzip file of several is inflated,
// one after the other.
[[nodiscard]] int inflateWithSizeHint(const unsigned char *in, ssize_t inLength, unsigned char **out,
                                      ssize_t *outLength, ssize_t sizeHint);

// inflateWithSizeHint with a 256 KiB hint. Returns the inflated length with *out owned by the
// caller (the block may be larger than the result), or 0 with *out null on failure. An empty
// result also returns 0, with a block in *out.
[[nodiscard]] ssize_t inflateData(const unsigned char *in, ssize_t inLength, unsigned char **out);

// Unpacks a "KLZ!" or "KLZp" container. Returns the uncompressed length with a malloc'd *out
// (caller frees), or -1 with *out null for a refused header, a length that the payload cannot
// hold, or a damaged stream. The input is never modified.
[[nodiscard]] ssize_t inflateKLZData(const unsigned char *in, ssize_t inLength, unsigned char **out);

// XORs count words in place with the "KLZp" key stream; the same call enciphers and deciphers.
void decipherKLZWords(std::uint32_t *words, std::size_t count);

// The four key parts of "KLZp" containers; they default to the build's setting. The key stream
// is made from the parts present at the first decipherKLZWords and never rebuilt.
void setKLZKeyParts(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3);

} // namespace kelvo::CompressionHelper
