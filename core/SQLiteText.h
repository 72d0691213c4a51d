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
// The bytes that the hex digits of a text spell, as Util::HexDecode reads them: characters
// that are not hex digits are skipped and a last digit without a partner is dropped.
BinaryData hexDecode(const char* text);
std::string ansiToUtf8(const std::string& text);

}  // namespace sqlitetext
