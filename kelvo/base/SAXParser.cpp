/*
 * Parses the text into a tinyxml2 document, then walks that tree so that XmlSaxHander turns each
 * visit into a delegator call. The document is local to parse, so the strings handed out die with
 * it.
 */
#include "kelvo/base/SAXParser.h"

#include <cstring>
#include <vector>

namespace kelvo {

bool SAXParser::init(const char * /*encoding*/) {
    return true;
}

bool SAXParser::parse(const char *text, std::size_t length) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (text != nullptr && length > 0) {
        // The result is not checked: tinyxml2 empties the document on an error, and the walk
        // below then reports nothing.
        document.Parse(text, length);
    }
    // The handler uses the delegator without a null check, so the walk must not start without one.
    if (_delegator == nullptr) {
        return true;
    }
    XmlSaxHander handler(this);
    return document.Accept(&handler);
}

bool XmlSaxHander::VisitEnter(const tinyxml2::XMLElement &element, const tinyxml2::XMLAttribute *firstAttribute) {
    std::vector<const char *> attributes;
    for (const tinyxml2::XMLAttribute *a = firstAttribute; a != nullptr; a = a->Next()) {
        attributes.push_back(a->Name());
        attributes.push_back(a->Value());
    }
    // An element without attributes still gets a valid array, holding just this terminator.
    attributes.push_back(nullptr);
    _parser->getDelegator()->onStartElement(_parser, element.Value(), attributes.data());
    // True lets the walk go on into the children; false would skip them.
    return true;
}

bool XmlSaxHander::VisitExit(const tinyxml2::XMLElement &element) {
    _parser->getDelegator()->onEndElement(_parser, element.Value());
    return true;
}

bool XmlSaxHander::Visit(const tinyxml2::XMLText &text) {
    const char *value = text.Value();
    _parser->getDelegator()->onText(_parser, value, static_cast<int>(std::strlen(value)));
    return true;
}

} // namespace kelvo
