#pragma once
// XXTEA (Corrected Block TEA) on 32-bit words: the block cipher behind enciphered ".jsc" scripts
// and the texture-container key stream. Stateless; any thread.
#include <cstddef>
#include <cstdint>

namespace kelvo {

// In place over n words with a 128-bit key; fewer than 2 words are left as they are.
void xxteaEncipherWords(std::uint32_t *words, std::size_t n, const std::uint32_t key[4]);
void xxteaDecipherWords(std::uint32_t *words, std::size_t n, const std::uint32_t key[4]);

} // namespace kelvo

// Bytes to little-endian words: ceil(length / 4) words, the last one zero-filled; with
// includeLength one more word holding the byte length. Returns a malloc'd array (caller frees)
// and its word count, or null for length 0 without includeLength.
[[nodiscard]] std::uint32_t *xxtea_bytes_to_words(const unsigned char *data, std::uint32_t length, bool includeLength,
                                                  std::uint32_t *wordCount);

// Words back to bytes. With includeLength the last word is the byte count m, accepted only when
// 4n - 7 <= m <= 4n - 4; the result then holds m bytes plus a NUL. Without it, 4n bytes plus a NUL.
// Null (and *resultLength 0) when the length word is out of range.
[[nodiscard]] unsigned char *xxtea_words_to_bytes(const std::uint32_t *words, std::uint32_t wordCount,
                                                  bool includeLength, std::uint32_t *resultLength);

// Deciphers data enciphered together with its trailing length word, using exactly 16 key bytes.
[[nodiscard]] unsigned char *xxtea_decrypt_words(const unsigned char *data, std::uint32_t dataLength,
                                                 const unsigned char key[16], std::uint32_t *resultLength);

// The plain bytes followed by one NUL byte (caller frees with free), or null. A key shorter than
// 16 bytes is padded with zero bytes; only the first 16 bytes of a longer one are used.
// *resultLength is the plain byte count, 0 whenever the result is null.
[[nodiscard]] unsigned char *xxtea_decrypt(const unsigned char *data, std::int32_t dataLength, const unsigned char *key,
                                           std::int32_t keyLength, std::int32_t *resultLength);
