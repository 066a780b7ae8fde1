/*
 * Stores shader templates under the hash of their name and builds programs from them on demand.
 * define strips precision text from the sources before storing them. getProgram answers from the
 * last result or the cache; otherwise it writes the defines as a #define prefix, puts numbers in
 * for numeric names, unrolls the loops and hands both sources to a Program. Define maps are read
 * from last to first throughout, so the first hit for a name is the overriding one.
 */
#include "kelvo/renderer/scene/ProgramLib.h"

#include "kelvo/renderer/gfx/RendererLog.h"
#include "kelvo/renderer/scene/KeyHash.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>
#include <unordered_set>

namespace kelvo::renderer {

namespace {

void eraseFirst(std::string &text, std::string_view word) {
    const auto at = text.find(word);
    if (at != std::string::npos) {
        text.erase(at, word.size());
    }
}

// Copies the stretches between matches into a second string, which keeps the work to one pass. The
// word must not be empty: an empty match would never move the search forward.
void eraseAll(std::string &text, std::string_view word) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, from)) {
        out.append(text, from, at - from);
        from = at + word.size();
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

// Inserted text is not searched again, so a replacement that contains the searched text cannot
// loop. An empty search text returns early because its match would never advance.
void replaceAll(std::string &text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
}

// Booleans become 1 or 0, so a false define is still defined and has to be tested by value. Every
// other type goes through asUnsignedInt.
std::string defineValueText(const Value &value) {
    if (value.getType() == Value::Type::BOOLEAN) {
        return value.asBool() ? "1" : "0";
    }
    return std::to_string(value.asUnsignedInt());
}

bool isWordChar(char c) {
    // The cast matters: isalnum is undefined for negative char values, which non-ASCII bytes can
    // be.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One "#pragma for" header matched at the start of the text: the loop variable, the range, and
// where the body begins. Mirrors "#pragma for (\w+) in range\(\s*(\d+)\s*,\s*(\d+)\s*\)".
struct LoopHeader {
    // Points into the scanned text, so the header must not outlive it.
    std::string_view variable;
    long long begin = 0;
    long long end = 0;
    bool inRange = true; // both bounds fit an int
    std::size_t bodyStart = 0;
};

// Reads decimal digits only, so "-1" or a name returns false. inRange is only ever lowered here,
// so an oversized first bound still counts after the second one is read.
bool readNumber(std::string_view text, std::size_t &at, long long &value, bool &inRange) {
    const std::size_t first = at;
    value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
        // Accumulation stops once the value passes INT_MAX, so the long long cannot overflow,
        // while the remaining digits are still consumed. "2147483648" ends one above the limit and
        // clears inRange.
        if (value <= INT_MAX) {
            value = value * 10 + (text[at] - '0');
        }
        ++at;
    }
    if (value > INT_MAX) {
        inRange = false;
    }
    return at > first;
}

// The words and single spaces of the header must match exactly; free spacing is accepted only
// inside the parentheses. On false the header may be partly filled and must not be used.
bool matchHeader(std::string_view text, std::size_t at, LoopHeader &header) {
    constexpr std::string_view kFor = "#pragma for ";
    constexpr std::string_view kIn = " in range(";
    if (text.substr(at, kFor.size()) != kFor) {
        return false;
    }
    at += kFor.size();
    const std::size_t nameStart = at;
    while (at < text.size() && isWordChar(text[at])) {
        ++at;
    }
    if (at == nameStart || text.substr(at, kIn.size()) != kIn) {
        return false;
    }
    header.variable = text.substr(nameStart, at - nameStart);
    at += kIn.size();
    auto skipSpace = [&] {
        while (at < text.size() && isSpace(text[at])) {
            ++at;
        }
    };
    skipSpace();
    if (!readNumber(text, at, header.begin, header.inRange)) {
        return false;
    }
    skipSpace();
    if (at >= text.size() || text[at] != ',') {
        return false;
    }
    ++at;
    skipSpace();
    if (!readNumber(text, at, header.end, header.inRange)) {
        return false;
    }
    skipSpace();
    if (at >= text.size() || text[at] != ')') {
        return false;
    }
    header.bodyStart = at + 1;
    return true;
}

// Bytes an unrolled source may reach: far above any real shader, low enough that a template's loop
// bounds cannot exhaust memory.
constexpr std::size_t kMaxUnrolledBytes = 1024 * 1024;

} // namespace

ProgramLib::ProgramLib(DeviceGraphics *device, const std::vector<Template> &templates) : _device(device) {
    _templates.max_load_factor(1.0f);
    _programs.max_load_factor(1.0f);
    for (const Template &tmpl : templates) {
        define(tmpl.name, tmpl.vert, tmpl.frag, tmpl.defines);
    }
}

ProgramLib::~ProgramLib() = default;

void ProgramLib::define(const std::string &name, const std::string &vert, const std::string &frag,
                        const ValueVector &defines) {
    const std::size_t hash = stringHash(name);
    if (_templates.count(hash) != 0) {
        rendererLog("W/renderer (185): Failed to define shader %s: already exists.\n", name.c_str());
        return;
    }
    Template tmpl;
    tmpl.name = name;
    tmpl.vert = vert;
    tmpl.frag = frag;
    eraseFirst(tmpl.vert, "precision highp float;");
    eraseFirst(tmpl.frag, "precision highp float;");
    eraseAll(tmpl.vert, "mediump");
    eraseAll(tmpl.frag, "mediump");
    eraseAll(tmpl.vert, "lowp");
    eraseAll(tmpl.frag, "lowp");
    tmpl.defines = defines;
    int offset = 1;
    for (Value &description : tmpl.defines) {
        // Entries that are not maps get no number but still use one up: with a plain value in the
        // middle of three, the maps get 1 and 3.
        if (description.getType() == Value::Type::MAP) {
            description.asValueMap()["_offset"] = Value(offset);
        }
        ++offset;
    }
    _templates.emplace(hash, std::move(tmpl));
}

const ProgramLib::Template *ProgramLib::getTemplate(std::size_t nameHash) const {
    auto found = _templates.find(nameHash);
    return found == _templates.end() ? nullptr : &found->second;
}

// A cached program is returned without looking at the defines, so definesKey must differ whenever
// a define value that affects the source differs.
Program *ProgramLib::getProgram(std::size_t nameHash, std::size_t definesKey, const DefineList &defines) {
    std::size_t key = 0;
    hash_combine(key, nameHash);
    hash_combine(key, definesKey);
    // Shortcut for repeated requests. The null test is needed because a failed lookup clears
    // _lastProgram but leaves _lastKey as it was.
    if (_lastProgram != nullptr && _lastKey == key) {
        return _lastProgram;
    }
    if (auto cached = _programs.find(key); cached != _programs.end()) {
        _lastProgram = cached->second.get();
        _lastKey = key;
        return _lastProgram;
    }
    const Template *tmpl = getTemplate(nameHash);
    if (tmpl == nullptr) {
        _lastProgram = nullptr;
        return nullptr;
    }

    std::string prefix;
    std::unordered_set<std::string_view> seen;
    for (auto map = defines.rbegin(); map != defines.rend(); ++map) {
        if (*map == nullptr) {
            continue;
        }
        for (const auto &[name, value] : **map) {
            // The first sighting wins, and the maps run from last to first: with A=1 in the first
            // map and A=2 in the second, only "#define A 2" is written. The set holds views of the
            // map keys, so the maps must not change during the call.
            if (seen.insert(name).second) {
                prefix.append("#define ").append(name).append(" ").append(defineValueText(value)).append("\n");
            }
        }
    }
    prefix.append("\n");

    // Numbers go in before unrolling because loop bounds must be digits: "range(0, NUM)" has to
    // read "range(0, 4)" first. The prefix is added last, or its own "#define NUM 4" would become
    // "#define 4 4".
    const std::string vert = prefix + unrollLoops(replaceNumericDefines(tmpl->vert, defines));
    const std::string frag = prefix + unrollLoops(replaceNumericDefines(tmpl->frag, defines));

    auto program = RefPtr<Program>::adopt(new Program());
    if (program->init(_device.get(), vert.c_str(), frag.c_str())) {
        program->link();
    }
    // Taken before the move below empties the RefPtr. The raw pointer stays valid because the map
    // holds a reference and entries are not erased while the library lives.
    _lastProgram = program.get();
    _lastKey = key;
    _programs.emplace(key, std::move(program));
    return _lastProgram;
}

std::string ProgramLib::replaceNumericDefines(const std::string &source, const DefineList &defines) {
    // Names are literal text, never patterns. Longer names go first, so a name that occurs inside
    // another one cannot break it up, and the result does not depend on map order.
    std::vector<std::pair<std::string_view, std::string>> numeric;
    std::unordered_set<std::string_view> seen;
    for (auto map = defines.rbegin(); map != defines.rend(); ++map) {
        if (*map == nullptr) {
            continue;
        }
        for (const auto &[name, value] : **map) {
            const auto type = value.getType();
            // Other types are left in the source for the #define lines that getProgram writes.
            if ((type == Value::Type::INTEGER || type == Value::Type::UNSIGNED) && seen.insert(name).second) {
                numeric.emplace_back(name, type == Value::Type::INTEGER ? std::to_string(value.asInt())
                                                                        : std::to_string(value.asUnsignedInt()));
            }
        }
    }
    // With N=2 and N_MAX=8, N_MAX is replaced first and gives 8; the other order would leave
    // "2_MAX". Equal lengths fall back to alphabetical order.
    std::sort(numeric.begin(), numeric.end(), [](const auto &a, const auto &b) {
        return a.first.size() != b.first.size() ? a.first.size() > b.first.size() : a.first < b.first;
    });
    std::string out = source;
    for (const auto &[name, text] : numeric) {
        replaceAll(out, name, text);
    }
    return out;
}

// Copies plain text through and replaces each block by its numbered bodies: a body "a{i};" over
// range(0, 2) becomes "a0;a1;". The copies are not scanned again for loops.
std::string ProgramLib::unrollLoops(const std::string &source) {
    constexpr std::string_view kEnd = "#pragma endFor";
    const std::string_view text = source;
    std::string out;
    out.reserve(source.size());
    std::size_t copied = 0;
    std::size_t at = text.find("#pragma for ");
    while (at != std::string_view::npos) {
        LoopHeader header;
        std::size_t end = std::string_view::npos;
        if (matchHeader(text, at, header)) {
            // The body holds at least one character and ends at the first "#pragma endFor".
            end = text.find(kEnd, header.bodyStart + 1);
        }
        // A malformed header or a missing end mark leaves the text as it is: copied does not move,
        // so a later append or the final one carries it over.
        if (end == std::string_view::npos) {
            at = text.find("#pragma for ", at + 1);
            continue;
        }
        out.append(text.substr(copied, at - copied));
        const std::string_view body = text.substr(header.bodyStart, end - header.bodyStart);
        // An empty or reversed range gives no copies, and the block disappears from the output.
        const std::size_t copies =
            header.inRange && header.end > header.begin ? static_cast<std::size_t>(header.end - header.begin) : 0;
        const std::string placeholder = "{" + std::string(header.variable) + "}";
        // The longest numbered copy: every placeholder becomes the widest number of the range.
        std::size_t occurrences = 0;
        for (auto p = body.find(placeholder); p != std::string_view::npos; p = body.find(placeholder, p + 1)) {
            ++occurrences;
        }
        const std::size_t digits = std::to_string(header.end).size();
        // An upper bound, found before anything is built. With "{i}" and an end of 1000, each
        // occurrence can grow by 4 - 3 = 1 byte; numbers shorter than the placeholder count as no
        // growth.
        const std::size_t copyBytes =
            body.size() + occurrences * (digits > placeholder.size() ? digits - placeholder.size() : 0);
        if (!header.inRange) {
            rendererLog("E/renderer (139): Unroll For Loops Error: begin and end of range must be an int num.");
        } else if (copies > 0 &&
                   (out.size() >= kMaxUnrolledBytes || copyBytes > (kMaxUnrolledBytes - out.size()) / copies)) {
            // The test above divides the remaining room by the number of copies instead of
            // multiplying, so huge ranges cannot overflow it, and it checks out.size() first so
            // the subtraction cannot wrap.
            rendererLog("E/renderer: Unroll For Loops Error: the loop over %.*s would make a shader over %zu bytes.\n",
                        static_cast<int>(header.variable.size()), header.variable.data(), kMaxUnrolledBytes);
        } else {
            for (long long i = header.begin; i < header.end; ++i) {
                std::string copy(body);
                replaceAll(copy, placeholder, std::to_string(i));
                out.append(copy);
            }
        }
        copied = end + kEnd.size();
        at = text.find("#pragma for ", copied);
    }
    out.append(text.substr(copied));
    return out;
}

// The result points into the caller's map and lasts only as long as that entry.
const Value *ProgramLib::getValueFromDefineList(const std::string &name, const DefineList &defines) {
    for (auto map = defines.rbegin(); map != defines.rend(); ++map) {
        if (*map == nullptr) {
            continue;
        }
        if (auto found = (*map)->find(name); found != (*map)->end()) {
            return &found->second;
        }
    }
    return nullptr;
}

} // namespace kelvo::renderer
