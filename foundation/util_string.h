// Text functions of the foundation library: code-page conversions, system messages, hex text,
// numbers and value texts, big-integer texts, printf-style texts, case, escapes and line ends,
// replace, split, join, trim, compare, URL encoding and decoding, query strings, registry path
// texts and date-time texts.
//
// A narrow std::string holds text in the ANSI code page (code page 0) unless it is said to be
// UTF-8; a std::wstring holds wide text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/binary_data.h"
#include "platform/time.h"

namespace CryptoPP {
class Integer;
}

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

// The same, cut to at most `capacity` bytes where a character ends: what a fixed buffer of
// `capacity` + 1 bytes (with its terminating zero) holds, without half a character at its end.
std::string ToNarrowStringAtMost(const std::wstring& text, uint32_t codePage, size_t capacity);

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

// Number and value texts.

// "%llu" of the value; with hex "0x" and 16 hex digits in the chosen case.
std::string NumberToString(uint64_t value, bool hex, bool upper);
// "0x%08X" or "0x%08x".
std::string ToHexString(uint32_t value, bool upper);
// The hex digit of 0 to 15 in the chosen case; "0" for every other value.
char HexDigitChar(int value, bool upper);
// "TRUE"/"FALSE" when upper, else "true"/"false"; any non-zero int is true.
std::string BoolToString(bool value, bool upper);
std::string BoolToString(int value, bool upper);
// The text lower-cased: exactly "true" is true, exactly "false" false, anything else (blanks
// included) the default.
bool ParseBool(const std::string& text, bool defaultValue);
// Below 1024 (negative counts included) "%d bytes" of the low 32 bits; else the short form of
// the 32-bit FormatByteSize, extended by the units TB, PB and EB.
std::string FormatByteSize(int64_t bytes);
// "N Byte(s)" with thousands separators; with withDecimals and above 1,024 bytes the value in
// KByte (up to 1,048,576 bytes) or MByte, rounded to two decimals. "s" is appended from 2 bytes.
std::string FormatSizeWithUnit(uint32_t bytes, bool withDecimals);
// "," before every group of three characters counted from the right, never at the front. Every
// character counts as a digit (a sign or point too).
std::string InsertThousandsSeparators(const std::string& digits);

// A 16-byte identifier in the platform's layout.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in the chosen case.
std::string GuidToString(const GUID& guid, bool upper);

// A safe-array record of our own, shaped like the platform's: the first dimension's bounds
// follow the header; `pvData` points at the elements.
struct SAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
};
struct SAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
// The header as "{cDims = ..., fFeatures = ..., cbElements = ..., cLocks = ..., pvData = 0x...,
// {count, lower bound}}" (the pointer as 16 upper-case hex digits); with withData and data
// present, a line feed and a hex dump of at most min(limit, element count) bytes, 16 per line,
// blocks of four separated by a blank, then a line feed. A null array gives "".
std::string SafeArrayToString(const SAFEARRAY* array, bool withData, uint32_t limit);

// The wide printf-style formatted text, of any length that memory allows. The format follows the
// C library's wide printf: "%ls" takes a wide text, "%s" a narrow one. A text that cannot be
// formatted (a narrow text that is not valid in the locale, a result past the C library's
// limit of INT_MAX units) throws 0xE100FFFC with the C library's error number; running out of
// memory throws 0xE100FFFD. A cut text is never returned.
std::wstring FormatStringW(const wchar_t* format, ...);

// Big-integer texts. The library's readers and writers take time that grows with the square of
// the length, so texts of more than kBigIntegerTextLimit characters and integers of more than
// kBigIntegerBitLimit bits (as many hex digits) are refused with 0xE100FFFC (EINVAL) before any
// work is done.
constexpr size_t kBigIntegerTextLimit = 65536;
constexpr size_t kBigIntegerBitLimit = 4 * kBigIntegerTextLimit;
// Decimal, with "-" for a negative value; lower-case hex without prefix.
std::string IntegerToDecimalString(const CryptoPP::Integer& value);
std::string IntegerToHexString(const CryptoPP::Integer& value);
// The text read by the big-integer library's reader (decimal unless it carries that reader's own
// base marks: a "0x" prefix, or an "h", "o" or "b" suffix; other characters are skipped), as hex.
std::string DecimalToHex(const std::string& text);
// "0x" and the text read as a hexadecimal number, as decimal.
std::string HexToDecimal(const std::string& text);

// Case. Narrow texts byte by byte through tolower/toupper, wide texts unit by unit through
// towlower/towupper.
std::string ToLower(const std::string& text);
std::string ToUpper(const std::string& text);
std::wstring ToLower(const std::wstring& text);
std::wstring ToUpper(const std::wstring& text);
// Lower-cases a NUL-terminated text in place; a null pointer is left alone.
void ToLowerInPlace(char* text);
// The narrow rule on wide texts; without caseSensitive only A-Z are folded.
bool StringEquals(const std::wstring& first, const std::wstring& second, bool caseSensitive,
                  bool prefix);

// Escapes and line ends.
// CR becomes backslash "r", then LF backslash "n"; Unescape the reverse.
std::string EscapeNewlines(const std::string& text);
std::string UnescapeNewlines(const std::string& text);
// A backslash before every occurrence of the character.
std::string EscapeCharacter(const std::string& text, char c);
// Removes the backslash before the character (so a doubled backslash becomes one when c is the
// backslash); with c 0 every backslash goes and the byte after it stays. With a non-zero c a text
// ending with a backslash throws std::out_of_range.
std::string UnescapeCharacter(const std::string& text, char c);
// Every LF without a CR before it and every CR without an LF after it becomes CR LF.
std::string NormalizeLineEnds(const std::string& text);

// Splitting and joining.
// The pieces between the separators, the last one also when empty: "a;b;" gives a, b and "";
// an empty text one empty item. A text beginning with the separator is one item, whole.
std::vector<std::string> SplitAtChar(const std::string& text, char c);
// The items with the separator between them; no items give "".
std::string Join(const std::vector<std::string>& items, const std::string& separator);
// Every item followed by the character, the last one too.
std::string JoinWithChar(const std::vector<std::string>& items, char c);
// True when the text holds a blank (0x20).
bool ContainsSpace(const std::string& text);

// URLs and query strings.
// "+" is a blank; "%" and the next two characters one byte (a non-hex character counts as 0; a
// digit missing at the end of the text counts as 0 too); every other byte is copied.
std::string UrlDecode(const std::string& text);
// Adds every "name=value" piece between "&" to the map, both URL-decoded; a piece without "="
// is skipped, a later name overwrites an earlier one, entries already in the map stay.
void ParseQueryString(const std::string& text, std::map<std::string, std::string>& values);
// "name=value" pairs in the map's order joined by "&", not encoded.
std::string BuildQueryString(const std::map<std::string, std::string>& values);
// The text, with "http://" in front unless it begins with it (in any case).
std::string AddHttpScheme(const std::string& text);
// Cuts ":port" off the text and stores the port (atoi; 0 when not a number). Without a ":" or
// when the last one starts "://", the port is 80 and the text stays. A text whose last ":" is its
// last character throws std::out_of_range.
void SplitHostPort(std::string& text, int* port);

// Registry path texts, for messages and logs: nothing is opened. The predefined root keys.
using HKEY = uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
// "HKCR", "HKCU", "HKLM", "HKU"; "" for any other key.
std::string RegistryRootName(HKEY root);
// The root's short name, a backslash (none when the name is empty), the key path without one
// trailing backslash.
std::string RegistryKeyPath(HKEY root, const std::string& keyPath);
// RegistryKeyPath, ":", the value name.
std::string RegistryValuePath(HKEY root, const std::string& keyPath, const std::string& valueName);

// Others.
// The path as it is, cut to 4,095 bytes (and at a zero byte): this system has no short names.
std::string GetLongPathName(const std::string& path);
// The text extended with lower-case hex digits from the run-time library's generator, reseeded
// with the time in seconds, until it is `length` long. Not for secrets: two calls in the same
// second give the same digits.
std::string MakeRandomHexString(const std::string& text, uint32_t length);

}  // namespace Util
