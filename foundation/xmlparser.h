// Reads values out of small XML documents by element name. The document is kept as one narrow
// string and questions search it: no tree, no attributes, no namespaces, no comments or CDATA, no
// validation. Names are compared byte for byte. Reading the elements of one name in turn walks
// the document once (the object remembers where the last walk stopped), so one object is not
// shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VorlaneLib {

class XmlParser {
public:
    // Kinds of tag that FindTag reports.
    enum TagKind : int32_t {
        TagNone = 0,         // the name occurs nowhere further as a tag
        TagOpen = 1,         // "<name ...>"
        TagClose = 2,        // "</name>"
        TagSelfClosing = 3,  // "<name .../>"
    };

    XmlParser() = default;
    virtual ~XmlParser() = default;

    void SetDocument(const std::string& text);

    // The decoded inner text of the index-th element (from 1) of that name; empty when the
    // element is absent or self-closing.
    std::string GetElementText(const std::string& name, int32_t index) const;

    // The whole decoded element, from the "<" of its opening tag through the ">" of its closing
    // tag (of the tag itself when self-closing); empty when absent.
    std::string GetElement(const std::string& name, int32_t index) const;

    // The number of elements of that name that FindElement finds (nested elements of the same
    // name belong to the outer one).
    int32_t CountElements(const std::string& name) const;

    // Positions of the index-th element's opening (or self-closing) tag and of its closing tag
    // (-1 for a self-closing element); false with both -1 when there is no such element.
    bool FindElement(const std::string& name, int32_t index, int32_t& start, int32_t& end) const;

    // The next tag of that name at or after `from`: its kind, and in `position` the "<" of the
    // tag (-1 for TagNone). An occurrence of the name that cannot be a tag (part of a longer
    // name, at the very start or end of the document, with no ">" after it) is passed over.
    static int32_t FindTag(const std::string& document, const std::string& name, int32_t from,
                           int32_t& position);

    // The five characters & < > ' " as entities, and back.
    static std::string Escape(const std::string& text);
    static std::string Unescape(const std::string& text);

private:
    class TagScanner;

    // Walks the elements of the name in order up to the index-th: returns `index` with its
    // positions when it exists, otherwise the number of elements there are.
    int32_t Scan(const std::string& name, int32_t index, int32_t& start, int32_t& end) const;

    // Where the last walk of a name stopped: the element found and the position after it.
    // Questions are answered from there on when they ask for the same name and a later element.
    // A few names are remembered, so that reading pairs of elements in turn stays one walk.
    struct Walk {
        std::string name;
        int32_t index = 0;
        int32_t start = -1;
        int32_t end = -1;
        int32_t next = 0;
    };

    static constexpr size_t kRememberedWalks = 4;

    std::string document_;
    mutable std::vector<Walk> walks_;
};

}  // namespace VorlaneLib
