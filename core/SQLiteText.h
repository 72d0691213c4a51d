// The text forms that the SQLite rooms share: UTF-8 checks and cuts, the code-page steps of the
// loaders and the hex digits of sealed values. Internal to the core's database code; the public
// field operations are declared in SQLiteLib.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/binary_data.h"

namespace sqlitetext {

constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf8 = 65001;

std::wstring utf8ToWide(const std::string& text);
bool isAscii(std::string_view text);
// True when the text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF): such a text comes out of a UTF-8 to UTF-8 conversion unchanged.
bool isWellFormedUtf8(std::string_view text);
// The length of a UTF-8 text cut as cutUtf8Field cuts it.
std::size_t utf8FieldLength(const char* text, std::size_t width);
// UTF-8 to the ANSI code page, in place; `ansiCodePage` is the number that the ANSI code page
// stands for, looked up once by the caller.
void utf8ToAnsi(std::string& text, uint32_t ansiCodePage);
// The envelope that the hex text of a sealed field spells, read as Util::HexDecode reads hex
// (characters that are not hex digits are skipped, a last digit without a partner is dropped),
// or false when it would be longer than the envelope of any plaintext that a field of `width`
// keeps (width - 1 bytes). Such a value is damaged: it is read only as far as that length, and no
// password is tried on it, so a damaged value of any size costs what one of normal size costs.
bool sealedFieldEnvelope(const char* text, std::size_t width, BinaryData& envelope);
std::string ansiToUtf8(const std::string& text);

}  // namespace sqlitetext
