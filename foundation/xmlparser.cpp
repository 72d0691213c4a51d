#include "foundation/xmlparser.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "foundation/util_string.h"

namespace VorlaneLib {

namespace {

// Entities in the order both directions apply them; the ampersand first, so that escaping does
// not escape the ampersands of the entities it inserts.
struct Entity {
    const char* character;
    const char* reference;
};
constexpr Entity Entities[] = {
    {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"'", "&apos;"}, {"\"", "&quot;"},
};

// Positions are 32-bit; a document too long for them finds nothing past that range.
constexpr size_t MaxPosition = static_cast<size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

void XmlParser::SetDocument(const std::string& text) {
    document_ = text;
}

int32_t XmlParser::FindTag(const std::string& document, const std::string& name, int32_t from,
                           int32_t& position) {
    position = -1;
    if (name.empty()) return TagNone;
    size_t searchFrom = from < 0 ? 0 : static_cast<size_t>(from);
    while (searchFrom <= document.size()) {
        size_t at = document.find(name, searchFrom);
        if (at == std::string::npos || at > MaxPosition) return TagNone;
        const size_t after = at + name.size();
        searchFrom = at + 1;
        // A name at the very start has no "<" or "/" before it and one at the very end no ">"
        // after it: neither can be a tag.
        if (at == 0) continue;
        if (after >= document.size()) return TagNone;
        const char before = document[at - 1];
        const char next = document[after];
        if (before == '<' && (next == ' ' || next == '/' || next == '>')) {
            size_t close = document.find('>', after);
            // An opening tag that never ends: no later occurrence can end either.
            if (close == std::string::npos) return TagNone;
            position = static_cast<int32_t>(at - 1);
            return document[close - 1] == '/' ? TagSelfClosing : TagOpen;
        }
        if (before == '/' && next == '>') {
            // The "<" of the closing tag; -1 when the document starts with the "/".
            position = static_cast<int32_t>(at) - 2;
            return TagClose;
        }
    }
    return TagNone;
}

bool XmlParser::FindElement(const std::string& name, int32_t index, int32_t& start,
                            int32_t& end) const {
    start = -1;
    end = -1;
    if (document_.empty() || index < 1) return false;
    const int32_t nameLength = static_cast<int32_t>(std::min(name.size(), MaxPosition));
    int32_t counter = 1;
    int32_t from = 0;
    while (static_cast<size_t>(from) <= document_.size()) {
        int32_t tag = -1;
        int32_t kind = FindTag(document_, name, from, tag);
        if (kind == TagNone) return false;
        if (kind == TagClose) {
            // A closing tag without an opening tag before it.
            from = tag + 2 + nameLength;
            continue;
        }
        if (kind == TagSelfClosing) {
            if (counter == index) {
                start = tag;
                return true;
            }
            ++counter;
            from = tag + 1 + nameLength;
            continue;
        }
        // An opening tag: find its own closing tag, counting nested elements of the same name.
        int32_t depth = 0;
        int32_t inner = tag + 1 + nameLength;
        for (;;) {
            int32_t innerTag = -1;
            int32_t innerKind = FindTag(document_, name, inner, innerTag);
            if (innerKind == TagNone) return false;
            if (innerKind == TagOpen) {
                ++depth;
                inner = innerTag + 1 + nameLength;
            } else if (innerKind == TagSelfClosing) {
                inner = innerTag + 1 + nameLength;
            } else if (depth > 0) {
                --depth;
                inner = innerTag + 2 + nameLength;
            } else {
                if (counter == index) {
                    start = tag;
                    end = innerTag;
                    return true;
                }
                ++counter;
                from = innerTag + 2 + nameLength;
                break;
            }
        }
    }
    return false;
}

std::string XmlParser::GetElementText(const std::string& name, int32_t index) const {
    int32_t start = -1, end = -1;
    if (!FindElement(name, index, start, end) || end < 0) return std::string();
    size_t open = document_.find('>', static_cast<size_t>(start));
    if (open == std::string::npos || open + 1 > static_cast<size_t>(end)) return std::string();
    return Unescape(document_.substr(open + 1, static_cast<size_t>(end) - open - 1));
}

std::string XmlParser::GetElement(const std::string& name, int32_t index) const {
    int32_t start = -1, end = -1;
    if (!FindElement(name, index, start, end)) return std::string();
    size_t close = document_.find('>', static_cast<size_t>(end < 0 ? start : end));
    if (close == std::string::npos) return std::string();
    return Unescape(document_.substr(static_cast<size_t>(start), close - start + 1));
}

int32_t XmlParser::CountElements(const std::string& name) const {
    int32_t count = 0;
    int32_t start = -1, end = -1;
    while (count < std::numeric_limits<int32_t>::max() &&
           FindElement(name, count + 1, start, end)) {
        ++count;
    }
    return count;
}

std::string XmlParser::Escape(const std::string& text) {
    std::string result = text;
    for (const Entity& entity : Entities) {
        result = Util::ReplaceAll(result, entity.character, entity.reference);
    }
    return result;
}

std::string XmlParser::Unescape(const std::string& text) {
    std::string result = text;
    // "&amp;" last, so that "&amp;lt;" decodes to "&lt;" and not further.
    for (size_t i = 1; i < std::size(Entities); ++i) {
        result = Util::ReplaceAll(result, Entities[i].reference, Entities[i].character);
    }
    return Util::ReplaceAll(result, Entities[0].reference, Entities[0].character);
}

}  // namespace VorlaneLib
