// Event order, attributes and entities delivered by the SAX parser, and silence for broken text.
#include "kelvo/base/SAXParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns each callback into one string, so that a whole document's events can be compared with a
// list in a single check.
class Recorder : public kelvo::SAXDelegator {
public:
    void onStartElement(void *context, const char *name, const char **attributes) override {
        contexts.push_back(context);
        std::string event = std::string("start ") + name;
        // Names and values alternate in one array that ends with a null pointer, so b=2 and a=1 on
        // element a give "start a b 2 a 1".
        for (const char **a = attributes; *a != nullptr; ++a) {
            event += std::string(" ") + *a;
        }
        events.push_back(event);
    }
    void onEndElement(void *context, const char *name) override {
        contexts.push_back(context);
        events.push_back(std::string("end ") + name);
    }
    void onText(void *context, const char *text, int length) override {
        contexts.push_back(context);
        // The length alone decides where the text ends; no terminating null is relied on.
        events.push_back("text " + std::string(text, static_cast<std::size_t>(length)));
    }

    std::vector<std::string> events;
    std::vector<void *> contexts;
};

std::vector<std::string> parse(const std::string &text) {
    Recorder recorder;
    kelvo::SAXParser parser;
    EXPECT_TRUE(parser.init("UTF-8"));
    parser.setDelegator(&recorder);
    // Broken texts come through here too and must also return true, so failure shows only as an
    // empty event list.
    EXPECT_TRUE(parser.parse(text.data(), text.size()));
    return recorder.events;
}

TEST(SAXParser, PlistDocumentInOrder) {
    const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!-- a comment -->\n"
                              "<plist version=\"1.0\">\n"
                              "  <dict>\n"
                              "    <key>name</key>\n"
                              "    <string>Brannick &amp; co</string>\n"
                              "  </dict>\n"
                              "</plist>\n";
    // The XML declaration, the comment and the indentation between elements produce no events, and
    // the decoded entity arrives joined with its surrounding text as one event.
    const std::vector<std::string> expected = {
        "start plist version 1.0", "start dict", "start key", "text name", "end key", "start string",
        "text Brannick & co",      "end string", "end dict",  "end plist",
    };
    EXPECT_EQ(parse(plist), expected);
}

TEST(SAXParser, AttributesInDocumentOrderAndContextIsTheParser) {
    Recorder recorder;
    kelvo::SAXParser parser;
    parser.setDelegator(&recorder);
    const std::string text = "<a b=\"2\" a=\"1\"><empty/></a>";
    ASSERT_TRUE(parser.parse(text.data(), text.size()));
    // b stays before a, so the attributes are not sorted, and the self-closing element reports an
    // end as well as a start.
    const std::vector<std::string> expected = {"start a b 2 a 1", "start empty", "end empty", "end a"};
    EXPECT_EQ(recorder.events, expected);
    for (void *context : recorder.contexts) {
        EXPECT_EQ(context, &parser);
    }
}

TEST(SAXParser, OnlyTheGivenLengthIsParsed) {
    const std::string text = "<a>x</a><b>y</b>";
    const std::vector<std::string> expected = {"start a", "text x", "end a"};
    Recorder recorder;
    kelvo::SAXParser parser;
    parser.setDelegator(&recorder);
    // The first 8 characters are exactly element a (3 + 1 + 4), so b lies past the given length
    // and must not be reported.
    ASSERT_TRUE(parser.parse(text.data(), 8));
    EXPECT_EQ(recorder.events, expected);
}

TEST(SAXParser, EmptyAndBrokenTextsReportNothing) {
    const char *texts[] = {
        "", "   \n  ",
        "<plist><dict><key>a</key><string>b</string>", // breaks off inside an element
        "<a><b>text</b></c>",                          // mismatched end tag after complete elements
    };
    for (const char *text : texts) {
        // The last text holds a complete b element before the mismatch, so no event may be handed
        // out until the whole text has proved well-formed.
        EXPECT_TRUE(parse(text).empty()) << text;
    }
}

TEST(SAXParser, NoDelegatorReportsNothing) {
    kelvo::SAXParser parser;
    const std::string text = "<a/>";
    EXPECT_TRUE(parser.parse(text.data(), text.size()));
}

} // namespace
