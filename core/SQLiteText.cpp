// The text forms of the core's database code: UTF-8 checks and cuts, code-page conversions of
// record fields, the hex digits of sealed values, and the public field operations built on them.
// Connections live in SQLiteLib.cpp, the loaders in LibraryRecords.cpp.

#include "core/SQLiteText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/SQLiteLib.h"
#include "core/myCrypt.h"
#include "foundation/util_string.h"
#include "platform/codepage.h"

namespace sqlitetext {

std::wstring utf8ToWide(const std::string& text) {
    return Util::ToWideString(text, kCodePageUtf8);
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF): such a text comes out of a UTF-8 to UTF-8 conversion unchanged.
bool isWellFormedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

// The length of a UTF-8 text cut as cutUtf8Field cuts it.
std::size_t utf8FieldLength(const char* text, std::size_t width) {
    const std::size_t size = std::strlen(text);
    const std::size_t limit = width > 0 ? width - 1 : 0;
    if (size <= limit) {
        return size;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

// UTF-8 to the ANSI code page, in place; `ansiCodePage` is the number that the ANSI code page
// stands for, looked up once by the caller.
void utf8ToAnsi(std::string& text, uint32_t ansiCodePage) {
    if (isAscii(text)) {
        return;  // the same bytes in every code page the system knows
    }
    if (ansiCodePage == kCodePageUtf8 && isWellFormedUtf8(text)) {
        return;
    }
    text = Util::ToNarrowString(Util::ToWideString(text, kCodePageUtf8), kCodePageAnsi);
}

// The value of each character as a hex digit, -1 for a character that is none: every sealed
// time of the library passes through here at start-up.
constexpr std::array<int8_t, 256> kHexValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<int8_t>(10 + i);
        values['A' + i] = static_cast<int8_t>(10 + i);
    }
    return values;
}();

namespace {

int hexValue(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
}

// Gathers the bytes that the hex digits of `text` spell into `bytes`, which has room for
// `room` of them; false as soon as the digits spell more, the rest of the text unread.
bool gatherHexBytes(const char* text, unsigned char* bytes, std::size_t room, std::size_t& count) {
    count = 0;
    int high = -1;
    for (; *text != '\0'; ++text) {
        const int value = hexValue(*text);
        if (value < 0) {
            continue;
        }
        if (high < 0) {
            high = value;
        } else if (count == room) {
            return false;
        } else {
            bytes[count++] = static_cast<unsigned char>(high * 16 + value);
            high = -1;
        }
    }
    return true;
}

}  // namespace

bool sealedFieldEnvelope(const char* text, std::size_t width, BinaryData& envelope) {
    const std::size_t room = myCrypt::maxEnvelopeLength(width > 0 ? width - 1 : 0);
    // The loaders open one sealed value per content at start-up: the bytes of a field of the
    // usual width are gathered on the stack.
    unsigned char local[myCrypt::maxEnvelopeLength(kFieldWidth - 1)];
    std::vector<unsigned char> large(room > sizeof local ? room : 0);
    unsigned char* bytes = room > sizeof local ? large.data() : local;
    std::size_t count = 0;
    if (!gatherHexBytes(text, bytes, room, count)) {
        return false;
    }
    envelope = count == 0 ? BinaryData() : BinaryData(bytes, static_cast<uint32_t>(count));
    return true;
}

std::string ansiToUtf8(const std::string& text) {
    if (isAscii(text)) {
        return text;
    }
    return Util::ToNarrowString(Util::ToWideString(text, kCodePageAnsi), kCodePageUtf8);
}

}  // namespace sqlitetext

using namespace sqlitetext;

// ---------------------------------------------------------------------------------------------
// Field limits and field operations

void cutUtf8Field(std::string& text, std::size_t width) {
    std::size_t limit = width > 0 ? width - 1 : 0;
    if (text.size() <= limit) {
        return;
    }
    std::size_t end = limit;
    // Step back over continuation bytes so that no sequence is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
}

void cutAnsiField(std::string& text, std::size_t width) {
    std::size_t limit = width > 0 ? width - 1 : 0;
    if (text.size() <= limit) {
        return;
    }
    // The longest prefix of whole characters whose narrow form fits.
    text =
        Util::ToNarrowStringAtMost(Util::ToWideString(text, kCodePageAnsi), kCodePageAnsi, limit);
}

void toAnsiInPlace(std::string& field, std::size_t width) {
    if (field.empty()) {
        return;
    }
    cutUtf8Field(field, width);
    utf8ToAnsi(field, platform::AnsiCodePage());
    cutAnsiField(field, width);
}

void decryptField(std::string& field, int32_t number, std::size_t width) {
    if (field.empty()) {
        return;
    }
    BinaryData envelope;
    if (!sealedFieldEnvelope(field.c_str(), width, envelope)) {
        throw std::runtime_error("sealed value longer than the envelope of any text its field keeps");
    }
    std::string plain = myCrypt::decryptWithFallback(envelope, number);
    cutUtf8Field(plain, width);
    field = std::move(plain);
}
