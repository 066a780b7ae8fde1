// The zip reader on archives as other tools write them (zip -fz, Python's zipfile: an empty one,
// zip64 offsets, a self-extractor's stub, data descriptors of every form, a directory in another
// order than the files), each checked against what zipfile reads from it, and damaged, overlapping
// or unsupported archives refused with a reason that says what is wrong.
#include "kelvo/base/ZipArchive.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using kelvo::ZipArchive;
using kelvo::ZipEntry;
using kelvo::testing::readFile;
using kelvo::testing::runPython;
using kelvo::testing::TempDir;
using kelvo::testing::writeFile;

using Entries = std::vector<std::pair<std::string, std::string>>;

class ZipArchives : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        ASSERT_TRUE(runPython({KELVO_TEST_DATA_DIR "/make_archives.py", dir->path().string()}));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string path(const std::string &name) { return (dir->path() / name).string(); }

    // What zipfile read from the archive.
    static Entries reference(const std::string &name) {
        const std::string bytes = readFile(path(name + ".entries"));
        Entries entries;
        auto number = [&](std::size_t &at, int width) {
            std::uint64_t value = 0;
            for (int i = 0; i < width; ++i) {
                value |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
            }
            at += width;
            return static_cast<std::size_t>(value);
        };
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t nameLength = number(at, 4);
            std::string entryName = bytes.substr(at, nameLength);
            at += nameLength;
            const std::size_t dataLength = number(at, 8);
            entries.emplace_back(std::move(entryName), bytes.substr(at, dataLength));
            at += dataLength;
        }
        return entries;
    }

    static TempDir *dir;
};
TempDir *ZipArchives::dir = nullptr;

bool readEntry(ZipArchive &zip, const ZipEntry &entry, std::string *bytes, std::string *reason) {
    bytes->clear();
    return zip.read(
        entry,
        [&](const unsigned char *chunk, std::size_t count) {
            bytes->append(reinterpret_cast<const char *>(chunk), count);
            return true;
        },
        reason);
}

TEST_F(ZipArchives, ReadWhatZipfileReads) {
    for (const char *name : {"zip64-fz.zip", "zip64-offsets.zip", "empty.zip", "stub.zip", "descriptors.zip",
                             "streamed.zip", "overlap-honest.zip", "reordered.zip"}) {
        std::string reason;
        std::unique_ptr<ZipArchive> zip = ZipArchive::open(path(name), &reason);
        ASSERT_NE(zip, nullptr) << name << ": " << reason;
        const Entries expected = reference(name);
        ASSERT_EQ(zip->entries().size(), expected.size()) << name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const ZipEntry &entry = zip->entries()[i];
            EXPECT_EQ(entry.name, expected[i].first) << name;
            std::string bytes;
            EXPECT_TRUE(readEntry(*zip, entry, &bytes, &reason)) << name << " " << entry.name << ": " << reason;
            EXPECT_EQ(bytes, expected[i].second) << name << " " << entry.name;
            EXPECT_EQ(zip->find(entry.name), &entry);
        }
    }
    // The fixture's entries are not empty: the comparison above compared something.
    EXPECT_EQ(reference("zip64-fz.zip").size(), 3u);
    EXPECT_EQ(reference("empty.zip").size(), 0u);
    EXPECT_EQ(reference("descriptors.zip").size(), 5u);
    EXPECT_EQ(reference("overlap-honest.zip").size(), 180u);
    EXPECT_EQ(reference("reordered.zip").size(), 3u);
}

// The entries of overlap-honest.zip with every central entry naming the first one's local file: 10 KB
// that would unpack to 180 times its one entry. Refused whole when opened, naming the first two.
TEST_F(ZipArchives, EntriesSharingBytesAreRefusedWhenOpened) {
    std::string reason;
    EXPECT_EQ(ZipArchive::open(path("overlap.bomb"), &reason), nullptr);
    EXPECT_EQ(reason, "its entries \"bomb/000.bin\" and \"bomb/001.bin\" overlap (possible zip bomb)");
}

// Copies of a ten-byte stored entry with one thing wrong each: the archive or the entry is refused,
// and the reason names what is wrong (a CRC mismatch is not called a size mismatch).
TEST_F(ZipArchives, DamagedArchivesAreRefusedWithTheirReason) {
    const std::string good = readFile(path("stored.zip"));
    const std::size_t local = 0;
    const std::size_t central = good.find("PK\x01\x02");
    const std::size_t end = good.find("PK\x05\x06");
    ASSERT_NE(central, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    auto patched = [&](std::vector<std::pair<std::size_t, std::string>> changes) {
        std::string bytes = good;
        for (const auto &[at, replacement] : changes) {
            bytes.replace(at, replacement.size(), replacement);
        }
        return bytes;
    };
    auto size32 = [](std::uint32_t value) {
        return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    };
    auto size64 = [&](std::uint64_t value) { return size32(static_cast<std::uint32_t>(value)) + size32(value >> 32); };
    // The same with zip64 records, whose 64-bit counts and offsets may point anywhere.
    const std::string wide = readFile(path("zip64-offsets.zip"));
    const std::size_t wideEnd = wide.rfind("PK\x05\x06");
    const std::size_t locator = wideEnd - 20;
    const std::size_t record = locator - 56;
    // The first entry's zip64 field: its header, then the size, the compressed size and the offset.
    const std::size_t wideField = wide.find("PK\x01\x02") + 46 + std::strlen("first.txt");
    ASSERT_EQ(wide.substr(locator, 4), "PK\x06\x07");
    ASSERT_EQ(wide.substr(record, 4), "PK\x06\x06");
    ASSERT_EQ(wide.substr(wideField, 4), std::string("\x01\x00\x18\x00", 4));
    auto widePatched = [&](std::vector<std::pair<std::size_t, std::string>> changes) {
        std::string bytes = wide;
        for (const auto &[at, replacement] : changes) {
            bytes.replace(at, replacement.size(), replacement);
        }
        return bytes;
    };
    struct Case {
        std::string bytes;
        const char *openReason; // null: opens, and reading the entry fails
        const char *readReason;
    } cases[] = {
        {"", "it is empty", nullptr},
        {good.substr(0, 40), "no end of central directory record", nullptr},
        {good.substr(0, end + 10), "no end of central directory record", nullptr},
        {patched({{end + 4, std::string("\x01\x00", 2)}}), "spans several disks", nullptr},
        {patched({{end + 16, size32(static_cast<std::uint32_t>(central + 1))}}), "central directory is damaged",
         nullptr},
        {patched({{good.find("0123"), "x"}}), nullptr, "do not match the CRC"},
        {patched({{local + 22, size32(5)}, {central + 24, size32(5)}}), nullptr,
         "holds more than the 5 bytes its header declares"},
        {patched({{local + 22, size32(20)}, {central + 24, size32(20)}}), nullptr,
         "holds 10 bytes, not the 20 bytes its header declares"},
        {patched({{local + 18, size32(4000)}, {central + 20, size32(4000)}}), nullptr,
         "runs past the end of the archive"},
        // Data that runs into the central directory, as a stored entry holding it would.
        {patched({{local + 18, size32(11)}, {central + 20, size32(11)}}),
         "entry \"ten.txt\" overlaps the central directory (possible zip bomb)", nullptr},
        {patched({{local + 8, std::string("\x0c", 1)}, {central + 10, std::string("\x0c", 1)}}), nullptr,
         "compression method 12"},
        {patched({{central + 8, std::string("\x01", 1)}}), nullptr, "encrypted"},
        {patched({{local + 14, size32(0)}}), nullptr, "local header does not match"},
        {patched({{central + 42, size32(1)}}), nullptr, "local header is missing"},
        {patched({{central + 42, size32(static_cast<std::uint32_t>(good.size()) + 1)}}), "lies past the end", nullptr},
        // Records that point outside the file, or count more entries than the directory can hold.
        {widePatched({{locator + 8, size64(wide.size())}}), "zip64 end of central directory record is missing",
         nullptr},
        {widePatched({{locator + 8, size64(UINT64_MAX - 8)}}), "zip64 end of central directory record is missing",
         nullptr},
        {widePatched({{record + 24, size64(5'000'000'000)}, {record + 32, size64(5'000'000'000)}}),
         "central directory is damaged", nullptr},
        {widePatched({{record + 40, size64(UINT64_MAX)}}), "central directory is damaged", nullptr},
        {widePatched({{record + 48, size64(UINT64_MAX - 8)}}), "central directory is damaged", nullptr},
        {widePatched({{wideField + 20, size64(UINT64_MAX - 8)}}), "lies past the end", nullptr},
        {widePatched({{wideField + 2, std::string("\x10", 1)}}), "zip64 field of entry \"first.txt\" is too short",
         nullptr},
    };
    for (const Case &c : cases) {
        const std::string file = path("damaged.zip");
        writeFile(file, c.bytes);
        std::string reason;
        std::unique_ptr<ZipArchive> zip = ZipArchive::open(file, &reason);
        if (c.openReason != nullptr) {
            EXPECT_EQ(zip, nullptr) << c.openReason;
            EXPECT_NE(reason.find(c.openReason), std::string::npos) << c.openReason << ": " << reason;
            continue;
        }
        ASSERT_NE(zip, nullptr) << c.readReason << ": " << reason;
        ASSERT_EQ(zip->entries().size(), 1u) << c.readReason;
        std::string bytes;
        EXPECT_FALSE(readEntry(*zip, zip->entries()[0], &bytes, &reason)) << c.readReason;
        EXPECT_NE(reason.find(c.readReason), std::string::npos) << c.readReason << ": " << reason;
        EXPECT_LE(bytes.size(), zip->entries()[0].size) << c.readReason << ": nothing past the declared size";
    }
}

} // namespace
