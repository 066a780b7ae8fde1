// gzip/zlib inflation and the texture containers, on samples made by python3 at test time, and
// hostile container headers that must fail without reading past the bytes given.
#include "kelvo/base/CompressionHelper.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using kelvo::testing::readFile;
using kelvo::testing::runPython;
using kelvo::testing::TempDir;
namespace ch = kelvo::CompressionHelper;

// Lets a unique_ptr own the blocks the inflate functions hand out, which must go back through free
// and not delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Block = std::unique_ptr<unsigned char, FreeDeleter>;

// The pointer borrows the string's storage. A temporary passed here, as in bytesOf("PK"), lives
// until the end of the full expression, which is long enough for the call around it.
const unsigned char *bytesOf(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Builds the sample files once for the whole suite by running a Python script, which gets the
// output directory and the four key words as arguments. Tests read the files by name through
// sample() and leave them unchanged.
class Samples : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        const std::uint32_t key[4] = {KELVO_KLZP_KEY_PARTS};
        std::vector<std::string> args = {KELVO_TEST_DATA_DIR "/make_containers.py", dir->path().string()};
        for (std::uint32_t part : key) {
            char text[16];
            // Eight zero-padded digits, so a part of 1 becomes 0x00000001; with the prefix and the
            // terminator that takes 11 of the 16 characters.
            std::snprintf(text, sizeof text, "0x%08x", part);
            args.emplace_back(text);
        }
        ASSERT_TRUE(runPython(args));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string sample(const std::string &name) { return readFile(dir->path() / name); }

    // Static because gtest makes a new fixture object for each test, while the directory has to
    // outlast them all.
    static TempDir *dir;
};
TempDir *Samples::dir = nullptr;

// First in the file: the key stream is built once per process, here by several threads at once.
TEST_F(Samples, KLZpUnpacksFromSeveralThreadsAtOnce) {
    const std::string container = sample("texture.klzp");
    const std::string expected = sample("texture.bin");
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    for (std::size_t t = 0; t < results.size(); ++t) {
        // The index is captured by value since the loop moves on while the threads run. Each
        // thread writes only its own element of a vector whose size no longer changes, so no lock
        // is needed.
        threads.emplace_back([&, t] {
            unsigned char *out = nullptr;
            const ssize_t n = ch::inflateKLZData(bytesOf(container), static_cast<ssize_t>(container.size()), &out);
            Block owned(out);
            // A failed call leaves the string empty, which the comparison after the joins reports
            // on the main thread.
            if (n > 0) {
                results[t].assign(reinterpret_cast<char *>(out), static_cast<std::size_t>(n));
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (const auto &r : results) {
        EXPECT_EQ(r, expected);
    }
}

TEST_F(Samples, KLZpLeavesTheCallersBytesAlone) {
    const std::string container = sample("texture.klzp");
    // The key stream is applied to words in place, so the unpacker needs a copy of its own; had it
    // worked on this buffer, the comparison at the end would differ.
    std::vector<unsigned char> input(container.begin(), container.end());
    unsigned char *out = nullptr;
    const ssize_t n = ch::inflateKLZData(input.data(), static_cast<ssize_t>(input.size()), &out);
    Block owned(out);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(input.begin(), input.end()), container);
}

TEST_F(Samples, PlainKLZUnpacks) {
    const std::string container = sample("texture.klz");
    const std::string expected = sample("texture.bin");
    unsigned char *out = nullptr;
    const ssize_t n = ch::inflateKLZData(bytesOf(container), static_cast<ssize_t>(container.size()), &out);
    Block owned(out);
    // Has to stop the test on a mismatch, because the memcmp below reads expected.size() bytes
    // from the block.
    ASSERT_EQ(n, static_cast<ssize_t>(expected.size()));
    EXPECT_EQ(std::memcmp(out, expected.data(), expected.size()), 0);
}

TEST_F(Samples, GzipAndZlibInflate) {
    struct Case {
        const char *file;
        std::string expected;
    };
    const Case cases[] = {
        {"small.gz", "hello gzip"},
        {"plain.zlib", "zlib stream without a gzip header"},
        {"big.gz", sample("big.bin")},
    };
    for (const auto &c : cases) {
        const std::string packed = sample(c.file);
        unsigned char *out = nullptr;
        // The same call takes gzip and plain zlib streams; the caller does not say which one it
        // has.
        const ssize_t n = ch::inflateData(bytesOf(packed), static_cast<ssize_t>(packed.size()), &out);
        Block owned(out);
        ASSERT_EQ(n, static_cast<ssize_t>(c.expected.size())) << c.file;
        EXPECT_EQ(std::memcmp(out, c.expected.data(), c.expected.size()), 0) << c.file;
    }
}

// A gzip file of several members (cat a.gz b.gz, as pigz and RFC 1952 allow) inflates to all of
// them, as gzip -d has it: members made by gzip, an empty one among them, one past the first block
// size, and zero padding after the last; a member cut short fails the whole, as it fails gzip.
TEST_F(Samples, EveryGzipMemberIsInflated) {
    TempDir work;
    // The plain texts behind the members: a short one, one large enough to outgrow the first
    // block, and an empty one.
    const std::map<std::string, std::string> plain = {{"a", "first member\n"}, {"b", sample("big.bin")}, {"e", ""}};
    std::map<std::string, std::string> member;
    for (const auto &[name, bytes] : plain) {
        kelvo::testing::writeFile(work / name, bytes);
        // -n leaves the file name and time out of the gzip header, and -k keeps the plain file
        // beside the packed one.
        ASSERT_TRUE(kelvo::testing::runProgram({"gzip", "-n", "-k", (work / name).string()}));
        member[name] = readFile(work / (name + ".gz"));
    }
    struct Case {
        std::string file;
        const char *what;
    } cases[] = {
        {member["a"] + member["b"], "two members"},
        {member["e"] + member["a"] + member["b"] + member["a"], "an empty member first, one member twice"},
        {member["b"] + member["a"] + std::string(8, '\0'), "zero padding after the last member"},
        {member["a"] + member["b"].substr(0, member["b"].size() / 2), "the second member cut short"},
    };
    for (const Case &c : cases) {
        const auto joined = work / "joined.gz";
        kelvo::testing::writeFile(joined, c.file);
        // gzip itself decides what each case expects: if it fails, inflation must fail too, and if
        // it succeeds, its output file is the reference. -f lets it overwrite the output of the
        // previous case.
        const bool gzipReads = kelvo::testing::runProgram({"gzip", "-d", "-k", "-f", joined.string()});
        unsigned char *out = nullptr;
        ssize_t length = 0;
        const int result =
            ch::inflateWithSizeHint(bytesOf(c.file), static_cast<ssize_t>(c.file.size()), &out, &length, 256 * 1024);
        Block owned(out);
        if (!gzipReads) {
            EXPECT_EQ(result, Z_DATA_ERROR) << c.what;
            continue;
        }
        ASSERT_EQ(result, Z_OK) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(length)),
                  readFile(work / "joined"))
            << c.what;
    }
    // Bytes after the last member that start no other are left, as gzip -d leaves them (it warns of
    // them, and exits with 2).
    const std::string trailed = member["a"] + member["b"] + "not a member";
    unsigned char *out = nullptr;
    ssize_t length = 0;
    ASSERT_EQ(
        ch::inflateWithSizeHint(bytesOf(trailed), static_cast<ssize_t>(trailed.size()), &out, &length, 256 * 1024),
        Z_OK);
    Block owned(out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<std::size_t>(length)),
              plain.at("a") + plain.at("b"));
}

TEST_F(Samples, LargeOutputDoublesTheBlock) {
    const std::string packed = sample("big.gz");
    unsigned char *out = nullptr;
    ssize_t length = 0;
    // The hint of 1024 is far below the 1376256 bytes that come out. Doubling reaches only 1048576
    // after ten steps, so an eleventh, to 2097152, is needed.
    ASSERT_EQ(ch::inflateWithSizeHint(bytesOf(packed), static_cast<ssize_t>(packed.size()), &out, &length, 1024), Z_OK);
    Block owned(out);
    EXPECT_EQ(length, 64 * 1024 * 21);
}

TEST_F(Samples, CutGzipFailsWithADataError) {
    const std::string cut = sample("cut.gz");
    // Both outputs start with junk, to show that a failure resets the pointer to null and the
    // length to 0 instead of leaving them as they were.
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    ssize_t length = 5;
    EXPECT_EQ(ch::inflateWithSizeHint(bytesOf(cut), static_cast<ssize_t>(cut.size()), &out, &length, 256 * 1024),
              Z_DATA_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0);

    out = reinterpret_cast<unsigned char *>(1);
    // This form has no status code: a failure comes back as length 0 with a null pointer.
    EXPECT_EQ(ch::inflateData(bytesOf(cut), static_cast<ssize_t>(cut.size()), &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Samples, EmptyResultReturnsZeroWithABlock) {
    const std::string packed = sample("empty.gz");
    unsigned char *out = nullptr;
    EXPECT_EQ(ch::inflateData(bytesOf(packed), static_cast<ssize_t>(packed.size()), &out), 0);
    Block owned(out);
    // The block is what tells an empty result from a failure, since both return 0. The caller has
    // to free it even though it holds no data.
    EXPECT_NE(out, nullptr);
}

TEST(CompressionHelper, Signatures) {
    const unsigned char gzip2[2] = {0x1F, 0x8B};
    EXPECT_TRUE(ch::isGzipData(gzip2, 2));
    // The second signature byte is there in memory, but a length of 1 says it may not be read.
    EXPECT_FALSE(ch::isGzipData(gzip2, 1));
    EXPECT_FALSE(ch::isGzipData(bytesOf("PK"), 2));

    // Four signature characters and eleven more, one byte short of the 16-byte header. Adding a
    // single character is enough to be recognised, so the length is tested as well as the
    // signature.
    const std::string fifteen = "KLZ!0123456789a";
    EXPECT_FALSE(ch::isKLZData(bytesOf(fifteen), 15));
    EXPECT_TRUE(ch::isKLZData(bytesOf(fifteen + "b"), 16));
    EXPECT_TRUE(ch::isKLZData(bytesOf("KLZp0123456789ab"), 16));
    EXPECT_FALSE(ch::isKLZData(bytesOf("KLZx0123456789ab"), 16));
}

// Builds a 16-byte container header: 4 bytes of magic, 2 of type, 2 of version, 4 zero bytes and 4
// of unpacked length. The numbers are big-endian, so a length of 3000 (0x0BB8) is written as 00 00
// 0B B8.
std::string header(const char magic[4], std::uint16_t type, std::uint16_t version, std::uint32_t length) {
    std::string h(magic, 4);
    h += static_cast<char>(type >> 8);
    h += static_cast<char>(type & 0xFF);
    h += static_cast<char>(version >> 8);
    h += static_cast<char>(version & 0xFF);
    h += std::string(4, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) {
        h += static_cast<char>((length >> shift) & 0xFF);
    }
    return h;
}

std::string zlibOf(const std::string &data) {
    // compressBound gives the worst-case size. compress then overwrites it with the size really
    // used, and the string is cut to that.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef *>(out.data()), &size, bytesOf(data), data.size()), Z_OK);
    out.resize(size);
    return out;
}

TEST(CompressionHelper, HostileContainersFailCleanly) {
    const std::string data(3000, 'x');
    const std::string stream = zlibOf(data);
    // The valid container that the cases below vary. It has to unpack first, or their failures
    // could come from a mistake in header() or zlibOf() instead of the change each one makes.
    const std::string good = header("KLZ!", 0, 2, 3000) + stream;
    {
        unsigned char *out = nullptr;
        ASSERT_EQ(ch::inflateKLZData(bytesOf(good), static_cast<ssize_t>(good.size()), &out), 3000);
        std::free(out);
    }
    struct Case {
        const char *name;
        std::string bytes;
    };
    // The stream unpacks to 3000 bytes, so declared lengths of 2999 and 3001 miss by one on either
    // side. The enciphered garbage has a 5-byte payload, which is not a whole number of 32-bit
    // words.
    const Case cases[] = {
        {"fifteen bytes", good.substr(0, 15)},
        {"header only", good.substr(0, 16)},
        {"version 3", header("KLZ!", 0, 3, 3000) + stream},
        {"compression type 1", header("KLZ!", 1, 0, 3000) + stream},
        {"enciphered version 1", header("KLZp", 0, 1, 3000) + stream},
        {"payload cut short", good.substr(0, good.size() / 2)},
        {"length larger than the stream gives", header("KLZ!", 0, 0, 3001) + stream},
        {"length smaller than the stream gives", header("KLZ!", 0, 0, 2999) + stream},
        {"length the payload cannot hold", header("KLZ!", 0, 0, 0xFFFFFFFFu) + stream},
        {"zero length", header("KLZ!", 0, 0, 0) + stream},
        {"garbage payload", header("KLZ!", 0, 0, 3000) + std::string(64, '\x5a')},
        {"enciphered garbage", header("KLZp", 0, 0, 0) + std::string(5, '\x01')},
        {"unknown magic", header("KLZq", 0, 0, 3000) + stream},
    };
    for (const auto &c : cases) {
        // An exact-size heap copy, so ASan catches any read past the end.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        unsigned char *out = reinterpret_cast<unsigned char *>(1);
        // Containers report failure as -1, unlike inflateData, which returns 0. The pointer must
        // be null as well, so there is nothing to free.
        EXPECT_EQ(ch::inflateKLZData(exact.get(), static_cast<ssize_t>(c.bytes.size()), &out), -1) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

TEST(CompressionHelper, GarbageIsNotInflated) {
    // The first two bytes are a valid gzip signature, so the rejection has to come from what
    // follows them.
    const std::string garbage = "\x1f\x8b not really gzip at all";
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    EXPECT_EQ(ch::inflateData(bytesOf(garbage), static_cast<ssize_t>(garbage.size()), &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(CompressionHelper, KeyStreamIsItsOwnInverse) {
    std::vector<std::uint32_t> words(2000);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The product is cut to 32 bits: word 1 is 2654435761, and word 2 wraps round to
        // 1013904226. Neighbouring words therefore differ, and a word put back in the wrong place
        // would be noticed.
        words[i] = static_cast<std::uint32_t>(i * 2654435761u);
    }
    const auto original = words;
    ch::decipherKLZWords(words.data(), words.size());
    EXPECT_NE(words, original);
    // Past word 512 only every 64th word changes.
    EXPECT_EQ(words[513], original[513]);
    // 576 is 512 + 64, the first changed word past the fully covered start.
    EXPECT_NE(words[576], original[576]);
    // The same call serves both directions: a second pass over the same number of words must
    // restore every one of them, including those the first pass left alone.
    ch::decipherKLZWords(words.data(), words.size());
    EXPECT_EQ(words, original);
}

} // namespace
