// Value texts of the foundation library: 64-bit numbers, hex digits, booleans, sizes with units,
// GUIDs, safe arrays, wide printf texts and big-integer texts. The 32-bit number and byte-size
// texts and the narrow printf texts stay in util_string.cpp.
#include <cryptopp/integer.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <sstream>

#include "foundation/binary_data.h"
#include "foundation/errorhandler.h"
#include "foundation/util_string.h"

namespace {

// Published error locations of the value texts: fixed numbers that logs and callers match.
constexpr const char* kSource = "util_string.cpp";
constexpr int32_t kLineBigIntegerText = 610;
constexpr int32_t kLineBigIntegerValue = 611;
constexpr int32_t kLineWideFormat = 620;
constexpr int32_t kLineWideFormatMemory = 621;

}  // namespace

namespace Util {

std::string NumberToString(uint64_t value, bool hex, bool upper) {
    if (!hex) return FormatString("%" PRIu64, value);
    return FormatString(upper ? "0x%016" PRIX64 : "0x%016" PRIx64, value);
}

std::string ToHexString(uint32_t value, bool upper) {
    return FormatString(upper ? "0x%08X" : "0x%08x", value);
}

char HexDigitChar(int value, bool upper) {
    if (value < 0 || value > 15) return '0';
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value];
}

std::string BoolToString(bool value, bool upper) {
    if (upper) return value ? "TRUE" : "FALSE";
    return value ? "true" : "false";
}

std::string BoolToString(int value, bool upper) {
    return BoolToString(value != 0, upper);
}

bool ParseBool(const std::string& text, bool defaultValue) {
    const std::string lower = ToLower(text);
    if (lower == "true") return true;
    if (lower == "false") return false;
    return defaultValue;
}

std::string InsertThousandsSeparators(const std::string& digits) {
    std::string text = digits;
    const size_t n = digits.size();
    // From the right, so the positions still to come are those of the original text.
    for (size_t i = n == 0 ? 0 : n - 1; i >= 1; --i) {
        if ((n - i) % 3 == 0) text.insert(i, 1, ',');
    }
    return text;
}

std::string FormatSizeWithUnit(uint32_t bytes, bool withDecimals) {
    std::string text;
    if (!withDecimals || bytes <= 1024) {
        // Unsigned: a count of 2 GiB or more must not print as a negative number.
        text = InsertThousandsSeparators(FormatString("%u", bytes)) + " Byte";
    } else {
        const bool mega = bytes > 1048576;
        const double value = static_cast<double>(bytes) / (mega ? 1048576.0 : 1024.0);
        // printf's rounding decides the digits; a carry reaches the whole part ("2.00").
        const std::string rounded = FormatString("%0.2f", value);
        const size_t point = rounded.find('.');
        text = InsertThousandsSeparators(rounded.substr(0, point)) + rounded.substr(point) +
               (mega ? " MByte" : " KByte");
    }
    if (bytes >= 2) text += "s";
    return text;
}

std::string GuidToString(const GUID& guid, bool upper) {
    const char* format = upper ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                               : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}";
    const uint8_t* b = guid.Data4;
    return FormatString(format, guid.Data1, guid.Data2, guid.Data3, b[0], b[1], b[2], b[3], b[4],
                        b[5], b[6], b[7]);
}

std::string SafeArrayToString(const SAFEARRAY* array, bool withData, uint32_t limit) {
    if (array == nullptr) return std::string();
    const SAFEARRAYBOUND& first = array->rgsabound[0];
    std::string text = FormatString(
        "{cDims = %d, fFeatures = %d, cbElements = %d, cLocks = %d, pvData = 0x%016" PRIXPTR
        ", {%d, %d}}",
        array->cDims, array->fFeatures, static_cast<int>(array->cbElements),
        static_cast<int>(array->cLocks), reinterpret_cast<uintptr_t>(array->pvData),
        static_cast<int>(first.cElements), first.lLbound);
    // Access to the data succeeds only when there is data.
    if (!withData || array->pvData == nullptr) return text;
    // The element count is used as a byte count: the dump never runs past the data whatever
    // the element size.
    const uint32_t count = limit < first.cElements ? limit : first.cElements;
    const uint8_t* bytes = static_cast<const uint8_t*>(array->pvData);
    text += "\n";
    for (uint32_t d = 0; d < count; ++d) {
        if (d > 0 && d % 16 == 0) text += "\n";
        if (d > 0 && d % 4 == 0) text += " ";
        text += FormatString("%02x", bytes[d]);
    }
    text += "\n";
    return text;
}

std::wstring FormatStringW(const wchar_t* format, ...) {
    // The wide printf cannot measure its output; a wide memory stream grows with it instead, so
    // the text has every unit whatever its length.
    wchar_t* buffer = nullptr;
    size_t size = 0;
    std::unique_ptr<FILE, decltype(&std::fclose)> stream(::open_wmemstream(&buffer, &size),
                                                         &std::fclose);
    if (!stream)
        VorlaneLib::ThrowError(VorlaneCode::Allocation, ENOMEM, kSource, kLineWideFormatMemory);
    va_list args;
    va_start(args, format);
    const int written = std::vfwprintf(stream.get(), format, args);
    const int error = errno;
    va_end(args);
    // Closing the stream settles the buffer and its size; the buffer is ours from then on.
    const bool closed = std::fclose(stream.release()) == 0;
    const std::unique_ptr<wchar_t, decltype(&std::free)> owned(buffer, &std::free);
    if (written < 0) {
        if (error == ENOMEM) {
            VorlaneLib::ThrowError(VorlaneCode::Allocation, ENOMEM, kSource, kLineWideFormatMemory);
        }
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, error, kSource, kLineWideFormat);
    }
    if (!closed || buffer == nullptr) {
        VorlaneLib::ThrowError(VorlaneCode::Allocation, ENOMEM, kSource, kLineWideFormatMemory);
    }
    return std::wstring(buffer, size);
}

namespace {

// The library's stream form of the number with its base mark ("." or "h") taken off the end.
std::string IntegerText(const CryptoPP::Integer& value, std::ios_base& (*base)(std::ios_base&)) {
    std::ostringstream out;
    out << base << value;
    std::string text = out.str();
    if (!text.empty()) text.pop_back();
    return text;
}

void CheckBigIntegerText(const std::string& text) {
    if (text.size() > Util::kBigIntegerTextLimit) {
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, EINVAL, kSource, kLineBigIntegerText);
    }
}

void CheckBigIntegerValue(const CryptoPP::Integer& value) {
    if (value.BitCount() > Util::kBigIntegerBitLimit) {
        VorlaneLib::ThrowError(VorlaneCode::InvalidArgument, EINVAL, kSource, kLineBigIntegerValue);
    }
}

}  // namespace

std::string IntegerToDecimalString(const CryptoPP::Integer& value) {
    CheckBigIntegerValue(value);
    return IntegerText(value, std::dec);
}

std::string IntegerToHexString(const CryptoPP::Integer& value) {
    CheckBigIntegerValue(value);
    return IntegerText(value, std::hex);
}

std::string DecimalToHex(const std::string& text) {
    CheckBigIntegerText(text);
    return IntegerToHexString(CryptoPP::Integer(text.c_str()));
}

std::string HexToDecimal(const std::string& text) {
    CheckBigIntegerText(text);
    return IntegerToDecimalString(CryptoPP::Integer(("0x" + text).c_str()));
}

}  // namespace Util
