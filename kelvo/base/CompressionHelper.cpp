#include "kelvo/base/CompressionHelper.h"

#include "kelvo/base/ByteOrder.h"
#include "kelvo/base/xxtea.h"

#include <zlib.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#ifndef KELVO_KLZP_KEY_PARTS
#error "KELVO_KLZP_KEY_PARTS must come from the build settings (kelvo/base/area.cmake)"
#endif

namespace kelvo::CompressionHelper {
namespace {

constexpr ssize_t kHeaderSize = 16;
constexpr ssize_t kDefaultSizeHint = 256 * 1024;
constexpr std::size_t kKeyStreamWords = 1024;
// Deflate cannot expand data by more than about 1032:1; a header length beyond this bound (with
// slack for tiny streams) cannot be produced by the payload and is refused before allocating.
constexpr std::uint64_t kMaxInflateRatio = 1100;
constexpr std::uint64_t kRatioSlack = 4096;

constexpr std::uint32_t kDefaultKeyParts[4] = {KELVO_KLZP_KEY_PARTS};
std::atomic<std::uint32_t> keyParts[4] = {kDefaultKeyParts[0], kDefaultKeyParts[1], kDefaultKeyParts[2],
                                          kDefaultKeyParts[3]};

std::once_flag keyStreamOnce;
std::array<std::uint32_t, kKeyStreamWords> keyStream;

void buildKeyStream() {
    // The stream starts as zero words enciphered under the key; readers of existing files depend
    // on this starting block never changing.
    keyStream.fill(0);
    const std::uint32_t key[4] = {keyParts[0].load(), keyParts[1].load(), keyParts[2].load(), keyParts[3].load()};
    xxteaEncipherWords(keyStream.data(), keyStream.size(), key);
}

} // namespace

bool isGzipData(const unsigned char *bytes, ssize_t length) {
    return bytes != nullptr && length > 1 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

bool isKLZData(const unsigned char *bytes, ssize_t length) {
    return bytes != nullptr && length >= kHeaderSize &&
           (std::memcmp(bytes, "KLZ!", 4) == 0 || std::memcmp(bytes, "KLZp", 4) == 0);
}

int inflateWithSizeHint(const unsigned char *in, ssize_t inLength, unsigned char **out, ssize_t *outLength,
                        ssize_t sizeHint) {
    *out = nullptr;
    *outLength = 0;
    if (in == nullptr || inLength < 0 || static_cast<std::uint64_t>(inLength) > UINT_MAX || sizeHint <= 0 ||
        static_cast<std::uint64_t>(sizeHint) > UINT_MAX) {
        return Z_DATA_ERROR;
    }
    std::size_t capacity = static_cast<std::size_t>(sizeHint);
    auto *block = static_cast<unsigned char *>(std::malloc(capacity));
    if (block == nullptr) {
        return Z_MEM_ERROR;
    }

    z_stream stream{};
    stream.next_in = const_cast<Bytef *>(in);
    stream.avail_in = static_cast<uInt>(inLength);
    stream.next_out = block;
    stream.avail_out = static_cast<uInt>(capacity);
    // 15 + 32: the widest window, with zlib or gzip header detected automatically.
    int err = inflateInit2(&stream, 15 + 32);
    if (err != Z_OK) {
        std::free(block);
        return err;
    }

    auto fail = [&](int code) {
        inflateEnd(&stream);
        std::free(block);
        return code;
    };

    const bool gzip = isGzipData(in, inLength);
    for (;;) {
        err = inflate(&stream, Z_NO_FLUSH);
        if (err == Z_STREAM_END) {
            // A gzip file may hold several members (cat a.gz b.gz, pigz): the result is all of them
            // in turn. Bytes after the last member that do not start another are left, as gzip does.
            if (!gzip || !isGzipData(stream.next_in, stream.avail_in)) {
                break;
            }
            if ((err = inflateReset(&stream)) != Z_OK) {
                return fail(err);
            }
            continue;
        }
        if (err == Z_NEED_DICT) {
            return fail(Z_DATA_ERROR);
        }
        if (err != Z_OK && err != Z_BUF_ERROR) {
            return fail(err);
        }
        if (stream.avail_out == 0) {
            // Output full: double the block and go on into the new half.
            const std::size_t grown = capacity * 2;
            if (grown > UINT_MAX || grown < capacity) {
                return fail(Z_MEM_ERROR);
            }
            auto *bigger = static_cast<unsigned char *>(std::realloc(block, grown));
            if (bigger == nullptr) {
                return fail(Z_MEM_ERROR);
            }
            block = bigger;
            stream.next_out = block + capacity;
            stream.avail_out = static_cast<uInt>(grown - capacity);
            capacity = grown;
        } else if (err == Z_BUF_ERROR || stream.avail_in == 0) {
            // Room left but no more input: the stream was cut short.
            return fail(Z_DATA_ERROR);
        }
    }

    *outLength = static_cast<ssize_t>(capacity - stream.avail_out);
    *out = block;
    return inflateEnd(&stream);
}

ssize_t inflateData(const unsigned char *in, ssize_t inLength, unsigned char **out) {
    ssize_t produced = 0;
    if (inflateWithSizeHint(in, inLength, out, &produced, kDefaultSizeHint) != Z_OK) {
        std::free(*out);
        *out = nullptr;
        return 0;
    }
    return produced;
}

ssize_t inflateKLZData(const unsigned char *in, ssize_t inLength, unsigned char **out) {
    *out = nullptr;
    if (!isKLZData(in, inLength)) {
        return -1;
    }
    const bool enciphered = std::memcmp(in, "KLZp", 4) == 0;
    const std::uint16_t compressionType = readBE16(in + 4);
    const std::uint16_t version = readBE16(in + 6);
    if (compressionType != 0 || version > (enciphered ? 0 : 2)) {
        return -1;
    }

    // Everything from offset 12 on: the length field, then the zlib stream. A "KLZp" tail is
    // deciphered in a copy, so the caller's bytes stay as they are.
    std::vector<unsigned char> deciphered;
    const unsigned char *tail = in + 12;
    const std::size_t tailLength = static_cast<std::size_t>(inLength - 12);
    if (enciphered) {
        const std::size_t wordCount = tailLength / 4;
        std::vector<std::uint32_t> words(wordCount);
        std::memcpy(words.data(), tail, wordCount * 4);
        decipherKLZWords(words.data(), words.size());
        deciphered.assign(tail, tail + tailLength);
        std::memcpy(deciphered.data(), words.data(), wordCount * 4);
        tail = deciphered.data();
    }

    const std::uint32_t uncompressedLength = readBE32(tail);
    const unsigned char *payload = tail + 4;
    const std::size_t payloadLength = tailLength - 4;
    if (uncompressedLength == 0 || uncompressedLength > payloadLength * kMaxInflateRatio + kRatioSlack) {
        return -1;
    }
    auto *block = static_cast<unsigned char *>(std::malloc(uncompressedLength));
    if (block == nullptr) {
        return -1;
    }
    uLongf produced = uncompressedLength;
    // A stream shorter than the header says would leave the block's tail undefined: refused.
    if (uncompress(block, &produced, payload, static_cast<uLong>(payloadLength)) != Z_OK ||
        produced != uncompressedLength) {
        std::free(block);
        return -1;
    }
    *out = block;
    return static_cast<ssize_t>(uncompressedLength);
}

void decipherKLZWords(std::uint32_t *words, std::size_t count) {
    std::call_once(keyStreamOnce, buildKeyStream);
    std::size_t streamIndex = 0;
    std::size_t i = 0;
    for (; i < count && i < 512; ++i) {
        words[i] ^= keyStream[streamIndex++];
    }
    // Past the first 512 words only every 64th word is enciphered.
    for (i = 512; i < count; i += 64) {
        words[i] ^= keyStream[streamIndex];
        streamIndex = (streamIndex + 1) % kKeyStreamWords;
    }
}

void setKLZKeyParts(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2, std::uint32_t k3) {
    keyParts[0] = k0;
    keyParts[1] = k1;
    keyParts[2] = k2;
    keyParts[3] = k3;
}

} // namespace kelvo::CompressionHelper
