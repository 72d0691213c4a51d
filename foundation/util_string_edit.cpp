// Text editing functions of the foundation library: case, escapes and line ends, splitting at a
// character and joining, URL decoding and query strings, registry path texts, long path names
// and random hex texts. Conversions, numbers and the other splits stay in util_string.cpp.
#include <boost/regex.hpp>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <stdexcept>

#include "foundation/util.h"
#include "foundation/util_string.h"

namespace Util {

namespace {

template <typename Text, typename Fold>
Text Folded(const Text& text, Fold fold) {
    Text result = text;
    for (auto& c : result) c = static_cast<typename Text::value_type>(fold(c));
    return result;
}

// The run-time library's narrow case functions take the byte as an unsigned char.
int LowerByte(char c) {
    return std::tolower(static_cast<unsigned char>(c));
}

int UpperByte(char c) {
    return std::toupper(static_cast<unsigned char>(c));
}

wchar_t LowerAsciiUnit(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The error the standard library gives for a position outside a text.
[[noreturn]] void ThrowInvalidPosition() {
    throw std::out_of_range("invalid string position");
}

}  // namespace

std::string ToLower(const std::string& text) {
    return Folded(text, LowerByte);
}

std::string ToUpper(const std::string& text) {
    return Folded(text, UpperByte);
}

std::wstring ToLower(const std::wstring& text) {
    return Folded(text, [](wchar_t c) { return std::towlower(static_cast<wint_t>(c)); });
}

std::wstring ToUpper(const std::wstring& text) {
    return Folded(text, [](wchar_t c) { return std::towupper(static_cast<wint_t>(c)); });
}

void ToLowerInPlace(char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text) *text = static_cast<char>(LowerByte(*text));
}

bool StringEquals(const std::wstring& first, const std::wstring& second, bool caseSensitive,
                  bool prefix) {
    const std::wstring a = caseSensitive ? first : Folded(first, LowerAsciiUnit);
    const std::wstring b = caseSensitive ? second : Folded(second, LowerAsciiUnit);
    if (prefix) return a.size() <= b.size() && b.compare(0, a.size(), a) == 0;
    return a == b;
}

std::string EscapeNewlines(const std::string& text) {
    return ReplaceAll(ReplaceAll(text, "\r", "\\r"), "\n", "\\n");
}

std::string UnescapeNewlines(const std::string& text) {
    return ReplaceAll(ReplaceAll(text, "\\r", "\r"), "\\n", "\n");
}

std::string EscapeCharacter(const std::string& text, char c) {
    return ReplaceAll(text, std::string(1, c), "\\" + std::string(1, c));
}

std::string UnescapeCharacter(const std::string& text, char c) {
    std::string result = text;
    size_t position = result.find('\\');
    while (position != std::string::npos) {
        if (c != '\0' && position + 1 >= result.size()) ThrowInvalidPosition();
        // A removed backslash leaves the byte after it at `position`: that byte is kept and
        // the search goes on behind it, so a doubled backslash becomes one.
        if (c == '\0' || result[position + 1] == c) result.erase(position, 1);
        position = result.find('\\', position + 1);
    }
    return result;
}

std::string NormalizeLineEnds(const std::string& text) {
    if (text.empty()) return text;
    static const boost::regex lineEnd("(?<!\\r)\\n|\\r(?!\\n)");
    return boost::regex_replace(text, lineEnd, "\r\n");
}

std::vector<std::string> SplitAtChar(const std::string& text, char c) {
    std::vector<std::string> items;
    size_t current = 0;
    for (;;) {
        const size_t found = text.find(c, current);
        // A separator at the very start of the text ends the search at once.
        if (found == std::string::npos || found == 0) break;
        items.push_back(text.substr(current, found - current));
        current = found + 1;
        if (current >= text.size()) break;
    }
    items.push_back(text.substr(current));
    return items;
}

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += separator;
        text += items[i];
    }
    return text;
}

std::string JoinWithChar(const std::vector<std::string>& items, char c) {
    std::string text;
    for (const std::string& item : items) {
        text += item;
        text += c;
    }
    return text;
}

bool ContainsSpace(const std::string& text) {
    return text.find(' ') != std::string::npos;
}

std::string UrlDecode(const std::string& text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%') {
            // A digit missing at the end of the text counts as 0: nothing past the text is read.
            const int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : 0;
            const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : 0;
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    return decoded;
}

void ParseQueryString(const std::string& text, std::map<std::string, std::string>& values) {
    for (const std::string& piece : SplitByChar(text, '&')) {
        const size_t equals = piece.find('=');
        if (equals == std::string::npos) continue;
        values[UrlDecode(piece.substr(0, equals))] = UrlDecode(piece.substr(equals + 1));
    }
}

std::string BuildQueryString(const std::map<std::string, std::string>& values) {
    std::string text;
    for (const auto& [name, value] : values) {
        if (!text.empty()) text += "&";
        text += name + "=" + value;
    }
    return text;
}

std::string AddHttpScheme(const std::string& text) {
    if (ToLower(text.substr(0, 7)) == "http://") return text;
    return "http://" + text;
}

void SplitHostPort(std::string& text, int* port) {
    *port = 0;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        *port = 80;
        return;
    }
    if (colon + 1 >= text.size()) ThrowInvalidPosition();
    if (text[colon + 1] == '/') {
        *port = 80;
        return;
    }
    *port = ParseDecimal(text.substr(colon + 1));
    text.erase(colon);
}

std::string RegistryRootName(HKEY root) {
    switch (root) {
        case HKEY_CLASSES_ROOT:
            return "HKCR";
        case HKEY_CURRENT_USER:
            return "HKCU";
        case HKEY_LOCAL_MACHINE:
            return "HKLM";
        case HKEY_USERS:
            return "HKU";
        default:
            return std::string();
    }
}

std::string RegistryKeyPath(HKEY root, const std::string& keyPath) {
    // Registry key names are separated by backslashes on every system: these are texts, not paths.
    std::string text = RegistryRootName(root);
    if (!text.empty()) text += "\\";
    std::string key = keyPath;
    if (!key.empty() && key.back() == '\\') key.pop_back();
    return text + key;
}

std::string RegistryValuePath(HKEY root, const std::string& keyPath, const std::string& valueName) {
    return RegistryKeyPath(root, keyPath) + ":" + valueName;
}

std::string GetLongPathName(const std::string& path) {
    // The path as a 4,096-byte buffer would hold it: up to its first zero byte, 4,095 at most.
    constexpr size_t kLongest = 4095;
    const std::string text = path.substr(0, path.find('\0'));
    return text.substr(0, kLongest);
}

std::string MakeRandomHexString(const std::string& text, uint32_t length) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string result = text;
    while (result.size() < length) result.push_back(HexDigitChar(std::rand() & 0xF, false));
    return result;
}

}  // namespace Util
