#pragma once
// Base64 decoding (standard RFC 4648 alphabet, "=" padding) for "data:" URLs. Any thread; no state.

namespace kelvo {

// Decodes inLength bytes into out, which must hold inLength / 4 * 3 + 1 bytes, and stores the number of
// bytes written through outLength. Bytes outside the alphabet are skipped; the first "=" ends decoding.
// Returns 0 on success, 1 when the last group before "=" misses bits (the bytes so far are kept).
[[nodiscard]] int base64Decode(const unsigned char *in, unsigned int inLength, unsigned char *out,
                               unsigned int *outLength);

// Decodes into a new malloc block stored through out (the caller frees it) and returns the decoded
// length. On a decoding error stores null and returns 0; when memory is short returns 0.
[[nodiscard]] int base64DecodeToBuffer(const unsigned char *in, unsigned int inLength, unsigned char **out);

} // namespace kelvo
