#include "kelvo/base/ZipArchive.h"

#include "kelvo/base/ByteOrder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvo {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kMaxComment = 0xffff;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kSaturated32 = 0xffffffffu;
// Small reads go through a window this large. It holds the whole tail an end record can be in, so the
// read that finds the end record also brings the zip64 records and a central directory near it.
constexpr std::size_t kWindow = 128 * 1024;
static_assert(kWindow > kEndSize + kMaxComment);
constexpr std::size_t kChunk = 8192;

// Fills the fields the central header saturated (0xffffffff) from its zip64 extra field, which holds
// exactly those, in this order. A header that saturates a field without the extra field keeps the
// value as it is, as other readers do; one whose extra field is too short is damaged.
bool applyZip64(const unsigned char *extra, std::size_t length, ZipEntry *entry, bool sizeSaturated,
                bool compressedSaturated, bool offsetSaturated) {
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::uint16_t id = readLE16(extra + at);
        const std::size_t size = readLE16(extra + at + 2);
        at += 4;
        if (size > length - at) {
            return true; // a cut extra field: nothing more to learn from it
        }
        if (id == kZip64ExtraId) {
            const unsigned char *field = extra + at;
            std::size_t left = size;
            for (auto [saturated, value] :
                 {std::pair{sizeSaturated, &entry->size}, std::pair{compressedSaturated, &entry->compressedSize},
                  std::pair{offsetSaturated, &entry->localHeaderOffset}}) {
                if (!saturated) {
                    continue;
                }
                if (left < 8) {
                    return false;
                }
                *value = readLE64(field);
                field += 8;
                left -= 8;
            }
            return true;
        }
        at += size;
    }
    return true;
}

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

} // namespace

ZipArchive::ZipArchive(int fd, std::uint64_t size) : _fd(fd), _size(size), _window(kWindow) {}

ZipArchive::~ZipArchive() {
    ::close(_fd);
}

std::unique_ptr<ZipArchive> ZipArchive::open(const std::string &path, std::string *reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::string("it cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *reason = "it is not a file";
        return nullptr;
    }
    std::unique_ptr<ZipArchive> archive(new ZipArchive(fd, static_cast<std::uint64_t>(info.st_size)));
    if (!archive->readDirectory(reason)) {
        return nullptr;
    }
    return archive;
}

bool ZipArchive::readAt(std::uint64_t offset, void *out, std::size_t count, std::size_t refill) {
    if (offset > _size || count > _size - offset) {
        return false;
    }
    auto *to = static_cast<unsigned char *>(out);
    while (count > 0) {
        if (offset >= _windowStart && offset < _windowStart + _windowLength) {
            const std::size_t n = std::min<std::uint64_t>(count, _windowStart + _windowLength - offset);
            std::memcpy(to, _window.data() + (offset - _windowStart), n);
            to += n;
            offset += n;
            count -= n;
            continue;
        }
        // Large reads (entry data) go straight to the caller; small ones refill the window.
        const bool direct = count >= _window.size();
        const std::size_t fill = std::max(count, std::min(refill, _window.size()));
        const ssize_t n = ::pread(_fd, direct ? to : _window.data(), direct ? count : fill, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        if (direct) {
            to += n;
            offset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::size_t>(n);
        } else {
            _windowStart = offset;
            _windowLength = static_cast<std::size_t>(n);
        }
    }
    return true;
}

bool ZipArchive::readDirectory(std::string *reason) {
    if (_size == 0) {
        *reason = "it is empty";
        return false;
    }
    // The end record is the last one in the file; a comment of up to 65535 bytes may follow it.
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(_size, kEndSize + kMaxComment));
    std::vector<unsigned char> block(tail);
    if (!readAt(_size - tail, block.data(), tail)) {
        *reason = "it cannot be read";
        return false;
    }
    std::size_t found = tail;
    for (std::size_t at = tail >= kEndSize ? tail - kEndSize + 1 : 0; at-- > 0;) {
        if (readLE32(block.data() + at) == kEndSignature) {
            found = at;
            break;
        }
    }
    if (found == tail) {
        *reason = "it has no end of central directory record: it is not a zip archive, or it is cut short";
        return false;
    }
    const unsigned char *end = block.data() + found;
    const std::uint64_t endAt = _size - tail + found;
    std::uint64_t disk = readLE16(end + 4);
    std::uint64_t directoryDisk = readLE16(end + 6);
    std::uint64_t entriesHere = readLE16(end + 8);
    std::uint64_t count = readLE16(end + 10);
    std::uint64_t directorySize = readLE32(end + 12);
    std::uint64_t directoryOffset = readLE32(end + 16);
    // Where the central directory ends: at the end record, or at the zip64 end record before it.
    std::uint64_t directoryEnd = endAt;

    unsigned char locator[kZip64LocatorSize];
    if (endAt >= kZip64LocatorSize && readAt(endAt - kZip64LocatorSize, locator, sizeof locator) &&
        readLE32(locator) == kZip64LocatorSignature) {
        const std::uint64_t recordAt = readLE64(locator + 8);
        unsigned char record[kZip64EndSize];
        if (readLE32(locator + 4) != 0 || readLE32(locator + 16) > 1) {
            *reason = "it spans several disks";
            return false;
        }
        if (endAt - kZip64LocatorSize < kZip64EndSize || recordAt > endAt - kZip64LocatorSize - kZip64EndSize ||
            !readAt(recordAt, record, sizeof record) || readLE32(record) != kZip64EndSignature) {
            *reason = "its zip64 end of central directory record is missing";
            return false;
        }
        disk = readLE32(record + 16);
        directoryDisk = readLE32(record + 20);
        entriesHere = readLE64(record + 24);
        count = readLE64(record + 32);
        directorySize = readLE64(record + 40);
        directoryOffset = readLE64(record + 48);
        directoryEnd = recordAt;
    }
    if (disk != 0 || directoryDisk != 0) {
        *reason = "it spans several disks";
        return false;
    }
    if (entriesHere != count || directorySize > directoryEnd || directoryOffset > directoryEnd - directorySize ||
        count > directorySize / kCentralSize) {
        *reason = "its central directory is damaged or cut short";
        return false;
    }
    // Bytes before the first entry (a self-extracting stub) move every offset the archive states.
    const std::uint64_t shift = directoryEnd - directorySize - directoryOffset;
    std::uint64_t at = directoryOffset + shift;
    const std::uint64_t directoryStop = at + directorySize;
    _entries.reserve(static_cast<std::size_t>(count));
    std::vector<unsigned char> variable;
    for (std::uint64_t index = 0; index < count; ++index) {
        unsigned char header[kCentralSize];
        if (directoryStop - at < kCentralSize || !readAt(at, header, sizeof header) ||
            readLE32(header) != kCentralSignature) {
            *reason = "its central directory is damaged at entry " + number(index);
            return false;
        }
        const std::size_t nameLength = readLE16(header + 28);
        const std::size_t extraLength = readLE16(header + 30);
        const std::size_t commentLength = readLE16(header + 32);
        at += kCentralSize;
        variable.resize(nameLength + extraLength);
        if (directoryStop - at < nameLength + extraLength + commentLength ||
            !readAt(at, variable.data(), variable.size())) {
            *reason = "its central directory is damaged at entry " + number(index);
            return false;
        }
        at += nameLength + extraLength + commentLength;
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char *>(variable.data()), nameLength);
        entry.flags = readLE16(header + 8);
        entry.method = readLE16(header + 10);
        entry.crc = readLE32(header + 16);
        entry.compressedSize = readLE32(header + 20);
        entry.size = readLE32(header + 24);
        entry.localHeaderOffset = readLE32(header + 42);
        if (!applyZip64(variable.data() + nameLength, extraLength, &entry, entry.size == kSaturated32,
                        entry.compressedSize == kSaturated32, entry.localHeaderOffset == kSaturated32)) {
            *reason = "the zip64 field of entry \"" + shownName(entry.name) + "\" is too short";
            return false;
        }
        if (entry.localHeaderOffset > _size - shift) {
            *reason = "entry \"" + shownName(entry.name) + "\" lies past the end of the archive";
            return false;
        }
        entry.localHeaderOffset += shift;
        _entries.push_back(std::move(entry));
    }
    return checkOverlaps(directoryOffset + shift, directoryStop, reason);
}

// Entries whose bytes overlap are how a few kilobytes unpack to gigabytes: many central entries name
// one local file, or one entry's data holds the next. Each entry's local bytes run from its local
// header to the end of its data descriptor; sorted by where they start, no range may reach into the
// next one or into the central directory. An entry whose local header or data read would refuse
// anyway takes no part: it can never be unpacked.
bool ZipArchive::checkOverlaps(std::uint64_t directoryStart, std::uint64_t directoryStop, std::string *reason) {
    struct Range {
        std::uint64_t start;
        std::uint64_t end;
        std::size_t index;
    };
    std::vector<Range> ranges;
    ranges.reserve(_entries.size());
    for (std::size_t index = 0; index < _entries.size(); ++index) {
        ranges.push_back({_entries[index].localHeaderOffset, 0, index});
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
    });
    // The headers are read in the file's order, each through a window of a page: headers of small
    // entries share one, and large entries cost a page each, not a whole window.
    constexpr std::size_t kHeaderRefill = 4096;
    const Range *previous = nullptr;
    for (Range &range : ranges) {
        ZipEntry &entry = _entries[range.index];
        std::uint64_t data = 0;
        if (std::string ignored; !dataOffset(entry, &data, &ignored, kHeaderRefill)) {
            continue;
        }
        entry.dataStart = data;
        range.end = data + entry.compressedSize;
        if ((entry.flags & 8u) != 0) {
            range.end += descriptorLength(entry, range.end);
        }
        if (previous != nullptr && range.start < previous->end) {
            *reason = "its entries \"" + shownName(_entries[previous->index].name) + "\" and \"" +
                      shownName(entry.name) + "\" overlap (possible zip bomb)";
            return false;
        }
        if (range.start < directoryStop && range.end > directoryStart) {
            *reason = "entry \"" + shownName(entry.name) + "\" overlaps the central directory (possible zip bomb)";
            return false;
        }
        previous = &range;
    }
    return true;
}

// The data descriptor at `at` when the bytes there are this entry's: with or without its signature,
// with 8-byte sizes (a zip64 entry's) or 4-byte ones. Zero when they are not one: the reader never
// reads a descriptor, so bytes that are none are no part of the entry.
std::uint64_t ZipArchive::descriptorLength(const ZipEntry &entry, std::uint64_t at) {
    unsigned char bytes[24];
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof bytes, _size - at));
    if (!readAt(at, bytes, length, length)) {
        return 0;
    }
    const std::size_t skip = length >= 4 && readLE32(bytes) == kDescriptorSignature ? 4 : 0;
    const unsigned char *fields = bytes + skip;
    for (const std::size_t width : {8, 4}) {
        if (length - skip < 4 + 2 * width || readLE32(fields) != entry.crc) {
            continue;
        }
        const bool sizesMatch =
            width == 8 ? readLE64(fields + 4) == entry.compressedSize && readLE64(fields + 12) == entry.size
                       : readLE32(fields + 4) == entry.compressedSize && readLE32(fields + 8) == entry.size;
        if (sizesMatch) {
            return skip + 4 + 2 * width;
        }
    }
    return 0;
}

std::string ZipArchive::shownName(const std::string &name) {
    std::string shown;
    for (std::size_t i = 0; i < name.size() && i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        shown += c < 0x20 || c == 0x7f ? std::string(escaped) : std::string(1, static_cast<char>(c));
    }
    if (name.size() > 64) {
        shown += "...";
    }
    return shown;
}

const ZipEntry *ZipArchive::find(std::string_view name) const {
    for (const ZipEntry &entry : _entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

std::string ZipArchive::unsupportedReason(const ZipEntry &entry) {
    if ((entry.flags & 1u) != 0) {
        return "it is encrypted";
    }
    if (entry.method != 0 && entry.method != Z_DEFLATED) {
        return "its compression method " + number(entry.method) + " is neither stored nor deflated";
    }
    return {};
}

bool ZipArchive::dataOffset(const ZipEntry &entry, std::uint64_t *offset, std::string *reason, std::size_t refill) {
    unsigned char header[kLocalSize];
    if (!readAt(entry.localHeaderOffset, header, sizeof header, refill) || readLE32(header) != kLocalSignature) {
        *reason = "its local header is missing";
        return false;
    }
    // As the central directory says, unless a data descriptor after the data holds the CRC and sizes;
    // a saturated size is in the local zip64 field.
    const bool described = (entry.flags & 8u) != 0;
    const std::uint32_t compressed = readLE32(header + 18);
    const std::uint32_t size = readLE32(header + 22);
    if (readLE16(header + 8) != entry.method || readLE16(header + 26) != entry.name.size() ||
        (!described &&
         (readLE32(header + 14) != entry.crc || (compressed != kSaturated32 && compressed != entry.compressedSize) ||
          (size != kSaturated32 && size != entry.size)))) {
        *reason = "its local header does not match the central directory";
        return false;
    }
    const std::uint64_t start = entry.localHeaderOffset + kLocalSize + readLE16(header + 26) + readLE16(header + 28);
    if (start > _size || entry.compressedSize > _size - start) {
        *reason = "its data runs past the end of the archive: it is cut short";
        return false;
    }
    *offset = start;
    return true;
}

bool ZipArchive::read(const ZipEntry &entry, const Sink &sink, std::string *reason) {
    reason->clear();
    if (std::string why = unsupportedReason(entry); !why.empty()) {
        *reason = why;
        return false;
    }
    // The local header was read and checked when the archive was opened; an entry made elsewhere is
    // read from its header here.
    std::uint64_t at = entry.dataStart;
    if (at == 0 && !dataOffset(entry, &at, reason)) {
        return false;
    }
    std::uint64_t sent = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::string declared = "the " + number(entry.size) + " bytes its header declares";
    auto deliver = [&](const unsigned char *bytes, std::size_t count) {
        if (count > entry.size - sent) {
            *reason = "it holds more than " + declared;
            return false;
        }
        crc = crc32(crc, bytes, static_cast<uInt>(count));
        sent += count;
        return count == 0 || sink(bytes, count);
    };
    std::vector<unsigned char> input(entry.method == 0 ? kChunk : kWindow);
    std::uint64_t left = entry.compressedSize;
    auto fetch = [&](std::size_t *count) {
        *count = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
        if (!readAt(at, input.data(), *count)) {
            *reason = "its data cannot be read";
            return false;
        }
        at += *count;
        left -= *count;
        return true;
    };
    if (entry.method == 0) {
        while (left > 0) {
            std::size_t count = 0;
            if (!fetch(&count) || !deliver(input.data(), count)) {
                return false;
            }
        }
    } else {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            *reason = "there is not enough memory to inflate it";
            return false;
        }
        std::unique_ptr<z_stream, int (*)(z_stream *)> ending(&stream, &inflateEnd);
        unsigned char output[kChunk];
        for (int status = Z_OK; status != Z_STREAM_END;) {
            if (stream.avail_in == 0) {
                std::size_t count = 0;
                if (left == 0) {
                    *reason = "its deflated data ends before its end mark";
                    return false;
                }
                if (!fetch(&count)) {
                    return false;
                }
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(count);
            }
            stream.next_out = output;
            stream.avail_out = sizeof output;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                *reason = std::string("its deflated data is damaged") +
                          (stream.msg != nullptr ? std::string(" (") + stream.msg + ")" : std::string());
                return false;
            }
            if (!deliver(output, sizeof output - stream.avail_out)) {
                return false;
            }
        }
    }
    if (sent != entry.size) {
        *reason = "it holds " + number(sent) + " bytes, not " + declared;
        return false;
    }
    if (crc != entry.crc) {
        *reason = "its bytes do not match the CRC its header declares";
        return false;
    }
    return true;
}

} // namespace kelvo
