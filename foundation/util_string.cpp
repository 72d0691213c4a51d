/*
 * Converts text between code pages and wide text through the platform's conversion calls, and
 * throws VorlaneLib::ThrowError with the system's last error when a call fails. The byte-buffer,
 * ANSI/UTF-8 and length-capped forms are all built on ToWideString and ToNarrowString. The rest
 * formats system messages, hex, numbers, byte sizes, printf-style texts, replace, split, trim,
 * compare, URL encoding and fixed-position date-time texts. FormatString is the shared formatter
 * behind the number, byte-size and date-time texts. No state is shared except read-only digit and
 * unit tables.
 */
#include "foundation/util_string.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <stdexcept>

#include "foundation/errorhandler.h"
#include "platform/codepage.h"
#include "platform/syserror.h"

namespace {

// Failure places of the conversions.
constexpr const char* kSource = "util_string.cpp";
constexpr int32_t kLineWideToNarrowLength = 522;
constexpr int32_t kLineWideToNarrowConvert = 537;
constexpr int32_t kLineNarrowToWideLength = 554;
constexpr int32_t kLineNarrowToWideConvert = 567;

// Reads the system error before doing anything else, so the error reported is the one left by the
// conversion call that just failed.
[[noreturn]] void ThrowConversionError(int32_t line) {
    int32_t error = platform::LastError();
    VorlaneLib::ThrowError(VorlaneCode::SystemCall, error, kSource, line);
}

}  // namespace

namespace Util {

std::wstring ToWideString(const std::string& text, uint32_t codePage) {
    if (text.empty()) return std::wstring();
    int count = static_cast<int>(text.size());
    // The first call passes no buffer and asks only for the length; a result of 0 means the
    // conversion failed.
    int length = platform::MultiByteToWideChar(codePage, text.data(), count, nullptr, 0);
    if (length == 0) ThrowConversionError(kLineNarrowToWideLength);
    // One more unit than the length, so there is room for the terminating zero written below; the
    // second call is given that capacity.
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    int written =
        platform::MultiByteToWideChar(codePage, text.data(), count, buffer.data(), length + 1);
    if (written == 0) ThrowConversionError(kLineNarrowToWideConvert);
    // The text may hold a converted zero. For "ab\0c", length is 4 and wcslen then keeps only
    // "ab".
    buffer[static_cast<size_t>(length)] = L'\0';
    // Read as a NUL-terminated text: a converted zero ends it.
    buffer.resize(std::wcslen(buffer.c_str()));
    return buffer;
}

std::string ToNarrowString(const std::wstring& text, uint32_t codePage) {
    if (text.empty()) return std::string();
    int count = static_cast<int>(text.size());
    int length = platform::WideCharToMultiByte(codePage, text.data(), count, nullptr, 0);
    if (length == 0) ThrowConversionError(kLineWideToNarrowLength);
    // One spare byte, as in ToWideString. The resize below cuts back to `length` rather than to
    // the first zero, which keeps embedded zero bytes.
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    int written =
        platform::WideCharToMultiByte(codePage, text.data(), count, buffer.data(), length + 1);
    if (written == 0) ThrowConversionError(kLineWideToNarrowConvert);
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}

std::string ToNarrowStringAtMost(const std::wstring& text, uint32_t codePage, size_t capacity) {
    // Fast path: when the text has no more units than `capacity`, the whole conversion may already
    // fit. A unit count above `capacity` can never fit, since every character takes at least one
    // byte.
    if (text.size() <= capacity) {
        std::string whole = ToNarrowString(text, codePage);
        if (whole.size() <= capacity) return whole;
    }
    // The longest run of whole characters whose narrow form fits. Every character takes at
    // least one byte, so no more than `capacity` of them can; a code page's characters differ
    // in length, so the run is found by halving.
    size_t low = 0;
    size_t high = std::min(text.size(), capacity);
    std::string best;
    while (low < high) {
        // Rounds the midpoint up so that `low = middle` always makes progress; with low 0 and high
        // 1 the midpoint is 1, not 0. Example: capacity 3 and two characters of 2 bytes each in
        // UTF-8. middle 1 gives 2 bytes, which fits, so low is 1. middle 2 gives 4 bytes, too
        // many, so high is 1. The result is the first character.
        const size_t middle = (low + high + 1) / 2;
        std::string candidate = ToNarrowString(text.substr(0, middle), codePage);
        if (candidate.size() <= capacity) {
            low = middle;
            best = std::move(candidate);
        } else {
            high = middle - 1;
        }
    }
    // Empty when not even one character fits, for example with capacity 0.
    return best;
}

namespace {

// Messages are kept to the size of the system's 4,096-unit message buffer.
constexpr size_t kMessageBufferSize = 4096;

// Fetches the module's message as UTF-8 and widens it. An empty message, a failed conversion or a
// text of 4,096 units or more gives false.
bool MessageWide(uint32_t number, const void* module, std::wstring& out) {
    std::string utf8 = platform::ModuleErrorText(module, number);
    if (utf8.empty()) return false;
    if (!platform::MultiByteToWide(platform::CodePageUtf8, utf8.data(), utf8.size(), out)) {
        return false;
    }
    if (out.size() >= kMessageBufferSize) {
        // Cleared so that a caller who ignores the false result still gets no oversized text.
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

// The ANSI form narrows the wide message again and applies the same 4,096 limit to its bytes,
// since an ANSI text can be longer than its wide form.
std::string FormatErrorMessage(uint32_t number, const void* module) {
    std::wstring wide;
    if (!MessageWide(number, module, wide)) return std::string();
    std::string narrow;
    if (!platform::WideToMultiByte(platform::CodePageAnsi, wide.data(), wide.size(), narrow)) {
        return std::string();
    }
    if (narrow.size() >= kMessageBufferSize) return std::string();
    return narrow;
}

std::wstring FormatErrorMessageW(uint32_t number, const void* module) {
    std::wstring wide;
    if (!MessageWide(number, module, wide)) return std::wstring();
    return wide;
}

}  // namespace Util

namespace Util {

std::wstring MultiByteToWide(const BinaryData& bytes, uint32_t codePage) {
    return ToWideString(bytes.ToString(), codePage);
}

BinaryData WideToMultiByte(const std::wstring& text, uint32_t codePage) {
    return BinaryData(ToNarrowString(text, codePage));
}

// Goes through wide text, so a failure on either side throws as ToWideString or ToNarrowString
// does.
BinaryData AnsiToUtf8(const std::string& text) {
    return WideToMultiByte(ToWideString(text, CodePageAnsi), CodePageUtf8);
}

std::string Utf8ToAnsi(const BinaryData& bytes) {
    return ToNarrowString(MultiByteToWide(bytes, CodePageUtf8), CodePageAnsi);
}

// The high nibble first, then the low one: byte 0xAB gives "AB" or "ab". A count of 0 gives "".
std::string BytesToHex(const void* bytes, uint32_t count, bool upper) {
    if (bytes == nullptr) return std::string();
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(static_cast<size_t>(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        text.push_back(digits[in[i] >> 4]);
        text.push_back(digits[in[i] & 0x0F]);
    }
    return text;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Every non-hex character reads as 0, so "G1" gives the byte 0x01.
    return 0;
}

// Pads a copy, so "ABC" is read as "ABC0" and gives the bytes 0xAB and 0xC0.
uint32_t HexToBytes(const std::string& text, unsigned char* out, uint32_t capacity) {
    if (out == nullptr) return 0;
    std::string digits = text;
    if (digits.size() % 2 != 0) digits.push_back('0');
    size_t pairs = digits.size() / 2;
    // Checked before any write, so a buffer that is too small is left untouched.
    if (capacity < pairs) return 0;
    for (size_t i = 0; i < pairs; ++i) {
        out[i] = static_cast<unsigned char>(HexDigitValue(digits[2 * i]) * 16 +
                                            HexDigitValue(digits[2 * i + 1]));
    }
    return static_cast<uint32_t>(pairs);
}

std::string NumberToString(int32_t value, bool hex, bool upper) {
    if (!hex) return FormatString("%d", value);
    // Cast to unsigned so a negative value shows its bit pattern: -1 gives "0xFFFFFFFF".
    return FormatString(upper ? "0x%08X" : "0x%08x", static_cast<uint32_t>(value));
}

namespace {

// The short byte-size form: three significant digits in the largest unit that keeps the value
// below 1000 (so 1000 KB already shows as "0.97 MB"), the value cut, not rounded, to the shown
// precision. Counted in whole numbers, so exact multiples of a unit never fall below their digit.
std::string ShortByteSize(uint64_t bytes) {
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // 128 bits, so 1000 times the largest unit (1024 to the sixth power) and `bytes * scale`
    // cannot overflow.
    unsigned __int128 unit = 1024;
    size_t index = 0;
    // Stops at the last unit, so even the largest values stay in EB. 1,024,000 bytes is exactly
    // 1000 KB and moves on to MB.
    while (index + 1 < std::size(units) && bytes >= 1000 * unit) {
        unit *= 1024;
        ++index;
    }
    int decimals = bytes < 10 * unit ? 2 : bytes < 100 * unit ? 1 : 0;
    uint64_t scale = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
    // Example: 1,536 bytes with unit 1024 has 2 decimals and scale 100, so shown is 153,600 / 1024
    // = 150, printed as "1.50 KB". 1,024,000 bytes in MB gives 97, printed as "0.97 MB".
    const uint64_t shown =
        static_cast<uint64_t>(bytes * static_cast<unsigned __int128>(scale) / unit);
    if (decimals == 0)
        return FormatString("%llu %s", static_cast<unsigned long long>(shown), units[index]);
    // "%0*llu" pads the fraction to `decimals` digits, so shown 105 prints as "1.05" and not
    // "1.5".
    return FormatString("%llu.%0*llu %s", static_cast<unsigned long long>(shown / scale), decimals,
                        static_cast<unsigned long long>(shown % scale), units[index]);
}

}  // namespace

std::string FormatByteSize(uint32_t bytes) {
    if (bytes < 1024) return FormatString("%d bytes", static_cast<int>(bytes));
    return ShortByteSize(bytes);
}

std::string FormatByteSize(int64_t bytes) {
    if (bytes < 1024)
        return FormatString("%d bytes", static_cast<int32_t>(static_cast<uint32_t>(bytes)));
    return ShortByteSize(static_cast<uint64_t>(bytes));
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The length is measured with a copy of the argument list, because a va_list consumed by
    // vsnprintf cannot be used again for the second call.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Ten bytes of spare room beyond the measured length; when the measurement fails, a 9-byte
    // buffer is used.
    size_t size = length < 0 ? 9 : static_cast<size_t>(length) + 10;
    std::string buffer(size, '\0');
    std::vsnprintf(buffer.data(), size, format, args);
    va_end(args);
    // Trimmed to the first zero, which drops the spare bytes.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    // Built in one pass into a new text: replacing in place would move the rest of the text at
    // every match, quadratic in a long text with many matches.
    std::string result;
    size_t position = 0;
    for (;;) {
        const size_t found = text.find(from, position);
        if (found == std::string::npos) break;
        // Memory is reserved only once a first match is found; a text without matches allocates
        // nothing.
        if (result.empty()) result.reserve(text.size());
        result.append(text, position, found - position);
        result += to;
        position = found + from.size();
    }
    // Only reached with position 0 when nothing matched, because each match moves the position
    // past a non-empty `from`.
    if (position == 0) return text;
    result.append(text, position, std::string::npos);
    return result;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        size_t found = text.find(separator, start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        // The search continues after the separator, so matches never overlap. ",,," split at ",,"
        // gives "" and ",".
        start = found + separator.size();
    }
}

std::vector<std::string> SplitByString(const std::string& text, const std::string& separator) {
    return Split(text, separator);
}

std::vector<std::string> SplitByChar(const std::string& text, char separator) {
    return Split(text, std::string(1, separator));
}

std::string Trim(const std::string& text, char c) {
    size_t begin = text.find_first_not_of(c);
    // A text made only of `c` gives an empty text.
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(c);
    return text.substr(begin, end - begin + 1);
}

std::string RemoveLastNewline(const std::string& text) {
    size_t n = text.size();
    if (n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n') return text.substr(0, n - 2);
    if (n >= 1 && (text[n - 1] == '\n' || text[n - 1] == '\r')) return text.substr(0, n - 1);
    return text;
}

namespace {

std::string LowerAscii(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

bool StringEquals(const std::string& first, const std::string& second, bool caseSensitive,
                  bool prefix) {
    std::string a = caseSensitive ? first : LowerAscii(first);
    std::string b = caseSensitive ? second : LowerAscii(second);
    // The second's first a.size() bytes are compared with the first, and the size check refuses a
    // second that is shorter. An empty first is a prefix of every text.
    if (prefix) return b.compare(0, a.size(), a) == 0 && a.size() <= b.size();
    return a == b;
}

std::string UrlEncode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string encoded;
    // Works byte by byte, so every byte of a multi-byte UTF-8 character is encoded on its own: "a
    // b/" gives "a+b%2F".
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            encoded.push_back('+');
        } else if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                   (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                   byte == '_') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[byte >> 4]);
            encoded.push_back(digits[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string FormatDateTime(const SYSTEMTIME& time, int format) {
    unsigned year = time.wYear, month = time.wMonth, day = time.wDay, hour = time.wHour;
    unsigned minute = time.wMinute, second = time.wSecond, ms = time.wMilliseconds;
    unsigned weekday = time.wDayOfWeek;
    switch (format) {
        case 0:
            // Nineteen digits: milliseconds in three, day of week in two at the end. These are the
            // positions ParseDateTime reads.
            return FormatString("%04u%02u%02u%02u%02u%02u%03u%02u", year, month, day, hour, minute,
                                second, ms, weekday);
        case 1:
            return FormatString("%04u/%02u/%02u %02u:%02u:%02u %03u", year, month, day, hour,
                                minute, second, ms);
        case 2:
            return FormatString("%04u/%02u/%02u %02u:%02u:%02u", year, month, day, hour, minute,
                                second);
        case 3:
            return FormatString("%04u%02u%02u%02u%02u%02u", year, month, day, hour, minute, second);
        default:
            return std::string();
    }
}

namespace {

// One field: the piece at `position`, cut short where the text ends, read like atoi.
uint16_t Field(const std::string& text, size_t position, size_t length) {
    // A position past the end throws. A position exactly at the end gives an empty piece, which
    // reads as 0. A 9-character text reads one hour digit at position 8 and throws at the minute
    // field.
    if (position > text.size()) throw std::out_of_range("invalid string position");
    return static_cast<uint16_t>(std::atoi(text.substr(position, length).c_str()));
}

}  // namespace

SYSTEMTIME ParseDateTime(const std::string& text, int format) {
    SYSTEMTIME time{};
    // Every other format, and an empty text, returns the zero-initialized record.
    if (text.empty() || (format != 0 && format != 3)) return time;
    time.wYear = Field(text, 0, 4);
    time.wMonth = Field(text, 4, 2);
    time.wDay = Field(text, 6, 2);
    time.wHour = Field(text, 8, 2);
    time.wMinute = Field(text, 10, 2);
    time.wSecond = Field(text, 12, 2);
    if (format == 0) {
        time.wMilliseconds = Field(text, 14, 3);
        time.wDayOfWeek = Field(text, 17, 2);
    }
    return time;
}

}  // namespace Util
