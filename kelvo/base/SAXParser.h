#pragma once
// Event-style XML reading: a delegate receives element starts, element ends and text runs in
// document order. One parse at a time per parser, on the calling thread.
#include <tinyxml2.h>

#include <cstddef>

namespace kelvo {

class SAXParser;

class SAXDelegator {
public:
    virtual ~SAXDelegator() = default;
    // attributes: name, value, name, value, ..., nullptr. Texts are valid only during the call.
    virtual void onStartElement(void *context, const char *name, const char **attributes) = 0;
    virtual void onEndElement(void *context, const char *name) = 0;
    virtual void onText(void *context, const char *text, int length) = 0;
};

class SAXParser {
public:
    SAXParser() = default;
    ~SAXParser() = default;

    // The encoding is not used: documents are UTF-8.
    bool init(const char *encoding);
    void setDelegator(SAXDelegator *delegator) { _delegator = delegator; }
    SAXDelegator *getDelegator() const { return _delegator; }

    // Parses the first length bytes of text and reports its nodes to the delegator (nothing is
    // reported without one). Always true. The whole text is parsed before the first event, so a malformed text
    // reports nothing at all.
    bool parse(const char *text, std::size_t length);

private:
    SAXDelegator *_delegator = nullptr;
};

// Walks a parsed document and forwards each element and text node to the parser's delegator.
class XmlSaxHander : public tinyxml2::XMLVisitor {
public:
    explicit XmlSaxHander(SAXParser *parser) : _parser(parser) {}

    bool VisitEnter(const tinyxml2::XMLElement &element, const tinyxml2::XMLAttribute *firstAttribute) override;
    bool VisitExit(const tinyxml2::XMLElement &element) override;
    bool Visit(const tinyxml2::XMLText &text) override;

private:
    SAXParser *_parser;
};

} // namespace kelvo
