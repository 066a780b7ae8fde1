#include "kelvo/platform/linux/property_list.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace kelvo::platform::property_list {
namespace {

ssize_t writeChunk(int fd, const void *bytes, std::size_t size) {
    return ::write(fd, bytes, size);
}

std::atomic<ChunkWriter> chunkWriter{&writeChunk};

struct NodeDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

Value toValue(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        Value value(text != nullptr ? text : "");
        std::free(text);
        return value;
    }
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return Value(flag != 0);
    }
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        return Value(real);
    }
    case PLIST_UINT: {
        std::uint64_t integer = 0;
        plist_get_uint_val(node, &integer);
        // Integers are kept as 32-bit signed values; wider ones keep their low 32 bits.
        return Value(static_cast<int>(static_cast<std::uint32_t>(integer)));
    }
    case PLIST_DICT: {
        Value value(ValueMap{});
        ValueMap &map = value.asValueMapMutable();
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (key == nullptr) {
                break;
            }
            map[key] = toValue(item);
            std::free(key);
        }
        std::free(iterator);
        return value;
    }
    case PLIST_ARRAY: {
        Value value(ValueVector{});
        ValueVector &vector = value.asValueVectorMutable();
        const std::uint32_t count = plist_array_get_size(node);
        vector.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            vector.push_back(toValue(plist_array_get_item(node, i)));
        }
        return value;
    }
    default:
        return Value::Null;
    }
}

// Null for a value that a property list cannot hold.
Node toNode(const Value &value) {
    switch (value.getType()) {
    case Value::Type::BYTE:
        return Node(plist_new_uint(value.asByte()));
    case Value::Type::INTEGER:
        // Two's complement in 64 bits, which the XML writer prints as a signed number.
        return Node(plist_new_uint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value.asInt()))));
    case Value::Type::UNSIGNED:
        return Node(plist_new_uint(value.asUnsignedInt()));
    case Value::Type::FLOAT:
        return Node(plist_new_real(value.asFloat()));
    case Value::Type::DOUBLE:
        return Node(plist_new_real(value.asDouble()));
    case Value::Type::BOOLEAN:
        return Node(plist_new_bool(value.asBool() ? 1 : 0));
    case Value::Type::STRING:
        return Node(plist_new_string(value.asString().c_str()));
    case Value::Type::VECTOR: {
        Node array(plist_new_array());
        for (const Value &element : value.asValueVector()) {
            Node item = toNode(element);
            if (!item) {
                return nullptr;
            }
            plist_array_append_item(array.get(), item.release());
        }
        return array;
    }
    case Value::Type::MAP: {
        Node dict(plist_new_dict());
        for (const auto &[key, element] : value.asValueMap()) {
            Node item = toNode(element);
            if (!item) {
                return nullptr;
            }
            plist_dict_set_item(dict.get(), key.c_str(), item.release());
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

bool writeAll(int fd, const char *bytes, std::size_t size) {
    const ChunkWriter writer = chunkWriter.load();
    while (size > 0) {
        const ssize_t written = writer(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::uint64_t readBigEndian(const unsigned char *bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// libplist keeps a UTF-16 string of a binary list with its U+0000 characters but reads its strings
// and keys back with an assertion that they hold none, which would end the process. Such a list is
// refused instead (parse checks XML lists). Objects the offset table cannot reach are left to
// libplist, which rejects them.
// Offsets may overlap: the strings are swept in order so that each byte is looked at once.
bool binaryListHasNulCharacter(const unsigned char *bytes, std::size_t size) {
    static constexpr char kMagic[] = "bplist00";
    constexpr std::size_t kTrailer = 32;
    if (size < 8 + kTrailer || std::memcmp(bytes, kMagic, 8) != 0) {
        return false;
    }
    const unsigned char *trailer = bytes + size - kTrailer;
    const std::size_t offsetWidth = trailer[6];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetWidth == 0 || offsetWidth > 8 || tableOffset >= size ||
        objectCount > (size - tableOffset) / offsetWidth) {
        return false;
    }
    // [start, end) byte ranges of the UTF-16 strings' characters.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> strings;
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t at = readBigEndian(bytes + tableOffset + i * offsetWidth, offsetWidth);
        if (at >= size || (bytes[at] & 0xF0) != 0x60) {
            continue;
        }
        std::uint64_t count = bytes[at] & 0x0F;
        std::uint64_t start = at + 1;
        if (count == 0x0F) {
            // The length follows as an integer object: marker 0x1N, then 2^N bytes.
            if (start >= size || (bytes[start] & 0xF0) != 0x10 || (bytes[start] & 0x0F) > 3) {
                continue;
            }
            const std::size_t width = std::size_t(1) << (bytes[start] & 0x0F);
            if (size - start - 1 < width) {
                continue;
            }
            count = readBigEndian(bytes + start + 1, width);
            start += 1 + width;
        }
        if (start <= size && count <= (size - start) / 2) {
            strings.emplace_back(start, start + 2 * count);
        }
    }
    std::sort(strings.begin(), strings.end());
    // Per byte parity, the end of the characters already looked at.
    std::uint64_t checkedUntil[2] = {0, 0};
    for (const auto &[start, end] : strings) {
        std::uint64_t &until = checkedUntil[start & 1];
        for (std::uint64_t at = std::max(start, until); at < end; at += 2) {
            if (bytes[at] == 0 && bytes[at + 1] == 0) {
                return true;
            }
        }
        until = std::max(until, end);
    }
    return false;
}

} // namespace

bool parse(const void *bytes, std::size_t size, Value &root) {
    root.clear();
    if (bytes == nullptr || size == 0 || size > UINT32_MAX) {
        return false;
    }
    const auto *text = static_cast<const unsigned char *>(bytes);
    if (binaryListHasNulCharacter(text, size)) {
        return false;
    }
    if (size < 8 || std::memcmp(text, "bplist00", 8) != 0) {
        // XML holds no NUL character; libplist would keep one inside a string and then abort
        // reading it. NULs after the document (a C writer's terminator) are dropped.
        while (size > 0 && text[size - 1] == 0) {
            --size;
        }
        if (size == 0 || std::memchr(text, 0, size) != nullptr) {
            return false;
        }
    }
    plist_t raw = nullptr;
    plist_from_memory(static_cast<const char *>(bytes), static_cast<std::uint32_t>(size), &raw);
    if (raw == nullptr) {
        return false;
    }
    Node node(raw);
    root = toValue(node.get());
    return true;
}

bool writeXmlAtomically(const Value &root, const std::string &path) {
    if (path.empty()) {
        return false;
    }
    Node node = toNode(root);
    if (!node) {
        return false;
    }
    char *xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    if (xml == nullptr) {
        return false;
    }
    std::unique_ptr<char, decltype(&plist_to_xml_free)> text(xml, &plist_to_xml_free);

    // The temporary file sits beside the target so that the rename stays on one file system.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    bool ok = writeAll(fd, text.get(), length) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void setChunkWriterForTesting(ChunkWriter writer) {
    chunkWriter = writer != nullptr ? writer : &writeChunk;
}

} // namespace kelvo::platform::property_list
