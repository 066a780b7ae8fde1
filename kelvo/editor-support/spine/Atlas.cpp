/*
 * Parses the line-based text of a texture atlas into pages and regions that the atlas owns. A
 * constructor hands the text to load, which cuts it into lines, trims them and splits "key:
 * values" entries, using small parsers that return false on bad input. A line without a colon
 * names a page when none is open and a region otherwise; a blank line closes the page. Textures
 * are loaded as each page header ends, and UVs are worked out in a last pass over the regions.
 * When load fails, the constructor calls clear, so nothing half built remains.
 */
#include "kelvo/editor-support/spine/Atlas.h"

#include "kelvo/base/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace spine {

namespace {

// A half-open piece of the atlas text. It owns nothing and has no terminating NUL, so it is valid
// only while the text buffer lives.
struct Span {
    const char *begin;
    const char *end;
    bool empty() const { return begin == end; }
    bool equals(const char *text) const {
        size_t n = std::strlen(text);
        // Comparing lengths first stops a prefix from matching: "MipMap" does not equal
        // "MipMapLinearLinear".
        return static_cast<size_t>(end - begin) == n && std::strncmp(begin, text, n) == 0;
    }
};

Span trim(Span s) {
    while (s.begin < s.end && (*s.begin == ' ' || *s.begin == '\t' || *s.begin == '\r')) ++s.begin;
    while (s.end > s.begin && (s.end[-1] == ' ' || s.end[-1] == '\t' || s.end[-1] == '\r')) --s.end;
    return s;
}

class Reader {
public:
    Reader(const char *begin, const char *end) : _p(begin), _end(end) {}
    bool next(Span &line) {
        if (_p >= _end) return false;
        const char *start = _p;
        while (_p < _end && *_p != '\n') ++_p;
        // The newline is left out, while a '\r' before it stays for trim to remove. The last line
        // needs no newline: "a\nb" gives a and b, and "a\n" gives just a.
        line = Span{start, _p};
        if (_p < _end) ++_p;
        return true;
    }
    // Lets load test a line without taking it, so the line that ends a run of entries is still
    // there for the outer loop.
    bool peek(Span &line) {
        const char *saved = _p;
        bool ok = next(line);
        _p = saved;
        return ok;
    }

private:
    const char *_p;
    const char *_end;
};

// "key: a, b, c" -> key and up to four trimmed values; false when the line has no colon.
bool splitEntry(Span line, Span &key, Span values[4], int &count) {
    const char *colon = static_cast<const char *>(std::memchr(line.begin, ':', static_cast<size_t>(line.end - line.begin)));
    if (!colon) return false;
    key = trim(Span{line.begin, colon});
    count = 0;
    const char *p = colon + 1;
    while (count < 4) {
        const char *comma = p;
        while (comma < line.end && *comma != ',') ++comma;
        // For "xy: 2, 4" this stores "2" and "4" and leaves count at 2. An empty piece counts too,
        // so after success values[0] can be read even for "key:". Values past the fourth are
        // dropped, and slots from count on may still hold an earlier line's spans.
        values[count++] = trim(Span{p, comma});
        if (comma >= line.end) break;
        p = comma + 1;
    }
    return true;
}

bool parseInt(Span s, int &out) {
    // Eleven characters are enough for "-2147483647" and leave room in text for the NUL that
    // strtol needs.
    if (s.empty() || s.end - s.begin > 11) return false;
    char text[16];
    size_t n = static_cast<size_t>(s.end - s.begin);
    std::memcpy(text, s.begin, n);
    text[n] = '\0';
    char *end = nullptr;
    // strtol sets errno on overflow but does not reset it, so an old error would otherwise refuse
    // a good number.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // *end is non-zero when characters are left over, which refuses "12px" and a lone "-".
    if (errno || *end || value < -2147483647L || value > 2147483647L) return false;
    out = static_cast<int>(value);
    return true;
}

// Reads the first needed values and ignores extra ones. On failure out may be partly written, so
// callers use it only after true.
bool parseInts(const Span values[4], int count, int needed, int *out) {
    if (count < needed) return false;
    for (int i = 0; i < needed; ++i)
        if (!parseInt(values[i], out[i])) return false;
    return true;
}

bool parseFilter(Span s, TextureFilter &out) {
    static const char *const names[] = {"Nearest", "Linear", "MipMap", "MipMapNearestNearest", "MipMapLinearNearest",
                                        "MipMapNearestLinear", "MipMapLinearLinear"};
    for (int i = 0; i < 7; ++i) {
        if (s.equals(names[i])) {
            // The names follow the enum's order, which starts with Unknown at 0, hence the shift
            // by one: "Linear" at index 1 becomes TextureFilter_Linear, 2. Keep the table and the
            // enum in step.
            out = static_cast<TextureFilter>(i + 1);
            return true;
        }
    }
    return false;
}

bool parseFormat(Span s, Format &out) {
    static const char *const names[] = {"Alpha", "Intensity", "LuminanceAlpha", "RGB565", "RGBA4444", "RGB888",
                                        "RGBA8888"};
    for (int i = 0; i < 7; ++i) {
        if (s.equals(names[i])) {
            // Here the enum starts with a real format, so index and value agree: "RGB565" at 3 is
            // Format_RGB565.
            out = static_cast<Format>(i);
            return true;
        }
    }
    return false;
}

} // namespace

Atlas::Atlas(const String &path, TextureLoader *textureLoader, bool createTexture) : _textureLoader(textureLoader) {
    int length = 0;
    char *data = SpineExtension::readFile(path, &length);
    if (!data) {
        kelvo::log("Spine: cannot read atlas %s", path.buffer() ? path.buffer() : "");
        return;
    }
    // Page images are looked up beside the atlas: "a/b/x.atlas" gives the directory "a/b", and a
    // path without a slash gives an empty one.
    String dir;
    if (const char *slash = path.buffer() ? std::strrchr(path.buffer(), '/') : nullptr)
        dir = String(path.buffer(), static_cast<size_t>(slash - path.buffer()));
    _loaded = load(data, data + length, dir.buffer() ? dir.buffer() : "", createTexture, path);
    if (!_loaded)
        clear();
    // The spans used by load point into data, so it is freed only after load has returned, whether
    // or not that succeeded.
    SpineExtension::free(data, __FILE__, __LINE__);
}

Atlas::Atlas(const char *data, int length, const char *dir, TextureLoader *textureLoader, bool createTexture,
             const String &name)
    : _textureLoader(textureLoader) {
    if (!data || length < 0) {
        kelvo::log("Spine: invalid atlas text%s%s", name.isEmpty() ? "" : " ", name.isEmpty() ? "" : name.buffer());
        return;
    }
    // A length of 0 is accepted and gives a loaded atlas with no pages.
    _loaded = load(data, data + length, dir ? dir : "", createTexture, name);
    if (!_loaded)
        clear();
}

Atlas::~Atlas() { clear(); }

void Atlas::clear() {
    for (size_t i = 0; i < _pages.size(); ++i) {
        AtlasPage *page = _pages[i];
        // Textures go back through the loader before their page is deleted, so the loader must
        // outlive the atlas. Pages without a texture are skipped.
        if (_textureLoader && page->getRendererObject()) _textureLoader->unload(page->getRendererObject());
        page->setRendererObject(nullptr);
        delete page;
    }
    _pages.clear();
    for (size_t i = 0; i < _regions.size(); ++i) delete _regions[i];
    _regions.clear();
}

AtlasRegion *Atlas::findRegion(const String &name) {
    // The first match in file order wins when several regions share a name, for example ones that
    // differ only in index.
    for (size_t i = 0; i < _regions.size(); ++i)
        if (_regions[i]->name == name) return _regions[i];
    return nullptr;
}

bool Atlas::load(const char *begin, const char *end, const char *dir, bool createTexture, const String &name) {
    Reader reader(begin, end);
    Span line, key, values[4];
    int count = 0, lineNumber = 0;
    AtlasPage *page = nullptr;
    const char *shownName = name.isEmpty() ? "" : name.buffer();
    const char *nameGap = name.isEmpty() ? "" : " ";
    // Logs the one error line and returns false, so that callers can write return fail(...). It
    // reads lineNumber by reference, which is why both inner loops must count the lines they take.
    auto fail = [&](const char *what) {
        kelvo::log("Spine: invalid atlas%s%s, line %d: %s", nameGap, shownName, lineNumber, what);
        return false;
    };

    while (reader.next(line)) {
        ++lineNumber;
        Span text = trim(line);
        if (text.empty()) {
            page = nullptr;
            continue;
        }
        if (!page) {
            // With no page open, a colon means an entry whose owner is missing. A blank line amid
            // a region's entries ends up here when more entries follow it.
            if (splitEntry(text, key, values, count)) return fail("region before any page");
            page = new AtlasPage(String(text.begin, static_cast<size_t>(text.end - text.begin)));
            // The page is stored before its entries are parsed, so that clear can free it if one
            // of them is bad.
            _pages.add(page);
            // Page entries follow the name directly.
            Span nextLine;
            while (reader.peek(nextLine) && splitEntry(trim(nextLine), key, values, count)) {
                reader.next(nextLine);
                ++lineNumber;
                int v[2];
                // These keys belong to regions. Here they mean that a region's name line is
                // missing, so they are refused instead of being skipped like unknown keys. "size"
                // is not listed because pages have it too.
                if (key.equals("xy") || key.equals("rotate") || key.equals("orig") || key.equals("offset") ||
                    key.equals("index") || key.equals("split") || key.equals("pad"))
                    return fail("region before any page");
                if (key.equals("size")) {
                    if (!parseInts(values, count, 2, v) || v[0] < 0 || v[1] < 0) return fail("bad page size");
                    page->width = v[0];
                    page->height = v[1];
                } else if (key.equals("format")) {
                    if (!parseFormat(values[0], page->format)) return fail("bad format");
                } else if (key.equals("filter")) {
                    if (count < 2 || !parseFilter(values[0], page->minFilter) ||
                        !parseFilter(values[1], page->magFilter))
                        return fail("bad filter");
                } else if (key.equals("repeat")) {
                    Span r = values[0];
                    // Both axes start clamped, so "x" repeats u alone and "none" needs no branch
                    // of its own.
                    page->uWrap = TextureWrap_ClampToEdge;
                    page->vWrap = TextureWrap_ClampToEdge;
                    if (r.equals("x")) {
                        page->uWrap = TextureWrap_Repeat;
                    } else if (r.equals("y")) {
                        page->vWrap = TextureWrap_Repeat;
                    } else if (r.equals("xy")) {
                        page->uWrap = page->vWrap = TextureWrap_Repeat;
                    } else if (!r.equals("none")) {
                        return fail("bad repeat");
                    }
                }
            }
            String path(dir);
            // An empty directory adds no slash, which keeps the page name as a relative path.
            if (path.length() > 0) path.append("/");
            path.append(page->name);
            page->texturePath = path;
            // The loader may fill in the page's size here. If a later line is bad, clear unloads
            // this texture again.
            if (createTexture && _textureLoader) _textureLoader->load(*page, page->texturePath);
            continue;
        }
        if (splitEntry(text, key, values, count)) return fail("entry outside a region");

        auto *region = new AtlasRegion();
        _regions.add(region);
        region->page = page;
        region->name = String(text.begin, static_cast<size_t>(text.end - text.begin));
        bool haveXY = false, haveSize = false, haveOrig = false, haveBounds = false;
        Span nextLine;
        // Stops at a blank line or the next region name without taking it. Keys that match no
        // branch are skipped.
        while (reader.peek(nextLine) && splitEntry(trim(nextLine), key, values, count)) {
            reader.next(nextLine);
            ++lineNumber;
            int v[4];
            if (key.equals("rotate")) {
                if (values[0].equals("true")) {
                    region->degrees = 90;
                } else if (values[0].equals("false")) {
                    region->degrees = 0;
                } else if (!parseInt(values[0], region->degrees)) {
                    return fail("bad rotate");
                }
                region->rotate = region->degrees == 90;
            } else if (key.equals("xy")) {
                if (!parseInts(values, count, 2, v) || v[0] < 0 || v[1] < 0) return fail("bad xy");
                region->x = v[0];
                region->y = v[1];
                haveXY = true;
            } else if (key.equals("size")) {
                if (!parseInts(values, count, 2, v) || v[0] < 0 || v[1] < 0) return fail("bad size");
                region->width = v[0];
                region->height = v[1];
                haveSize = true;
            } else if (key.equals("split") || key.equals("pad")) {
                if (!parseInts(values, count, 4, v)) return fail("bad split or pad");
                Vector<int> &target = key.equals("split") ? region->splits : region->pads;
                // A repeated key replaces the earlier four numbers instead of adding to them.
                target.clear();
                for (int i = 0; i < 4; ++i) target.add(v[i]);
            } else if (key.equals("orig")) {
                if (!parseInts(values, count, 2, v) || v[0] < 0 || v[1] < 0) return fail("bad orig");
                region->originalWidth = v[0];
                region->originalHeight = v[1];
                haveOrig = true;
            } else if (key.equals("offset")) {
                // Unlike sizes and positions, offsets may be negative.
                if (!parseInts(values, count, 2, v)) return fail("bad offset");
                region->offsetX = static_cast<float>(v[0]);
                region->offsetY = static_cast<float>(v[1]);
            } else if (key.equals("index")) {
                if (!parseInt(values[0], region->index)) return fail("bad index");
            } else if (key.equals("bounds")) {
                haveBounds = true;
            }
        }
        // Spine 4 packs a region as "bounds: x, y, width, height" where 3.8 writes xy and size.
        if ((!haveXY || !haveSize) && haveBounds) {
            kelvo::log("Spine: atlas%s%s is in the Spine 4 form (regions with \"bounds\"); this runtime reads "
                       "Spine 3.8 atlases",
                       nameGap, shownName);
            // Returns without fail because this message has already been logged, and the refusal
            // should give one line.
            return false;
        }
        if (!haveXY || !haveSize) return fail("region without xy or size");
        // Without "orig" the image counts as untrimmed, so its original size is its packed size.
        if (!haveOrig) {
            region->originalWidth = region->width;
            region->originalHeight = region->height;
        }
    }

    // UVs need the page size, which older atlases leave to the texture loader.
    for (size_t i = 0; i < _regions.size(); ++i) {
        AtlasRegion *region = _regions[i];
        AtlasPage *p = region->page;
        // A region turned by 90 degrees takes up its height across the page and its width down it.
        // A rotated 30 by 10 region at 2, 4 on a 64 by 64 page covers 10 by 30, so u runs from
        // 2/64 to 12/64 and v from 4/64 to 34/64.
        long packedWidth = region->rotate ? region->height : region->width;
        long packedHeight = region->rotate ? region->width : region->height;
        // If neither the text nor the loader gave a size, the bounds cannot be checked and the UVs
        // stay 0; this also avoids dividing by zero.
        if (p->width <= 0 || p->height <= 0) continue;
        if (region->x + packedWidth > p->width || region->y + packedHeight > p->height) {
            lineNumber = 0;
            return fail("region outside its page");
        }
        region->u = static_cast<float>(region->x) / static_cast<float>(p->width);
        region->v = static_cast<float>(region->y) / static_cast<float>(p->height);
        region->u2 = static_cast<float>(region->x + packedWidth) / static_cast<float>(p->width);
        region->v2 = static_cast<float>(region->y + packedHeight) / static_cast<float>(p->height);
    }
    return true;
}

} // namespace spine
