/*
 * Checks Base64 decoding through two entry points, one filling a buffer sized by the caller and
 * one allocating the block itself. The decode helper wraps the first and gathers status, bytes and
 * stderr text, so a table of inputs can be compared in one loop. A lone character before a pad is
 * the failing case: the first form keeps the bytes decoded so far, while the allocating form
 * yields 0 and a null pointer.
 */
#include "kelvo/base/Base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Result {
    int status;
    std::string bytes;
    std::string stderrText;
};

Result decode(const std::string &text) {
    // Four characters carry three bytes, so "QUJDQU" gets 6 / 4 * 3 + 1 = 4 bytes for its 3
    // decoded ones. The extra byte keeps the buffer non-empty even for empty input.
    std::string out(text.size() / 4 * 3 + 1, '\0');
    // Starts at a value no case expects, so a length left unwritten shows up as a wrong result.
    unsigned int length = 12345;
    ::testing::internal::CaptureStderr();
    const int status = kelvo::base64Decode(reinterpret_cast<const unsigned char *>(text.data()),
                                           static_cast<unsigned int>(text.size()),
                                           reinterpret_cast<unsigned char *>(out.data()), &length);
    std::string err = ::testing::internal::GetCapturedStderr();
    out.resize(length);
    return {status, out, err};
}

TEST(Base64Test, DecodesTable) {
    struct Case {
        const char *name;
        std::string in;
        int status;
        std::string bytes;
    } cases[] = {
        {"full group", "QUJD", 0, "ABC"},
        {"one pad", "QUI=", 0, "AB"},
        {"two pads", "QQ==", 0, "A"},
        {"partial group without pad is dropped", "QUJ", 0, ""},
        {"group then partial", "QUJDQU", 0, "ABC"},
        {"empty", "", 0, ""},
        {"line breaks and junk skipped", "QU\r\nJ*D\n", 0, "ABC"},
        {"all high bytes", "QU\xff\x80JD", 0, "ABC"},
        {"pad ends decoding", "QUI=QUJD", 0, "AB"},
        {"pad at a group boundary", "QUJD=QUJD", 0, "ABC"},
        {"binary values", "AP8=", 0, std::string("\x00\xff", 2)},
        {"plus and slash", "+/+/", 0, "\xfb\xff\xbf"},
        {"one character before pad", "Q=", 1, ""},
        {"bytes before the bad group kept", "QUJDQ=", 1, "ABC"},
    };
    for (const Case &c : cases) {
        Result r = decode(c.in);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.bytes, c.bytes) << c.name;
        EXPECT_EQ(r.stderrText, c.status == 0 ? "" : "base64Decode: encoding incomplete: at least 2 bits missing")
            << c.name;
    }
}

TEST(Base64Test, DecodeToBuffer) {
    // A non-null start value; the first call has to replace it with a real block, which the caller
    // then frees.
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    EXPECT_EQ(kelvo::base64DecodeToBuffer(reinterpret_cast<const unsigned char *>(""), 0, &out), 0);
    ASSERT_NE(out, nullptr) << "an empty input still gets a 1-byte block";
    std::free(out);

    const std::string text = "aGVsbG8gd29ybGQ=";
    ASSERT_EQ(kelvo::base64DecodeToBuffer(reinterpret_cast<const unsigned char *>(text.data()),
                                          static_cast<unsigned int>(text.size()), &out),
              11);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 11), "hello world");
    std::free(out);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kelvo::base64DecodeToBuffer(reinterpret_cast<const unsigned char *>("QUJDQ="), 6, &out), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, nullptr);
}

} // namespace
