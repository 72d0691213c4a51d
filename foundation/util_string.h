// Text functions of the foundation library: code-page conversions, system messages, hex text,
// numbers, printf-style texts, replace, split, trim, compare, URL encoding and date-time texts.
//
// A narrow std::string holds text in the ANSI code page (code page 0) unless it is said to be
// UTF-8; a std::wstring holds wide text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/binary_data.h"
#include "platform/time.h"

namespace Util {

// Code pages the system passes: 0 is the ANSI code page, 65001 UTF-8.
constexpr uint32_t CodePageAnsi = 0;
constexpr uint32_t CodePageUtf8 = 65001;

// Narrow text in a code page to wide text. An empty text gives an empty result without asking
// the system; a text with a zero byte gives the characters before it. A code page the system
// does not know throws 0xE100FFF1 with the system error.
std::wstring ToWideString(const std::string& text, uint32_t codePage);

// Wide text to narrow text in a code page; embedded NUL characters are kept as zero bytes.
std::string ToNarrowString(const std::wstring& text, uint32_t codePage);

// The message text for an error number: the system's messages when `module` is null, else the
// message table of that module. The text keeps its trailing line end; a number without a
// message gives an empty text. Never throws.
std::string FormatErrorMessage(uint32_t number, const void* module);
std::wstring FormatErrorMessageW(uint32_t number, const void* module);

// The byte-buffer forms of the two conversions; they fail like ToWideString and ToNarrowString.
std::wstring MultiByteToWide(const BinaryData& bytes, uint32_t codePage);
BinaryData WideToMultiByte(const std::wstring& text, uint32_t codePage);

// ANSI text to UTF-8 bytes, and back.
BinaryData AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const BinaryData& bytes);

// Two hex digits per byte ("%02X" or "%02x"), no separators; a null pointer gives "".
std::string BytesToHex(const void* bytes, uint32_t count, bool upper);

// The value of one hex digit; 0 for "0" and for every character that is not a hex digit.
int HexDigitValue(char c);

// Writes the bytes of a hex text (odd length read as if "0" followed) into `out`; returns the
// number of bytes, or 0 (writing nothing) when `out` is null or smaller than needed.
uint32_t HexToBytes(const std::string& text, unsigned char* out, uint32_t capacity);

// "%d", or "0x%08X" / "0x%08x" when hex.
std::string NumberToString(int32_t value, bool hex, bool upper);

// "N bytes" below 1024; from 1024 on the short form with three significant digits and the unit
// KB, MB or GB ("1.00 KB", "10.0 KB", "100 KB"), cut, not rounded.
std::string FormatByteSize(uint32_t bytes);

// The printf-style formatted text, of any length.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every occurrence of `from` replaced by `to`, left to right; the search goes on after the
// inserted text, so replacements never overlap. An empty `from` changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// The pieces between separators ("a," gives "a" and ""); an empty text gives no pieces; an
// empty separator gives the whole text as one piece.
std::vector<std::string> Split(const std::string& text, const std::string& separator);
std::vector<std::string> SplitByString(const std::string& text, const std::string& separator);
std::vector<std::string> SplitByChar(const std::string& text, char separator);

// The text without the character at either end (all leading, then all trailing occurrences).
std::string Trim(const std::string& text, char c);

// The text without one trailing line end: "\r\n", else a single "\n" or "\r".
std::string RemoveLastNewline(const std::string& text);

// Equal texts, or with `prefix` the second beginning with the whole first; without
// `caseSensitive` A-Z compare equal to a-z.
bool StringEquals(const std::string& first, const std::string& second, bool caseSensitive,
                  bool prefix);

// Form encoding: blank "+", A-Z a-z 0-9 * - . _ as they are, every other byte "%XX".
std::string UrlEncode(const std::string& text);

// Date-time texts. Format 0 "%04u%02u%02u%02u%02u%02u%03u%02u" (year, month, day, hour, minute,
// second, milliseconds, day of week), 1 "%04u/%02u/%02u %02u:%02u:%02u %03u",
// 2 "%04u/%02u/%02u %02u:%02u:%02u", 3 "%04u%02u%02u%02u%02u%02u"; any other format gives "".
std::string FormatDateTime(const SYSTEMTIME& time, int format);

// Reads formats 0 and 3 from their fixed positions (atoi of each piece); every other format and
// an empty text give all fields 0. A non-empty text too short for its format's last field
// throws std::out_of_range.
SYSTEMTIME ParseDateTime(const std::string& text, int format);

}  // namespace Util
