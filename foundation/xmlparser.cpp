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

// Finds the tags of one name in one document. It remembers the last ">" it looked for, so that
// many tags before one distant ">" do not each search the document up to it again.
class XmlParser::TagScanner {
public:
    TagScanner(const std::string& document, const std::string& name)
        : document_(document), name_(name) {}

    int32_t Next(int32_t from, int32_t& position) {
        position = -1;
        if (name_.empty()) return TagNone;
        size_t searchFrom = from < 0 ? 0 : static_cast<size_t>(from);
        while (searchFrom <= document_.size()) {
            const size_t at = document_.find(name_, searchFrom);
            if (at == std::string::npos || at > MaxPosition) return TagNone;
            const size_t after = at + name_.size();
            searchFrom = at + 1;
            // A name at the very start has no "<" or "/" before it and one at the very end no
            // ">" after it: neither can be a tag.
            if (at == 0) continue;
            if (after >= document_.size()) return TagNone;
            const char before = document_[at - 1];
            const char next = document_[after];
            if (before == '<' && (next == ' ' || next == '/' || next == '>')) {
                const size_t close = CloseAfter(after);
                // An opening tag that never ends: no later occurrence can end either.
                if (close == std::string::npos) return TagNone;
                position = static_cast<int32_t>(at - 1);
                return document_[close - 1] == '/' ? TagSelfClosing : TagOpen;
            }
            if (before == '/' && next == '>') {
                // The "<" of the closing tag; -1 when the document starts with the "/".
                position = static_cast<int32_t>(at) - 2;
                return TagClose;
            }
        }
        return TagNone;
    }

private:
    // The first ">" at or after `from`. A range [closeFrom_, closeAt_) holds no ">", so any
    // question inside it has the same answer.
    size_t CloseAfter(size_t from) {
        if (!known_ || from < closeFrom_ || (closeAt_ != std::string::npos && from > closeAt_)) {
            closeFrom_ = from;
            closeAt_ = document_.find('>', from);
            known_ = true;
        }
        return closeAt_;
    }

    const std::string& document_;
    const std::string& name_;
    bool known_ = false;
    size_t closeFrom_ = 0;
    size_t closeAt_ = std::string::npos;
};

void XmlParser::SetDocument(const std::string& text) {
    document_ = text;
    walks_.clear();
}

int32_t XmlParser::FindTag(const std::string& document, const std::string& name, int32_t from,
                           int32_t& position) {
    return TagScanner(document, name).Next(from, position);
}

int32_t XmlParser::Scan(const std::string& name, int32_t index, int32_t& start,
                        int32_t& end) const {
    start = -1;
    end = -1;
    // Elements are numbered in document order: a question for a later element of the name that
    // was walked last goes on from where that walk ended, so reading every element in turn walks
    // the document once.
    int32_t counter = 1;
    int32_t from = 0;
    auto walk = std::find_if(walks_.begin(), walks_.end(),
                             [&](const Walk& candidate) { return candidate.name == name; });
    if (walk != walks_.end() && walk->index <= index) {
        if (walk->index == index) {
            start = walk->start;
            end = walk->end;
            return index;
        }
        counter = walk->index + 1;
        from = walk->next;
    }
    const int32_t nameLength = static_cast<int32_t>(std::min(name.size(), MaxPosition));
    TagScanner scanner(document_, name);
    auto found = [&](int32_t tagStart, int32_t tagEnd, int32_t next) {
        if (walk == walks_.end()) {
            if (walks_.size() == kRememberedWalks) walks_.erase(walks_.begin());
            walk = walks_.insert(walks_.end(), Walk{name});
        }
        *walk = Walk{name, counter, tagStart, tagEnd, next};
        start = tagStart;
        end = tagEnd;
        return counter;
    };
    while (static_cast<size_t>(from) <= document_.size()) {
        int32_t tag = -1;
        const int32_t kind = scanner.Next(from, tag);
        if (kind == TagNone) break;
        if (kind == TagClose) {
            // A closing tag without an opening tag before it.
            from = tag + 2 + nameLength;
            continue;
        }
        if (kind == TagSelfClosing) {
            if (counter == index) return found(tag, -1, tag + 1 + nameLength);
            ++counter;
            from = tag + 1 + nameLength;
            continue;
        }
        // An opening tag: find its own closing tag, counting nested elements of the same name.
        int32_t depth = 0;
        int32_t inner = tag + 1 + nameLength;
        for (;;) {
            int32_t innerTag = -1;
            const int32_t innerKind = scanner.Next(inner, innerTag);
            if (innerKind == TagNone) return counter - 1;
            if (innerKind == TagOpen) {
                ++depth;
                inner = innerTag + 1 + nameLength;
            } else if (innerKind == TagSelfClosing) {
                inner = innerTag + 1 + nameLength;
            } else if (depth > 0) {
                --depth;
                inner = innerTag + 2 + nameLength;
            } else {
                if (counter == index) return found(tag, innerTag, innerTag + 2 + nameLength);
                ++counter;
                from = innerTag + 2 + nameLength;
                break;
            }
        }
    }
    return counter - 1;
}

bool XmlParser::FindElement(const std::string& name, int32_t index, int32_t& start,
                            int32_t& end) const {
    start = -1;
    end = -1;
    if (document_.empty() || index < 1) return false;
    return Scan(name, index, start, end) == index && start >= 0;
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
    if (document_.empty()) return 0;
    int32_t start = -1, end = -1;
    return Scan(name, std::numeric_limits<int32_t>::max(), start, end);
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
