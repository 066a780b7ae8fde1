// XXTEA block operations against known answers, and the script decipher's length checks.
#include "kelvo/base/xxtea.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Buffers handed back by the cipher functions are released with free; the default deleter of
// unique_ptr would use delete on them instead.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Bytes = std::unique_ptr<unsigned char, FreeDeleter>;

std::vector<unsigned char> fromHex(const std::string &hex) {
    std::vector<unsigned char> bytes;
    // Comparing i + 1 keeps the loop from running on an empty string, where size() - 1 would wrap
    // to a huge number. An odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

struct BlockCase {
    const char *name;
    std::uint32_t key[4];
    std::vector<std::uint32_t> plain;
    std::vector<std::uint32_t> cipher;
};

TEST(Xxtea, BlockKnownAnswers) {
    const BlockCase cases[] = {
        {"zero key, zero block", {0, 0, 0, 0}, {0, 0}, {0x053704ab, 0x575d8c80}},
        {"all-ones key and block", {~0u, ~0u, ~0u, ~0u}, {~0u, ~0u}, {0x09b03d2a, 0xb3560cb2}},
        {"three words",
         {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210},
         {0x01234567, 0x89abcdef, 0x00000000},
         {0xfb7ff69b, 0x562e6eb9, 0x0c72d8c3}},
    };
    // The cipher works in place and takes a count of words, not bytes. Comparing with fixed words
    // before deciphering matters: a round trip alone would also pass if both directions shared the
    // same mistake.
    for (const auto &c : cases) {
        std::vector<std::uint32_t> words = c.plain;
        kelvo::xxteaEncipherWords(words.data(), words.size(), c.key);
        EXPECT_EQ(words, c.cipher) << c.name;
        kelvo::xxteaDecipherWords(words.data(), words.size(), c.key);
        EXPECT_EQ(words, c.plain) << c.name;
    }
}

// The algorithm mixes each word with its neighbours, so it needs at least two and a single word
// comes back unchanged.
TEST(Xxtea, OneWordIsLeftAlone) {
    std::uint32_t word = 0x12345678;
    const std::uint32_t key[4] = {1, 2, 3, 4};
    kelvo::xxteaEncipherWords(&word, 1, key);
    EXPECT_EQ(word, 0x12345678u);
}

TEST(Xxtea, DecryptKnownAnswers) {
    struct Case {
        const char *name;
        std::string key;
        std::string cipherHex;
        std::string plain;
    };
    // The plain text is filled up to whole words and followed by a word holding its length. "abc"
    // takes one word plus the length, 8 bytes; the 43-byte sentence takes 11 words plus the
    // length, 48 bytes or 96 hex digits.
    const Case cases[] = {
        {"abc under a 16-byte key, 8 bytes of cipher", "0123456789abcdef", "a568ef932839c67a", "abc"},
        {"short key padded with zeros", "short",
         "f8753b6dfd074fe1ec8c9b3909595a2daa8298c7269d5ed8d54b903142cb5048c797f57e662fc9d4caefa8c843d7d9fe",
         "The quick brown fox jumps over the lazy dog"},
    };
    for (const auto &c : cases) {
        const auto cipher = fromHex(c.cipherHex);
        // Starts at a value no success can give, so the call has to write it.
        std::int32_t length = -1;
        Bytes plain(xxtea_decrypt(cipher.data(), static_cast<std::int32_t>(cipher.size()),
                                  reinterpret_cast<const unsigned char *>(c.key.data()),
                                  static_cast<std::int32_t>(c.key.size()), &length));
        ASSERT_NE(plain, nullptr) << c.name;
        ASSERT_EQ(length, static_cast<std::int32_t>(c.plain.size())) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(plain.get()), length), c.plain) << c.name;
        // The byte just past the reported length must be zero and lie within the buffer, so the
        // result can also be read as a C string.
        EXPECT_EQ(plain.get()[length], '\0') << c.name;
    }
}

TEST(Xxtea, KeyIsPaddedOrCutToSixteenBytes) {
    const auto cipher =
        fromHex("f8753b6dfd074fe1ec8c9b3909595a2daa8298c7269d5ed8d54b903142cb5048c797f57e662fc9d4caefa8c843d7d9fe");
    // The initialiser sets the other 11 bytes to zero. The cipher text is the one that the
    // five-byte key "short" opens above, so both forms must lead to the same key.
    const unsigned char padded[16] = {'s', 'h', 'o', 'r', 't'};
    std::int32_t length = 0;
    Bytes a(xxtea_decrypt(cipher.data(), static_cast<std::int32_t>(cipher.size()), padded, 16, &length));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(length, 43);

    const auto abc = fromHex("a568ef932839c67a");
    // Its first 16 bytes are the key that "abc" was enciphered with; the five after them must have
    // no effect.
    const std::string longKey = "0123456789abcdefEXTRA";
    Bytes b(xxtea_decrypt(abc.data(), 8, reinterpret_cast<const unsigned char *>(longKey.data()),
                          static_cast<std::int32_t>(longKey.size()), &length));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.get()), length), "abc");
}

TEST(Xxtea, RefusedInputsGiveNullAndZeroLength) {
    const std::string key = "0123456789abcdef";
    const auto abc = fromHex("a568ef932839c67a");
    const unsigned char four[4] = {1, 2, 3, 4};
    struct Case {
        const char *name;
        const unsigned char *data;
        std::int32_t length;
        std::string key;
    };
    // The last row needs its own sign check, because -8 is a multiple of 4 and would pass a test
    // for whole words alone. The wrong key has an acceptable size and is caught only after
    // deciphering, when the length word makes no sense.
    const Case cases[] = {
        {"empty data", abc.data(), 0, key},
        {"one word only", four, 4, key},
        {"not a whole number of words", abc.data(), 7, key},
        {"wrong key fails the length check", abc.data(), 8, "fedcba9876543210"},
        {"negative length", abc.data(), -8, key},
    };
    for (const auto &c : cases) {
        std::int32_t length = 99;
        Bytes plain(xxtea_decrypt(c.data, c.length, reinterpret_cast<const unsigned char *>(c.key.data()),
                                  static_cast<std::int32_t>(c.key.size()), &length));
        EXPECT_EQ(plain, nullptr) << c.name;
        EXPECT_EQ(length, 0) << c.name;
    }
}

TEST(Xxtea, WordPackingIsLittleEndianWithZeroFill) {
    const unsigned char bytes[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    std::uint32_t count = 0;
    // The true flag appends the byte count as a further word: 5 bytes fill two words, the second
    // padded with zeros, and the third holds 5.
    std::unique_ptr<std::uint32_t, FreeDeleter> words(xxtea_bytes_to_words(bytes, 5, true, &count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(words.get()[0], 0x04030201u);
    EXPECT_EQ(words.get()[1], 0x00000005u);
    EXPECT_EQ(words.get()[2], 5u);

    // The same flag on the way back takes the last word as the length, which cuts off the three
    // padding bytes.
    std::uint32_t length = 0;
    Bytes back(xxtea_words_to_bytes(words.get(), count, true, &length));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(back.get(), bytes, 5), 0);

    // A length word claiming more than the words hold, or too little, is refused.
    for (std::uint32_t bad : {0u, 4u, 9u}) {
        // Two data words hold 8 bytes, so 9 is too many. A length of 4 would have needed only one
        // data word, so it does not fit two, and neither does 0.
        words.get()[2] = bad;
        Bytes refused(xxtea_words_to_bytes(words.get(), count, true, &length));
        EXPECT_EQ(refused, nullptr) << bad;
        // The length still holds 5 from the successful call when the loop begins, so the first
        // refusal has to reset it.
        EXPECT_EQ(length, 0u);
    }
}

} // namespace
