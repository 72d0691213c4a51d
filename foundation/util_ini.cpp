// The ini functions of util_ini.h on the profile-file engine of platform/ini; the basic reads
// and writes are in util.cpp.
#include "foundation/util_ini.h"

#include <algorithm>
#include <new>

#include "foundation/errorhandler.h"
#include "foundation/util.h"
#include "platform/codepage.h"
#include "platform/ini.h"

namespace {

// Error locations: fixed numbers that logs and callers match (see foundation/errorhandler.h).
constexpr const char* kSource = "util.cpp";
constexpr int32_t kLineSectionNames = 1451;
constexpr int32_t kLineSection = 1483;

// Upper-case digits are written; HexValue reads either case back.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// -1 marks a character that is not a hex digit, which makes ReadIniStruct refuse the whole record.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The whole text goes to the converter, length included; false means the caller returns its
// default or 0.
bool ToAnsi(const std::wstring& text, std::string& out) {
    return platform::WideToMultiByte(platform::CodePageAnsi, text.data(), text.size(), out);
}

}  // namespace

namespace Util {

void ReadIniSection(const std::string& section, const std::string& file,
                    std::vector<std::pair<std::string, std::string>>& pairs) {
    try {
        // Cleared first, so a missing file or section leaves an empty vector, not the caller's old
        // pairs.
        pairs.clear();
        std::vector<std::string> lines;
        if (!platform::ReadProfileSection(file, section, lines)) return;
        pairs.reserve(lines.size());
        for (const std::string& line : lines) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos) {
                // A line without "=" becomes both key and value: "flag" gives ("flag", "flag").
                pairs.emplace_back(line, line);
            } else {
                // The split is at the first "=": "a=b=c" gives ("a", "b=c").
                pairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
            }
        }
    } catch (const std::bad_alloc&) {
        // The pairs read so far stay in the vector when the allocation error is thrown.
        VorlaneLib::ThrowError(VorlaneCode::Allocation, 0, kSource, kLineSection);
    }
}

void ReadIniSectionNames(const std::string& file, std::vector<std::string>& names) {
    try {
        if (!platform::ReadProfileSectionNames(file, names)) names.clear();
    } catch (const std::bad_alloc&) {
        VorlaneLib::ThrowError(VorlaneCode::Allocation, 0, kSource, kLineSectionNames);
    }
}

std::wstring ReadIniStringW(const std::wstring& section, const std::wstring& key,
                            const std::wstring& defaultValue, const std::wstring& file) {
    // Trailing spaces are cut from the default only: "abc  " gives "abc", and an all-space default
    // gives empty text, since npos + 1 wraps to 0.
    std::wstring trimmedDefault = defaultValue.substr(0, defaultValue.find_last_not_of(L' ') + 1);
    std::string narrowSection, narrowKey, narrowFile, value;
    // Any text that fails to convert, or a key that cannot be read, gives the trimmed default; a
    // value that was read is returned untrimmed.
    if (!ToAnsi(section, narrowSection) || !ToAnsi(key, narrowKey) || !ToAnsi(file, narrowFile) ||
        !platform::ReadProfileString(narrowFile, narrowSection, narrowKey, value)) {
        return trimmedDefault;
    }
    std::wstring wide;
    if (!platform::MultiByteToWide(platform::CodePageAnsi, value.data(), value.size(), wide)) {
        return trimmedDefault;
    }
    return wide;
}

int WriteIniStringW(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                    const std::wstring& file) {
    std::string narrowSection, narrowKey, narrowValue, narrowFile;
    if (!ToAnsi(section, narrowSection) || !ToAnsi(key, narrowKey) || !ToAnsi(value, narrowValue) ||
        !ToAnsi(file, narrowFile)) {
        // Nothing is written when any of the four texts cannot be converted.
        return 0;
    }
    return WriteIniString(narrowSection, narrowKey, narrowValue, narrowFile);
}

int WriteIniBool(const std::string& section, const std::string& key, bool value,
                 const std::string& file) {
    return WriteIniString(section, key, value ? "1" : "0", file);
}

int ReadIniStruct(const std::string& section, const std::string& key, void* buffer, size_t size,
                  const std::string& file) {
    std::string text;
    if ((buffer == nullptr && size != 0) ||
        !platform::ReadProfileString(file, section, key, text)) {
        return 0;
    }
    // The record has two hex digits for each of the size bytes, plus two for a checksum byte: a
    // 2-byte struct needs exactly 6 characters.
    if (text.size() != (size + 1) * 2) return 0;
    std::vector<unsigned char> bytes(size + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return 0;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    unsigned char sum = 0;
    // The checksum is the byte sum modulo 256: 0x80 and 0x90 give 0x10.
    for (size_t i = 0; i < size; ++i) sum = static_cast<unsigned char>(sum + bytes[i]);
    if (sum != bytes[size]) return 0;
    // The buffer is written only after every check passes, so a refused record leaves it
    // unchanged.
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size),
              static_cast<unsigned char*>(buffer));
    return 1;
}

int WriteIniStruct(const std::string& section, const std::string& key, const void* buffer,
                   size_t size, const std::string& file) {
    // No record is a removed record, as the profile functions take a null buffer.
    if (buffer == nullptr) return DeleteIniKey(section, key, file);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::string text;
    text.reserve((size + 1) * 2);
    unsigned char sum = 0;
    auto append = [&text](unsigned char byte) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    };
    for (size_t i = 0; i < size; ++i) {
        append(bytes[i]);
        sum = static_cast<unsigned char>(sum + bytes[i]);
    }
    // The checksum comes last: bytes 0x01 and 0xFF give "01FF00", as their sum 0x100 wraps to 0.
    append(sum);
    return WriteIniString(section, key, text, file);
}

int DeleteIniKey(const std::string& section, const std::string& key, const std::string& file) {
    // A null value with the key is passed to the engine; WriteIniStruct's null buffer removes a
    // record through this.
    return platform::WriteProfileString(file, section, &key, nullptr) ? 1 : 0;
}

int DeleteIniSection(const std::string& section, const std::string& file) {
    // Null key and value are passed together, so the request is for the whole section.
    return platform::WriteProfileString(file, section, nullptr, nullptr) ? 1 : 0;
}

}  // namespace Util
