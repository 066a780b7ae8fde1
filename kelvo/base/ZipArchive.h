#pragma once
// Reading zip archives, zip64 ones included: the entries their central directory lists, and one
// entry's bytes held to the size and CRC it declares. Any thread; one object on one thread at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

struct ZipEntry {
    // The name's bytes as stored, whatever they hold.
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    // Where the entry's local header is, counted from the start of the file.
    std::uint64_t localHeaderOffset = 0;
    // Where its data starts, as its local header gave it when the archive was opened; 0 when that
    // header was refused (a read then says why).
    std::uint64_t dataStart = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

class ZipArchive {
public:
    // Receives an entry's bytes, at most 8192 at a time; false stops the read.
    using Sink = std::function<bool(const unsigned char *bytes, std::size_t count)>;

    // Opens the archive and reads its central directory and local headers. Null, with the reason, when
    // the file cannot be read or is not a whole archive (empty, cut short, spanning disks, a damaged
    // directory), or when two entries, or an entry and the directory, share bytes: a zip bomb.
    static std::unique_ptr<ZipArchive> open(const std::string &path, std::string *reason);
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // In the central directory's order.
    const std::vector<ZipEntry> &entries() const { return _entries; }
    std::uint64_t fileSize() const { return _size; }
    // The first entry of exactly this name (case included), or null.
    const ZipEntry *find(std::string_view name) const;

    // The name as a line can show it: its first 64 bytes, control bytes (a NUL) written out.
    static std::string shownName(const std::string &name);

    // Empty when read can unpack the entry (stored or deflated, not encrypted); otherwise why not.
    static std::string unsupportedReason(const ZipEntry &entry);

    // Sends the entry's bytes to the sink, inflated, and checks that they are its declared size with
    // its CRC; a byte past the declared size never reaches the sink. False with the reason when the
    // archive is at fault, or with an empty reason when the sink stopped the read.
    bool read(const ZipEntry &entry, const Sink &sink, std::string *reason);

private:
    ZipArchive(int fd, std::uint64_t size);
    bool readDirectory(std::string *reason);
    bool checkOverlaps(std::uint64_t directoryStart, std::uint64_t directoryStop, std::string *reason);
    std::uint64_t descriptorLength(const ZipEntry &entry, std::uint64_t at);
    bool dataOffset(const ZipEntry &entry, std::uint64_t *offset, std::string *reason, std::size_t refill = SIZE_MAX);
    // A small read that misses the window refills it with up to `refill` bytes from `offset` on.
    bool readAt(std::uint64_t offset, void *out, std::size_t count, std::size_t refill = SIZE_MAX);

    int _fd;
    std::uint64_t _size;
    std::vector<ZipEntry> _entries;
    // The central directory and local headers are read through this window, a few bytes at a time.
    std::vector<unsigned char> _window;
    std::uint64_t _windowStart = 0;
    std::size_t _windowLength = 0;
};

} // namespace kelvo
