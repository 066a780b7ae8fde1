// XML texts through the event parser, with a delegate that reads every event it is given.
#include <cstdint>
#include <cstring>
#include <string>

#include "kelvo/base/SAXParser.h"

namespace {

// Traps when the parser's events do not pair up: depth rises on a start, falls on an end, and may
// not drop below zero on the way. Names, attributes and text are copied into record, so the bytes
// behind the pointers really get read.
class RecordingDelegator : public kelvo::SAXDelegator {
public:
    void onStartElement(void *, const char *name, const char **attributes) override {
        record += '<';
        record += name;
        // Names and values alternate up to a null name: {a, 1, b, 2, null} is read as two pairs.
        for (const char **at = attributes; at != nullptr && *at != nullptr; at += 2) {
            record += ' ';
            record += at[0];
            record += '=';
            record += at[1];
        }
        ++depth;
    }
    void onEndElement(void *, const char *name) override {
        record += "</";
        record += name;
        if (--depth < 0) {
            __builtin_trap();
        }
    }
    void onText(void *, const char *text, int length) override {
        if (length < 0 || static_cast<std::size_t>(length) > std::strlen(text)) {
            __builtin_trap();
        }
        record.append(text, static_cast<std::size_t>(length));
    }

    std::string record;
    int depth = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    RecordingDelegator delegator;
    kelvo::SAXParser parser;
    parser.init("UTF-8");
    parser.setDelegator(&delegator);
    parser.parse(reinterpret_cast<const char *>(data), size);
    // The outcome of parse is not consulted, so malformed input must leave the events balanced
    // too.
    if (delegator.depth != 0) {
        __builtin_trap();
    }
    return 0;
}
