#include "kelvo/platform/linux/property_list.h"

#include "kelvo/base/Log.h"
#include "kelvo/base/Utf8.h"
#include "kelvo/platform/linux/property_list_xml.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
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

// Deeper lists are refused: libplist's reading and freeing, the conversion, and copying or freeing
// a Value tree all recurse per level. Real lists nest a handful of levels.
constexpr std::size_t kMaxDepth = 256;

// *tooDeep is set (and NONE returned at that level) when the list nests deeper than kMaxDepth.
Value toValue(plist_t node, std::size_t depth, bool *tooDeep) {
    if (depth > kMaxDepth) {
        *tooDeep = true;
        return Value::Null;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        // By its length: a binary list's UTF-16 string may hold U+0000.
        std::uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return Value(text != nullptr ? std::string(text, length) : std::string());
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
            map[key] = toValue(item, depth + 1, tooDeep);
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
            vector.push_back(toValue(plist_array_get_item(node, i), depth + 1, tooDeep));
        }
        return value;
    }
    default:
        return Value::Null;
    }
}

// What in text XML cannot carry, or empty: bytes that are not UTF-8, or a character XML 1.0
// forbids (U+0000, controls other than tab, line feed and carriage return, U+FFFE, U+FFFF).
std::string unwritableInXml(std::string_view text) {
    if (!isWellFormedUtf8(text)) {
        return "bytes that are not UTF-8";
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned forbidden = 0x10000;
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            forbidden = byte;
        } else if (byte == 0xEF && text.substr(i + 1, 2) == "\xBF\xBE") {
            forbidden = 0xFFFE;
        } else if (byte == 0xEF && text.substr(i + 1, 2) == "\xBF\xBF") {
            forbidden = 0xFFFF;
        }
        if (forbidden != 0x10000) {
            char name[8];
            std::snprintf(name, sizeof name, "U+%04X", forbidden);
            return name;
        }
    }
    return {};
}

// A key for the error line: control characters as \uXXXX, so that the line shows them.
std::string printableKey(std::string_view key) {
    std::string printable;
    for (const char c : key) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
            printable += escaped;
        } else {
            printable += c;
        }
    }
    return printable;
}

// Turns Values into libplist nodes; *refusal says why a text could not be written, naming where
// it stands: keys joined by "/", vector elements as [index].
class NodeWriter {
public:
    // Null for a value that a property list cannot hold, or a text that XML cannot carry.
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
        case Value::Type::STRING: {
            std::string text;
            return xmlText(value.asString(), "the value of", &text) ? Node(plist_new_string(text.c_str())) : nullptr;
        }
        case Value::Type::VECTOR: {
            Node array(plist_new_array());
            std::size_t index = 0;
            for (const Value &element : value.asValueVector()) {
                const std::size_t outer = _path.size();
                _path += "[" + std::to_string(index++) + "]";
                Node item = toNode(element);
                if (!item) {
                    return nullptr;
                }
                _path.resize(outer);
                plist_array_append_item(array.get(), item.release());
            }
            return array;
        }
        case Value::Type::MAP: {
            Node dict(plist_new_dict());
            for (const auto &[key, element] : value.asValueMap()) {
                const std::size_t outer = _path.size();
                _path += (_path.empty() ? "" : "/") + key;
                std::string text;
                if (!xmlText(key, "the key", &text)) {
                    return nullptr;
                }
                // Keys of a map differ, so one that is there already differed only in its lone
                // surrogates: the two would write as one.
                if (plist_dict_get_item(dict.get(), text.c_str()) != nullptr) {
                    _refusal = "the key \"" + printableKey(_path) + "\" holds a lone surrogate and would replace " +
                               "another key once written";
                    return nullptr;
                }
                Node item = toNode(element);
                if (!item) {
                    return nullptr;
                }
                _path.resize(outer);
                plist_dict_set_item(dict.get(), text.c_str(), item.release());
            }
            return dict;
        }
        default:
            return nullptr;
        }
    }

    const std::string &refusal() const { return _refusal; }

private:
    // The text as XML carries it: lone surrogates, as scripts hand them over, become U+FFFD as in
    // every other text the runtime writes out. False, with the refusal set, when XML cannot carry it.
    bool xmlText(const std::string &value, const char *what, std::string *text) {
        *text = wellFormedUtf8(value);
        const std::string unwritable = unwritableInXml(*text);
        if (unwritable.empty()) {
            return true;
        }
        _refusal = std::string(what) + " \"" + printableKey(_path) + "\" holds " + unwritable +
                   ", which a property list cannot carry";
        return false;
    }

    std::string _path;
    std::string _refusal;
};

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

bool isBinaryList(const unsigned char *bytes, std::size_t size) {
    return size >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
}

// A binary list ends in a trailer of this many bytes.
constexpr std::size_t kTrailer = 32;

// Where the objects of a binary list are, from its trailer.
struct BinaryLayout {
    std::size_t offsetWidth = 0;
    std::size_t refWidth = 0;
    std::uint64_t objectCount = 0;
    std::uint64_t root = 0;
    std::uint64_t tableOffset = 0;
};

// False when the trailer cannot be used. libplist takes some such lists (a reference width of 65
// bytes, say) with its own reading of them, so they are refused rather than left to it.
bool readLayout(const unsigned char *bytes, std::size_t size, BinaryLayout *layout) {
    if (size < 8 + kTrailer) {
        return false;
    }
    const unsigned char *trailer = bytes + size - kTrailer;
    layout->offsetWidth = trailer[6];
    layout->refWidth = trailer[7];
    layout->objectCount = readBigEndian(trailer + 8, 8);
    layout->root = readBigEndian(trailer + 16, 8);
    layout->tableOffset = readBigEndian(trailer + 24, 8);
    return layout->offsetWidth >= 1 && layout->offsetWidth <= 8 && layout->refWidth >= 1 && layout->refWidth <= 8 &&
           layout->tableOffset < size &&
           layout->objectCount <= (size - layout->tableOffset) / layout->offsetWidth;
}

std::uint64_t objectOffset(const unsigned char *bytes, const BinaryLayout &layout, std::uint64_t object) {
    return readBigEndian(bytes + layout.tableOffset + object * layout.offsetWidth, layout.offsetWidth);
}

// The element count in the low half of the marker at `at` (0xF: an integer object follows with
// it), and where the elements start. False when it runs past the end.
bool readCount(const unsigned char *bytes, std::size_t size, std::uint64_t at, std::uint64_t *count,
               std::uint64_t *start) {
    *count = bytes[at] & 0x0F;
    *start = at + 1;
    if (*count != 0x0F) {
        return true;
    }
    // Marker 0x1N, then 2^N bytes.
    if (*start >= size || (bytes[*start] & 0xF0) != 0x10 || (bytes[*start] & 0x0F) > 3) {
        return false;
    }
    const std::size_t width = std::size_t(1) << (bytes[*start] & 0x0F);
    if (size - *start - 1 < width) {
        return false;
    }
    *count = readBigEndian(bytes + *start + 1, width);
    *start += 1 + width;
    return true;
}

// libplist keeps a UTF-16 string of a binary list with its U+0000 characters. Strings are read by
// their length, but a key can only be read back with an assertion that it holds none, which would
// end the process: a list with such a key (keys marks the objects used as keys) is refused, as is
// one with a UTF-16 string that cannot be measured. Offsets may overlap: the keys are swept in order
// so that each byte is looked at once.
bool binaryListHasNulKey(const unsigned char *bytes, std::size_t size, const BinaryLayout &layout,
                         const std::vector<bool> &keys) {
    // [start, end) byte ranges of the UTF-16 keys' characters.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> strings;
    for (std::uint64_t i = 0; i < layout.objectCount; ++i) {
        const std::uint64_t at = objectOffset(bytes, layout, i);
        std::uint64_t count = 0;
        std::uint64_t start = 0;
        if (at >= size || (bytes[at] & 0xF0) != 0x60) {
            continue;
        }
        if (!readCount(bytes, size, at, &count, &start) || start > size || count > (size - start) / 2) {
            return true;
        }
        if (keys[i]) {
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

// libplist 2.2 refuses a whole binary list for one UID past 32 bits (plistlib writes those in 8
// bytes), while UIDs of any value read as null. So the high bytes of each such UID are cleared in
// *copy (made at the first one), which then goes to the checks below and to libplist instead. Only
// UIDs that lie wholly before the offset table and the trailer are cleared, so the layout read from
// those stays true of the copy. False when no UID needed it.
bool clearWideUids(const unsigned char *bytes, std::size_t size, const BinaryLayout &layout, std::string *copy) {
    const std::uint64_t objectsEnd = std::min<std::uint64_t>(layout.tableOffset, size - kTrailer);
    bool cleared = false;
    for (std::uint64_t i = 0; i < layout.objectCount; ++i) {
        const std::uint64_t at = objectOffset(bytes, layout, i);
        if (at >= objectsEnd || (bytes[at] & 0xF0) != 0x80) {
            continue;
        }
        // Marker 0x8N, then N + 1 bytes; libplist reads up to 8 of them as one number.
        const std::size_t width = (bytes[at] & 0x0F) + 1;
        if (width <= 4 || width > 8 || objectsEnd - at - 1 < width) {
            continue;
        }
        const unsigned char *high = bytes + at + 1;
        if (std::all_of(high, high + (width - 4), [](unsigned char byte) { return byte == 0; })) {
            continue;
        }
        if (!cleared) {
            copy->assign(reinterpret_cast<const char *>(bytes), size);
            cleared = true;
        }
        std::memset(copy->data() + at + 1, 0, width - 4);
    }
    return cleared;
}

// libplist reads and frees a list recursively, one stack frame per level, so a list nested
// deeper than kMaxDepth, one whose references loop, and one with a container or reference that
// cannot be read is refused before libplist sees it. The walk is iterative and visits each object
// once; it marks in *keys (one flag per object) the objects that dictionaries use as keys.
bool binaryListNestsTooDeep(const unsigned char *bytes, std::size_t size, const BinaryLayout &layout,
                            std::vector<bool> *keys) {
    // The references of a container (arrays 0xA, sets 0xC, dictionaries 0xD: keys, then values).
    enum class Kind { Leaf, Container, Unreadable };
    const auto references = [&](std::uint64_t object, std::uint64_t *count, std::uint64_t *at,
                                std::uint64_t *keyCount) {
        const std::uint64_t offset = objectOffset(bytes, layout, object);
        if (offset >= size) {
            return Kind::Unreadable;
        }
        const unsigned type = bytes[offset] >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) {
            return Kind::Leaf;
        }
        if (!readCount(bytes, size, offset, count, at) || (type == 0xD && *count > UINT64_MAX / 2)) {
            return Kind::Unreadable;
        }
        *keyCount = type == 0xD ? *count : 0;
        if (type == 0xD) {
            *count *= 2;
        }
        return *at <= size && *count <= (size - *at) / layout.refWidth ? Kind::Container : Kind::Unreadable;
    };
    if (layout.root >= layout.objectCount) {
        return true;
    }
    keys->assign(layout.objectCount, false);
    enum : std::uint8_t { kUnseen, kOpen, kDone };
    std::vector<std::uint8_t> state(layout.objectCount, kUnseen);
    // Container levels at and below each finished object (0 for anything else).
    std::vector<std::uint16_t> levels(layout.objectCount, 0);
    struct Frame {
        std::uint64_t object;
        std::uint64_t next;
        std::uint64_t count;
        std::uint64_t refsAt;
        std::uint64_t keyCount;
        std::uint16_t deepestChild;
    };
    std::vector<Frame> walk;
    std::uint64_t count = 0;
    std::uint64_t refsAt = 0;
    std::uint64_t keyCount = 0;
    switch (references(layout.root, &count, &refsAt, &keyCount)) {
    case Kind::Leaf:
        return false;
    case Kind::Unreadable:
        return true;
    case Kind::Container:
        break;
    }
    state[layout.root] = kOpen;
    walk.push_back({layout.root, 0, count, refsAt, keyCount, 0});
    while (!walk.empty()) {
        Frame &top = walk.back();
        if (top.next == top.count) {
            state[top.object] = kDone;
            levels[top.object] = static_cast<std::uint16_t>(top.deepestChild + 1);
            const std::uint16_t done = levels[top.object];
            walk.pop_back();
            if (!walk.empty()) {
                walk.back().deepestChild = std::max(walk.back().deepestChild, done);
            }
            continue;
        }
        const std::uint64_t child = readBigEndian(bytes + top.refsAt + top.next * layout.refWidth, layout.refWidth);
        if (child >= layout.objectCount) {
            return true;
        }
        (*keys)[child] = (*keys)[child] || top.next < top.keyCount;
        ++top.next;
        if (state[child] == kOpen) {
            return true;
        }
        if (state[child] == kDone) {
            if (walk.size() + levels[child] > kMaxDepth) {
                return true;
            }
            top.deepestChild = std::max(top.deepestChild, levels[child]);
            continue;
        }
        const Kind kind = references(child, &count, &refsAt, &keyCount);
        if (kind == Kind::Unreadable) {
            return true;
        }
        if (kind == Kind::Leaf) {
            state[child] = kDone;
            continue;
        }
        if (walk.size() >= kMaxDepth) {
            return true;
        }
        state[child] = kOpen;
        walk.push_back({child, 0, count, refsAt, keyCount, 0});
    }
    return false;
}

// The same bound for XML lists, counted on the array and dict tags (libplist parses XML without
// recursing, but frees the tree it made recursively).
bool xmlListNestsTooDeep(const unsigned char *text, std::size_t size) {
    const unsigned char *end = text + size;
    const auto isTag = [end](const unsigned char *name, const char *tag) {
        const std::size_t length = std::strlen(tag);
        if (std::size_t(end - name) <= length || std::memcmp(name, tag, length) != 0) {
            return false;
        }
        const unsigned char after = name[length];
        return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' || after == '\n';
    };
    std::ptrdiff_t depth = 0;
    // The first ">" at or after the current tag; found once per stretch, so the scan stays linear.
    const unsigned char *close = text;
    for (const unsigned char *at = text; (at = static_cast<const unsigned char *>(std::memchr(at, '<', end - at)));
         ++at) {
        const bool closing = at + 1 < end && at[1] == '/';
        const unsigned char *name = at + 1 + (closing ? 1 : 0);
        if (!isTag(name, "array") && !isTag(name, "dict")) {
            continue;
        }
        if (closing) {
            --depth;
            continue;
        }
        if (close != nullptr && close < name) {
            close = static_cast<const unsigned char *>(std::memchr(name, '>', end - name));
        }
        if (close == nullptr) {
            return false;
        }
        if (close[-1] != '/' && ++depth > std::ptrdiff_t(kMaxDepth)) {
            return true;
        }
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
    std::string rewritten;
    if (isBinaryList(text, size)) {
        BinaryLayout layout;
        std::vector<bool> keys;
        if (!readLayout(text, size, &layout)) {
            return false;
        }
        if (clearWideUids(text, size, layout, &rewritten)) {
            text = reinterpret_cast<const unsigned char *>(rewritten.data());
        }
        if (binaryListNestsTooDeep(text, size, layout, &keys) || binaryListHasNulKey(text, size, layout, keys)) {
            return false;
        }
    } else {
        switch (xmlTextForLibplist(text, size, &rewritten)) {
        case XmlText::Unreadable:
            return false;
        case XmlText::Rewritten:
            text = reinterpret_cast<const unsigned char *>(rewritten.data());
            size = rewritten.size();
            break;
        case XmlText::AsGiven:
            break;
        }
        // XML holds no NUL character; libplist would keep one inside a key and then abort reading
        // it. NULs after the document (a C writer's terminator) are dropped.
        while (size > 0 && text[size - 1] == 0) {
            --size;
        }
        if (size == 0 || size > UINT32_MAX || std::memchr(text, 0, size) != nullptr ||
            xmlListNestsTooDeep(text, size)) {
            return false;
        }
    }
    plist_t raw = nullptr;
    plist_from_memory(reinterpret_cast<const char *>(text), static_cast<std::uint32_t>(size), &raw);
    if (raw == nullptr) {
        return false;
    }
    Node node(raw);
    bool tooDeep = false;
    Value value = toValue(node.get(), 0, &tooDeep);
    if (tooDeep) {
        return false;
    }
    root = std::move(value);
    return true;
}

bool writeXmlAtomically(const Value &root, const std::string &path) {
    if (path.empty()) {
        return false;
    }
    NodeWriter writer;
    Node node = writer.toNode(root);
    if (!node) {
        if (!writer.refusal().empty()) {
            log("%s is not written: %s", path.c_str(), writer.refusal().c_str());
        }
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
