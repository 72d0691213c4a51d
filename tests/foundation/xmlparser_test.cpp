// The element-by-name XML reader: element texts and whole elements, counts, positions, tag
// kinds, entity escaping, and documents where a name cannot be a tag.
#include "foundation/xmlparser.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bounded_child.h"

namespace {

using VorlaneLib::XmlParser;

struct ElementCase {
    const char* document;
    const char* name;
    int32_t index;
    const char* text;     // GetElementText
    const char* element;  // GetElement
};

TEST(XmlParser, ElementTextsAndElements) {
    const ElementCase cases[] = {
        {"<a><Status>1</Status></a>", "Status", 1, "1", "<Status>1</Status>"},
        {"<a><Status>1</Status></a>", "a", 1, "<Status>1</Status>", "<a><Status>1</Status></a>"},
        // The name must be followed by a blank, "/" or ">".
        {"<StatusDescription>x</StatusDescription>", "Status", 1, "", ""},
        {"<r><StatusDescription>x</StatusDescription><Status>2</Status></r>", "Status", 1, "2",
         "<Status>2</Status>"},
        // Attributes are skipped and cannot be read.
        {"<Status code='7'>OK</Status>", "Status", 1, "OK", "<Status code='7'>OK</Status>"},
        {"<Status/>", "Status", 1, "", "<Status/>"},
        {"<r><Status code='1'/></r>", "Status", 1, "", "<Status code='1'/>"},
        // Nested elements of the same name belong to the outer one.
        {"<Item><Item>x</Item></Item>", "Item", 1, "<Item>x</Item>", "<Item><Item>x</Item></Item>"},
        {"<Item><Item/>y</Item>", "Item", 1, "<Item/>y", "<Item><Item/>y</Item>"},
        {"<Item>1</Item><Item>2</Item>", "Item", 2, "2", "<Item>2</Item>"},
        {"<Item>1</Item><Item>2</Item>", "Item", 3, "", ""},
        {"<Item>1</Item><Item>2</Item>", "Item", 0, "", ""},
        {"<Item>1</Item><Item>2</Item>", "Item", -1, "", ""},
        {"<Item/><Item>2</Item>", "Item", 2, "2", "<Item>2</Item>"},
        // A closing tag without an opening tag before it is passed over.
        {"</Item><Item>3</Item>", "Item", 1, "3", "<Item>3</Item>"},
        // A blank before ">" hides the closing tag; no namespace handling.
        {"<Status>1</Status >", "Status", 1, "", ""},
        {"<x:Status>1</x:Status>", "Status", 1, "", ""},
        // Empty inner text; names are case-sensitive.
        {"<Status></Status>", "Status", 1, "", "<Status></Status>"},
        {"<status>1</status>", "Status", 1, "", ""},
        // Entities are decoded in texts and elements.
        {"<T>a &lt;b&gt; &amp;amp; &quot;&apos;</T>", "T", 1, "a <b> &amp; \"'",
         "<T>a <b> &amp; \"'</T>"},
        {"", "Status", 1, "", ""},
        {"<Status>1</Status>", "", 1, "", ""},
    };
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(std::string(c.document) + " / " + c.name + " #" + std::to_string(c.index));
        XmlParser parser;
        parser.SetDocument(c.document);
        EXPECT_EQ(parser.GetElementText(c.name, c.index), c.text);
        EXPECT_EQ(parser.GetElement(c.name, c.index), c.element);
    }
}

TEST(XmlParser, NamesThatCannotBeTagsReadAsNotFound) {
    // A plain-text reply, a name at the very start or end of the document, a tag without ">".
    struct Case {
        const char* document;
        const char* name;
        const char* text;
        int32_t count;
    };
    const Case cases[] = {
        {"Error: service unavailable", "Error", "", 0},
        {"Status", "Status", "", 0},
        {"the reply ends with Status", "Status", "", 0},
        {"<r>text</Status", "Status", "", 0},
        {"<Status", "Status", "", 0},
        {"<Status attr='1'", "Status", "", 0},
        {"<Status>1</Status", "Status", "", 0},
        {"/Status>", "Status", "", 0},
        // A name at the start does not hide a real element after it.
        {"Status<Status>1</Status>", "Status", "1", 1},
        {"<Status>1</Status><Status", "Status", "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        XmlParser parser;
        parser.SetDocument(c.document);
        EXPECT_EQ(parser.GetElementText(c.name, 1), c.text);
        EXPECT_EQ(parser.CountElements(c.name), c.count);
        int32_t start = 0, end = 0;
        EXPECT_EQ(parser.FindElement(c.name, 1, start, end), c.count > 0);
    }
}

TEST(XmlParser, CountsElements) {
    struct Case {
        const char* document;
        const char* name;
        int32_t count;
    };
    const Case cases[] = {
        {"<a><Status>1</Status></a>", "Status", 1},
        {"<Status/>", "Status", 1},
        {"<Item><Item>x</Item></Item>", "Item", 1},
        {"<L><Item>1</Item><Item/><Item>3</Item></L>", "Item", 3},
        {"<L><Item>1</Item><Item>2</Item>", "L", 0},
        {"<StatusDescription/>", "Status", 0},
        {"", "Item", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        XmlParser parser;
        parser.SetDocument(c.document);
        EXPECT_EQ(parser.CountElements(c.name), c.count);
    }
}

TEST(XmlParser, FindElementPositions) {
    struct Case {
        const char* document;
        int32_t index;
        bool found;
        int32_t start;
        int32_t end;
    };
    const Case cases[] = {
        {"<a><Status>1</Status></a>", 1, true, 3, 12},
        {"<Status/>", 1, true, 0, -1},
        {"<Status>1</Status><Status/>", 2, true, 18, -1},
        {"<Status>1</Status>", 2, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        XmlParser parser;
        parser.SetDocument(c.document);
        int32_t start = 99, end = 99;
        EXPECT_EQ(parser.FindElement("Status", c.index, start, end), c.found);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

TEST(XmlParser, FindTagKindsAndPositions) {
    struct Case {
        const char* document;
        int32_t from;
        int32_t kind;
        int32_t position;
    };
    const Case cases[] = {
        {"<r><Item a='1'>x</Item><Item/></r>", 0, XmlParser::TagOpen, 3},
        {"<r><Item a='1'>x</Item><Item/></r>", 5, XmlParser::TagClose, 16},
        {"<r><Item a='1'>x</Item><Item/></r>", 19, XmlParser::TagSelfClosing, 23},
        {"<r><Item a='1'>x</Item><Item/></r>", 25, XmlParser::TagNone, -1},
        {"<r><Items>x</Items></r>", 0, XmlParser::TagNone, -1},
        {"<r><Item>", -5, XmlParser::TagOpen, 3},
        {"<Item>", 100, XmlParser::TagNone, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.document) + " from " + std::to_string(c.from));
        int32_t position = 99;
        EXPECT_EQ(XmlParser::FindTag(c.document, "Item", c.from, position), c.kind);
        EXPECT_EQ(position, c.position);
    }
}

TEST(XmlParser, EscapeAndUnescape) {
    struct Case {
        const char* plain;
        const char* escaped;
    };
    const Case roundTrips[] = {
        {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
        {"<>\"", "&lt;&gt;&quot;"},
        {"&lt;", "&amp;lt;"},
        {"&&", "&amp;&amp;"},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (const Case& c : roundTrips) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(XmlParser::Escape(c.plain), c.escaped);
        EXPECT_EQ(XmlParser::Unescape(c.escaped), c.plain);
    }
    // Only the five entities are decoded, each once.
    const Case decodeOnly[] = {
        {"&lt;", "&amp;lt;"},
        {"&#60; &nbsp;", "&#60; &nbsp;"},
        {"&amp", "&amp"},
    };
    for (const Case& c : decodeOnly) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(XmlParser::Unescape(c.escaped), c.plain);
    }
}

TEST(XmlParser, ChildReadThroughASecondParserIsDecodedTwice) {
    XmlParser whole;
    whole.SetDocument("<List><Item><Name>&amp;lt;</Name></Item></List>");
    XmlParser child;
    child.SetDocument(whole.GetElement("Item", 1));
    EXPECT_EQ(child.GetElementText("Name", 1), "<");
    EXPECT_EQ(whole.GetElementText("Name", 1), "&lt;");
}

TEST(XmlParser, SetDocumentReplacesTheDocument) {
    XmlParser parser;
    EXPECT_EQ(parser.CountElements("a"), 0);
    parser.SetDocument("<a>1</a>");
    EXPECT_EQ(parser.GetElementText("a", 1), "1");
    parser.SetDocument("<b>2</b>");
    EXPECT_EQ(parser.GetElementText("a", 1), "");
    EXPECT_EQ(parser.GetElementText("b", 1), "2");
}

// The reader remembers where the walk of a name stopped: questions in any order, for several
// names in turn, must give what a fresh reader gives for each question alone.
TEST(XmlParser, QuestionsInAnyOrderGiveWhatAFreshReaderGives) {
    const std::string document =
        "<R><Status>1</Status><StatusDescription>a</StatusDescription><Item><Item>n</Item></Item>"
        "<Status/><Item>2</Item><StatusDescription>b</StatusDescription><Status>3</Status>"
        "<Item/><StatusDescription>c &amp; d</StatusDescription></R>";
    struct Question {
        const char* name;
        int32_t index;
    };
    const Question questions[] = {
        {"Status", 2},
        {"Status", 3},
        {"Status", 1},
        {"StatusDescription", 2},
        {"Item", 3},
        {"Status", 3},
        {"StatusDescription", 1},
        {"Item", 1},
        {"Item", 2},
        {"Status", 4},
        {"StatusDescription", 3},
        {"R", 1},
        {"Status", 1},
        {"Item", 4},
        {"StatusDescription", 2},
        {"Status", 2},
    };
    XmlParser shared;
    shared.SetDocument(document);
    for (const Question& q : questions) {
        SCOPED_TRACE(std::string(q.name) + " " + std::to_string(q.index));
        XmlParser fresh;
        fresh.SetDocument(document);
        int32_t start = 0, end = 0, freshStart = 0, freshEnd = 0;
        EXPECT_EQ(shared.FindElement(q.name, q.index, start, end),
                  fresh.FindElement(q.name, q.index, freshStart, freshEnd));
        EXPECT_EQ(start, freshStart);
        EXPECT_EQ(end, freshEnd);
        EXPECT_EQ(shared.GetElementText(q.name, q.index), fresh.GetElementText(q.name, q.index));
        EXPECT_EQ(shared.CountElements(q.name), fresh.CountElements(q.name));
    }
    // A new document forgets every walk.
    shared.SetDocument("<Status>x</Status>");
    EXPECT_EQ(shared.GetElementText("Status", 1), "x");
    EXPECT_EQ(shared.GetElementText("Status", 2), "");
}

// Many opening tags of the name before the one ">" that ends them: each tag's kind is still
// read from that ">".
TEST(XmlParser, ManyTagsBeforeOneDistantCloseReadTheirKinds) {
    std::string document;
    for (int i = 0; i < 50; ++i) document += "<Status ";
    document += "/>";
    int32_t position = 0;
    EXPECT_EQ(XmlParser::FindTag(document, "Status", 0, position), XmlParser::TagSelfClosing);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(XmlParser::FindTag(document, "Status", 2, position), XmlParser::TagSelfClosing);
    EXPECT_EQ(position, 8);
    XmlParser parser;
    parser.SetDocument(document);
    EXPECT_EQ(parser.CountElements("Status"), 50);
}

// A hostile reply: a megabyte of elements read one by one, and long texts full of entities.
// Walking from the start for every element, or moving the rest of a text at every entity, takes
// minutes here; one walk takes milliseconds. The child is stopped at a generous CPU limit.
TEST(XmlParser, ReadingEveryElementOfAHugeDocumentIsOneWalk) {
    const shelftest::ChildEnd end = shelftest::RunWithCpuLimit(20, [] {
        std::string document = "<R>";
        for (int i = 0; i < 60000; ++i) {
            document += "<Status>" + std::to_string(i) + "</Status><StatusDescription>d" +
                        std::to_string(i) + "</StatusDescription>";
        }
        document += "<Text>";
        for (int i = 0; i < 100000; ++i) document += "&lt;";
        document += "</Text></R>";
        XmlParser parser;
        parser.SetDocument(document);
        const int32_t count = parser.CountElements("Status");
        bool ok = count == 60000;
        for (int32_t i = 1; ok && i <= count; ++i) {
            ok = parser.GetElementText("Status", i) == std::to_string(i - 1) &&
                 parser.GetElementText("StatusDescription", i) == "d" + std::to_string(i - 1);
        }
        return ok && parser.GetElementText("Text", 1) == std::string(100000, '<');
    });
    EXPECT_TRUE(end.exited && end.exitCode == 0) << end.Describe();
}

}  // namespace
